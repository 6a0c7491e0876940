// The compiled catalog against its reference tables, category by category.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalog_printers.h"
#include "catalog_reference.h"
#include "choice_lists.h"
#include "job_row.h"
#include "profile_catalog.h"
#include "working_parameters.h"

namespace {

// Strips leading and trailing spaces only, not tabs, so "  mp4 " gives "mp4"; an empty string or
// one of spaces alone gives "".
std::string Trim(const std::string &S) {
  const size_t B = S.find_first_not_of(' ');
  if (B == std::string::npos)
    return {};
  return S.substr(B, S.find_last_not_of(' ') - B + 1);
}

// The cells of every "| a | b |" line of a block.
std::vector<std::vector<std::string>> TableRows(const std::string &ABlock) {
  std::vector<std::vector<std::string>> Rows;
  std::istringstream In(ABlock);
  std::string Line;
  while (std::getline(In, Line)) {
    // Only lines that begin with a bar and a space are rows; separator lines such as "|---|" and
    // any prose between the rows are skipped.
    if (Line.rfind("| ", 0) != 0)
      continue;
    std::vector<std::string> Cells;
    // Cells begin after the first bar and each further bar closes one, so "| 3 | x |" gives {"3",
    // "x"}; any text after the last bar is dropped.
    size_t Start = 1;
    for (size_t Bar = Line.find('|', Start); Bar != std::string::npos;
         Bar = Line.find('|', Start)) {
      Cells.push_back(Trim(Line.substr(Start, Bar - Start)));
      Start = Bar + 1;
    }
    Rows.push_back(Cells);
  }
  return Rows;
}

// The reference tables write an en dash for an empty field, and it compares as the empty string.
std::string Cell(const std::string &S) {
  return S == "–" ? std::string() : S;
}

// One reference row's expected values. The first twelve members are filled by position from cells
// 1 to 12 in declaration order, so reordering them changes which cell lands where. The last four
// come from the notes column and stay false or empty unless a note names them.
struct TRefProfile {
  std::string Caption, Ext, VideoCodec, Tag, Size;
  int VideoBitrate;
  std::string Rate, Aspect, AudioCodec, Channels, SampleRate;
  int AudioBitrate;
  bool NoVideo = false;
  std::string Target = {}, Norm = {}, OutputEnding = {};
};

// Expects 14 cells: the index, the caption, eleven value cells and the notes. The caption is kept
// as written, the rest pass through Cell, and cells 6 and 12 must hold integers or std::stoi
// throws.
TRefProfile ReadProfile(const std::vector<std::string> &C) {
  EXPECT_EQ(C.size(), 14u);
  TRefProfile P{C[1],       Cell(C[2]), Cell(C[3]), Cell(C[4]),  Cell(C[5]),  std::stoi(C[6]),
                Cell(C[7]), Cell(C[8]), Cell(C[9]), Cell(C[10]), Cell(C[11]), std::stoi(C[12])};
  std::string Notes = C[13];
  std::smatch M;
  // Each pattern is searched anywhere in the notes, so one cell may carry several notes; text that
  // matches none of them is ignored.
  if (std::regex_search(Notes, M, std::regex("no video")))
    P.NoVideo = true;
  // Both words must be word characters and come in this order; otherwise Target and Norm both stay
  // empty.
  if (std::regex_search(Notes, M, std::regex(R"re(target "(\w+)", norm "(\w+)")re"))) {
    P.Target = M[1];
    P.Norm = M[2];
  }
  if (std::regex_search(Notes, M, std::regex(R"re(output name ends "([^"]+)")re")))
    P.OutputEnding = M[1];
  return P;
}

// Reads the ListRows lines of the form Name (count): "item", "item". Lines in another form are
// skipped, the stated count must equal the quoted items found, and a repeated name keeps its last
// line. An item cannot hold a double quote.
std::map<std::string, std::vector<std::string>> ReferenceLists() {
  std::map<std::string, std::vector<std::string>> Lists;
  std::istringstream In(ListRows);
  std::string Line;
  const std::regex Head(R"re(^(\w+) \((\d+)\): (.*)$)re");
  const std::regex Item(R"re("([^"]*)")re");
  while (std::getline(In, Line)) {
    std::smatch M;
    if (!std::regex_match(Line, M, Head))
      continue;
    std::vector<std::string> Items;
    const std::string Rest = M[3];
    for (std::sregex_iterator It(Rest.begin(), Rest.end(), Item), End; It != End; ++It)
      Items.push_back((*It)[1]);
    EXPECT_EQ(Items.size(), std::stoul(M[2])) << M[1];
    Lists[M[1]] = Items;
  }
  return Lists;
}

// Copies the views into strings so that gtest compares and prints whole list contents.
std::vector<std::string> Strings(std::span<const std::string_view> AItems) {
  return {AItems.begin(), AItems.end()};
}

// The parameter indexes Categories() and the per-category reference blocks alike.
class CategoryTable : public ::testing::TestWithParam<int> {};

TEST_P(CategoryTable, MatchesReference) {
  const int Cat = GetParam();
  const auto CatRows = TableRows(CategoryRows);
  ASSERT_EQ(CatRows.size(), Categories().size());
  const TCategory &Category = Categories()[Cat];
  // The caption cell is quoted in the table, so the quotes are added before comparing.
  EXPECT_EQ("\"" + std::string(Category.Caption) + "\"", CatRows[Cat][1]);
  EXPECT_EQ(Category.IconIndex, std::stoi(CatRows[Cat][2]));

  const auto Rows = TableRows(ProfileRows[Cat]);
  const auto Choices = TableRows(ChoiceRows[Cat]);
  // Profiles, table rows and choice rows must pair one to one, or the loop below would index past
  // an end.
  ASSERT_EQ(Category.Profiles.size(), Rows.size());
  ASSERT_EQ(Choices.size(), Rows.size());
  const auto Lists = ReferenceLists();

  for (size_t I = 0; I < Rows.size(); ++I) {
    SCOPED_TRACE(std::string(Category.Caption) + " #" + std::to_string(I));
    // The first cell numbers the rows, so the table must list the profiles in catalog order from
    // 0.
    ASSERT_EQ(std::stoul(Rows[I][0]), I);
    const TRefProfile Ref = ReadProfile(Rows[I]);
    const TProfile &P = Category.Profiles[I];
    EXPECT_EQ(P.Caption, Ref.Caption);
    EXPECT_EQ(P.FileExt, Ref.Ext);
    EXPECT_EQ(P.OutputExt, Ref.OutputEnding);
    // With no output ending in the notes, ProfileOutputExt falls back to the file extension.
    EXPECT_EQ(ProfileOutputExt(P), Ref.OutputEnding.empty() ? Ref.Ext : Ref.OutputEnding);

    // Applying the profile is how the rest of the program sees these values.
    TWorkingParameters W;
    // The input name is set on both sides, so the whole-struct comparison also shows that applying
    // the profile leaves it alone and that every field not listed keeps its default.
    W.Video_AddFileName = "/in/clip.rmvb";
    ApplyProfileParameters(W, P);
    TWorkingParameters Expected;
    Expected.Video_AddFileName = "/in/clip.rmvb";
    Expected.Video_FileExt = Ref.Ext;
    Expected.Video_VideoCodec = Ref.VideoCodec;
    Expected.Video_VideoTag = Ref.Tag;
    Expected.Video_FrameSize = Ref.Size;
    Expected.Video_VideoBitrate = Ref.VideoBitrate;
    Expected.Video_FrameRate = Ref.Rate;
    Expected.Video_FrameAspectRatio = Ref.Aspect;
    Expected.Video_AudioCodec = Ref.AudioCodec;
    Expected.Video_AudioChannels = Ref.Channels;
    Expected.Video_AudioSampleRate = Ref.SampleRate;
    Expected.Video_AudioBitrate = Ref.AudioBitrate;
    Expected.Video_DisableVideo = Ref.NoVideo;
    Expected.Video_TargetType = Ref.Target;
    Expected.Video_NormType = Ref.Norm;
    EXPECT_EQ(W, Expected);
    // The volume is checked by its value as well: the profile leaves it at "256".
    EXPECT_EQ(W.Video_AudioVolume, "256");

    // The six lists: contents by name and item, and the default selection.
    ASSERT_EQ(Choices[I].size(), 7u);
    for (TChoiceList L : AllChoiceLists) {
      // Cell 0 is the row index, so list L sits at 1 plus its index; each cell reads "ListName:
      // default item" and is split at the first ": ".
      const std::string &RefCell = Choices[I][1 + ListIndex(L)];
      const size_t Colon = RefCell.find(": ");
      const std::string ListName = RefCell.substr(0, Colon);
      const std::string Default = RefCell.substr(Colon + 2);
      SCOPED_TRACE(ListName);
      EXPECT_EQ(P.Choices[ListIndex(L)].Contents->Name, ListName);
      ASSERT_TRUE(Lists.count(ListName));
      // Items are compared in order, not as a set.
      EXPECT_EQ(Strings(ChoiceItems(P, L)), Lists.at(ListName));
      EXPECT_EQ(ChoiceItemText(P, L, DefaultIndex(P, L)), Default);
    }

    // Audio-only: the no-video flag, the "no video" resolution list and the disabled lists go
    // together.
    EXPECT_EQ(IsAudioOnly(P), Ref.NoVideo);
    for (TChoiceList L : AllChoiceLists) {
      // Audio bitrate and sample rate stay enabled for every profile; the other four lists are
      // enabled only when the profile has video.
      const bool AudioList = L == TChoiceList::clAudioBitrate || L == TChoiceList::clSampleRate;
      EXPECT_EQ(ChoiceListEnabled(P, L), AudioList || !Ref.NoVideo);
    }

    // Icons alternate with the profile's position: 0 for even, 1 for odd, so profile #5 gets 1.
    EXPECT_EQ(ProfileIconIndex(static_cast<int>(I)), static_cast<int>(I % 2));
  }
}

// Range's end is exclusive: categories 0 to 11.
INSTANTIATE_TEST_SUITE_P(EveryCategory, CategoryTable, ::testing::Range(0, 12));

TEST(ProfileCatalog, Counts) {
  // The eleven device and format categories hold 123 profiles; the efficient codecs follow.
  const int Expected[] = {12, 15, 13, 16, 8, 11, 15, 14, 5, 7, 7, 8};
  ASSERT_EQ(Categories().size(), std::size(Expected));
  for (size_t C = 0; C < Categories().size(); ++C)
    EXPECT_EQ(static_cast<int>(Categories()[C].Profiles.size()), Expected[C]) << C;
  // The eleven counts before the last add up to 123, and the last category holds 8, for 131.
  EXPECT_EQ(ProfileCount(), 123 + 8);
  EXPECT_EQ(AllListContents().size(), 59u);
}

TEST(ProfileCatalog, EveryListContentMatchesReference) {
  const auto Lists = ReferenceLists();
  // Equal sizes, together with every catalog name being found, mean both sides hold the same set
  // of names.
  ASSERT_EQ(Lists.size(), AllListContents().size());
  for (const TListContents &C : AllListContents()) {
    ASSERT_TRUE(Lists.count(std::string(C.Name))) << C.Name;
    EXPECT_EQ(Strings(C.Items), Lists.at(std::string(C.Name))) << C.Name;
    // Two digits per field of the choice code.
    EXPECT_LE(C.Items.size(), 28u) << C.Name;
  }
}

TEST(ProfileCatalog, FindProfileRange) {
  // Compared by address: FindProfile points into the catalog itself.
  EXPECT_EQ(FindProfile(0, 0), &Categories()[0].Profiles[0]);
  EXPECT_EQ(FindProfile(8, 4)->Caption, "MP4 H264编码视频(*.mp4)");
  EXPECT_EQ(FindProfile(11, 7)->Caption, "Opus音频(*.opus)");
  // Out of range: negative indexes, category 12, and one past the last profile of category 8 (5
  // profiles), 0 (12) and 11 (8).
  for (auto [C, P] : {std::pair{-1, 0}, {12, 0}, {0, -1}, {8, 5}, {0, 12}, {11, 8}})
    EXPECT_EQ(FindProfile(C, P), nullptr) << C << "." << P;
}

TEST(ProfileCatalog, ExtFromCaption) {
  // The extension is read from the "(*.ext)" at the end, whatever spaces or dashes come before it;
  // a caption without one gives "".
  const std::pair<const char *, const char *> Cases[] = {
      {"RM - REAL视频格式(*.rm)", ".rm"},
      {"FLAC-音频格式(*.flac)", ".flac"},
      {"AIFF - 音频交换文件格式(*.aiff)", ".aiff"},
      {"RA - RealAudio音频格式(*.ra)", ".ra"},
      {"Android手机AVI视频(*.avi)", ".avi"},
      {"3GP - 视频格式(*.3gp)", ".3gp"},
      {"iPad MPEG-4视频格式 XviD编码 (*.mp4)", ".mp4"},
      {"AV1 WebM网页视频(*.webm)", ".webm"},
      {"Opus音频(*.opus)", ".opus"},
      {"abc", ""},
      {"", ""},
  };
  for (auto [Caption, Ext] : Cases)
    EXPECT_EQ(ExtFromCaption(Caption), Ext) << Caption;
}

TEST(ProfileCatalog, CaptionExtensionIsTheOutputExtensionButForOneProfile) {
  // Profile 0 of "智能手机" writes .avi under a caption that shows (*.mp4).
  for (size_t C = 0; C < Categories().size(); ++C)
    for (size_t P = 0; P < Categories()[C].Profiles.size(); ++P) {
      const TProfile &Profile = Categories()[C].Profiles[P];
      if (C == 3 && P == 0) {
        EXPECT_EQ(ExtFromCaption(Profile.Caption), ".mp4");
        EXPECT_EQ(ProfileOutputExt(Profile), ".avi");
      } else {
        EXPECT_EQ(ExtFromCaption(Profile.Caption), ProfileOutputExt(Profile)) << Profile.Caption;
      }
    }
}

// A byte of 0x80 or more is not ASCII; the cast keeps a signed char from reading as negative.
bool IsAscii(std::string_view AText) {
  for (char Ch : AText)
    if (static_cast<unsigned char>(Ch) >= 0x80)
      return false;
  return true;
}

// The window's English texts: every caption, shown column and worded list item has one; a
// profile's English caption gives the same extension (the rename box reads it from the shown
// caption), and profiles of a category that differ in Chinese differ in English too.
TEST(ProfileCatalog, EveryShownTextHasAnEnglishForm) {
  std::set<std::string_view> CategoryNames;
  for (const TCategory &Category : Categories()) {
    EXPECT_FALSE(Category.EnglishCaption.empty()) << Category.Caption;
    EXPECT_TRUE(IsAscii(Category.EnglishCaption)) << Category.EnglishCaption;
    // insert reports false for a name seen before, so each English category caption must be
    // unique.
    EXPECT_TRUE(CategoryNames.insert(Category.EnglishCaption).second) << Category.EnglishCaption;
    std::map<std::string_view, std::string_view> Chinese; // English caption -> Chinese
    for (const TProfile &Profile : Category.Profiles) {
      SCOPED_TRACE(std::string(Profile.Caption));
      EXPECT_TRUE(IsAscii(Profile.EnglishCaption)) << Profile.EnglishCaption;
      // The caption must end in the ")" that closes its "(*.ext)".
      EXPECT_TRUE(Profile.EnglishCaption.ends_with(")")) << Profile.EnglishCaption;
      EXPECT_EQ(ExtFromCaption(Profile.EnglishCaption), ExtFromCaption(Profile.Caption));
      // emplace keeps the first Chinese caption for an English one, so a later profile sharing
      // that English caption under different Chinese fails the next check.
      const auto [It, New] = Chinese.emplace(Profile.EnglishCaption, Profile.Caption);
      EXPECT_EQ(It->second, Profile.Caption) << Profile.EnglishCaption;
    }
  }
  // Only columns with a positive width are shown, and only they need an English caption.
  for (const TJobColumnInfo &Column : JobColumns())
    if (Column.Width > 0) {
      EXPECT_FALSE(Column.EnglishCaption.empty()) << Column.Caption;
      EXPECT_TRUE(IsAscii(Column.EnglishCaption)) << Column.EnglishCaption;
    }
  for (const TListContents &Contents : AllListContents())
    for (std::string_view Item : Contents.Items) {
      EXPECT_TRUE(IsAscii(EnglishChoiceItem(Item))) << Contents.Name << " " << Item;
      // An item already in ASCII is its own English form.
      if (IsAscii(Item)) {
        EXPECT_EQ(EnglishChoiceItem(Item), Item);
      }
    }
  EXPECT_EQ(EnglishChoiceItem("宽屏视频16:9模式"), "Widescreen 16:9");
  EXPECT_EQ(FindProfile(2, 10)->EnglishCaption, "FLAC - Audio (*.flac)");
}

TEST(ProfileCatalog, CategoryCodes) {
  // A code is (category + 1) * 100 + profile: (1, 11) gives 211, (10, 6) gives 1106.
  EXPECT_EQ(CategoryCode(1, 11), 211);
  EXPECT_EQ(CategoryCode(0, 0), 100);
  EXPECT_EQ(CategoryCode(10, 6), 1106);
  struct {
    const char *Text;
    int Category, Profile; // -1: refused
  } const Cases[] = {
      {"211", 1, 11},   {"100", 0, 0},   {"1106", 10, 6}, {" 305 ", 2, 5},
      {"1107", -1, -1}, // SWF has 7 profiles
      {"99", -1, -1},   {"1200", 11, 0}, {"1207", 11, 7}, {"1208", -1, -1},
      {"1300", -1, -1}, {"", -1, -1},    {"2x1", -1, -1}, {"-100", -1, -1},
  };
  for (const auto &C : Cases) {
    // A code must name a profile in the catalog: " 305 " is read around its spaces as (2, 5), "99"
    // would be category -1 and "1208" profile 8 of an eight-profile category, so both are refused.
    const auto Pos = ParseCategoryCode(C.Text);
    if (C.Category < 0) {
      EXPECT_FALSE(Pos) << C.Text;
    } else {
      ASSERT_TRUE(Pos) << C.Text;
      EXPECT_EQ(Pos->Category, C.Category) << C.Text;
      EXPECT_EQ(Pos->Profile, C.Profile) << C.Text;
    }
  }
}

} // namespace
