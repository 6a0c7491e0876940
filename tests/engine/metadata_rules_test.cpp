// Tags taken from an audio stream, and chapters tidied for an output.
#include "metadata_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Owns an AVDictionary for one scope: the constructor fills it and the destructor frees it, so a
// temporary passed as `.D` stays alive until its enclosing call returns.
struct TDict {
  AVDictionary *D = nullptr;
  TDict(std::initializer_list<std::pair<const char *, const char *>> AEntries) {
    for (const auto &[k, v] : AEntries)
      av_dict_set(&D, k, v, 0);
  }
  ~TDict() { av_dict_free(&D); }
  std::string Get(const char *AKey) const {
    // Matches the key's case exactly, so "title" and "TITLE" read apart; a missing key and an
    // empty value both come back as "".
    const AVDictionaryEntry *e = av_dict_get(D, AKey, nullptr, AV_DICT_MATCH_CASE);
    return e != nullptr ? e->value : "";
  }
};

TEST(MetadataRulesTest, OnlyWorkTagsCountAsTheFilesOwn) {
  // A null dictionary counts as having no tags; technical keys and a title with an empty value do
  // not count either.
  EXPECT_FALSE(HasDescriptiveTags(nullptr));
  EXPECT_FALSE(HasDescriptiveTags(TDict({{"encoder", "Lavf59"},
                                         {"major_brand", "M4A "},
                                         {"ENCODER", "x"},
                                         {"DURATION", "00:00:02.0"},
                                         {"title", ""}})
                                      .D));
  // One non-empty work tag is enough, even next to technical keys.
  EXPECT_TRUE(HasDescriptiveTags(TDict({{"encoder", "Lavf59"}, {"TITLE", "Song"}}).D));
}

TEST(MetadataRulesTest, StreamTagsBecomeGenericFileTagsWithoutReplacingTheFiles) {
  const TDict stream({{"TITLE", "Song"},
                      {"ARTIST", "Someone"},
                      {"TRACKNUMBER", "3"},
                      {"ALBUMARTIST", "Band"},
                      {"PART_NUMBER", "4"},
                      {"DATE_RELEASED", "2019"},
                      {"ENCODER", "Lavc libopus"},
                      {"DURATION", "00:00:02.0"},
                      {"language", "eng"},
                      {"comment", "kept"}});
  // The file already has an artist, so the stream's "Someone" must not replace it.
  TDict file({{"artist", "The file's own"}});
  AddStreamTagsToFile(&file.D, stream.D);
  EXPECT_EQ(file.Get("title"), "Song");
  EXPECT_EQ(file.Get("artist"), "The file's own");
  EXPECT_EQ(file.Get("track"), "3"); // the first of TRACKNUMBER and PART_NUMBER
  EXPECT_EQ(file.Get("album_artist"), "Band");
  EXPECT_EQ(file.Get("date"), "2019");
  EXPECT_EQ(file.Get("comment"), "kept");
  // Technical tags and the stream's upper-case spellings must not reach the file.
  for (const char *left : {"encoder", "duration", "language", "TITLE", "TRACKNUMBER"})
    EXPECT_EQ(file.Get(left), "") << left;
}

TEST(MetadataRulesTest, ChaptersComeInOrderWithinTheOutputAndNoneEmpty) {
  // INT64_MAX marks an open end, both as a span's End and as an unknown Length.
  const int64_t open = INT64_MAX;
  const struct {
    const char *Name;
    std::vector<TChapterSpan> In;
    int64_t Length;
    std::vector<TChapterSpan> Out; // Start, End, Source
  } cases[] = {
      {"already tidy", {{0, 10, 0}, {10, 20, 1}}, 20, {{0, 10, 0}, {10, 20, 1}}},
      {"a gap stays", {{0, 5, 0}, {10, 20, 1}}, 30, {{0, 5, 0}, {10, 20, 1}}},
      // Cue points of a WAV: out of order, two at one place, open ends, one past the end.
      {"cue marks",
       {{0, open, 0}, {150, open, 1}, {50, open, 2}, {50, 150, 3}, {500, open, 4}},
       200,
       {{0, 50, 0}, {50, 150, 2}, {150, 200, 1}}},
      {"overlap cut at the next start", {{0, 30, 0}, {10, 20, 1}}, 40, {{0, 10, 0}, {10, 20, 1}}},
      {"cut at the length", {{0, 100, 0}}, 60, {{0, 60, 0}}},
      {"empty dropped", {{0, 0, 0}, {5, 5, 1}, {5, 9, 2}}, 10, {{5, 9, 2}}},
      {"before the start clipped", {{-10, 5, 0}, {5, 9, 1}}, 10, {{0, 5, 0}, {5, 9, 1}}},
      {"all past the end", {{20, 30, 0}}, 10, {}},
      {"unknown length", {{0, open, 0}, {7, open, 1}}, open, {{0, 7, 0}}},
      {"none", {}, 10, {}},
  };
  // Worked case "cue marks": sorted by start, the starts are 0, 50, 50, 150 and 500; of the two at
  // 50 only source 2 remains, each open end becomes the next start, 500 lies past the length 200
  // and is dropped, and the last end is cut to 200.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<TChapterSpan> got = TidyChapters(c.In, c.Length);
    // ASSERT stops the case before the loop could index past the shorter vector; SCOPED_TRACE
    // names the failing case.
    ASSERT_EQ(got.size(), c.Out.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Start, c.Out[i].Start) << i;
      EXPECT_EQ(got[i].End, c.Out[i].End) << i;
      EXPECT_EQ(got[i].Source, c.Out[i].Source) << i;
    }
  }
}

} // namespace
