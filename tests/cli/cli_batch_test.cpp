// lingchuan-cli for scripts and batch schedulers: lists of files, folders with their subfolders,
// kept dates, and JSON records read back with a strict reader.
#include "cli/cli_test_util.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A small media file that the quick conversions below copy into their test folders.
const std::string Sample = MediaPath("profile_160x120.mp4");

// One JSON value, as far as the records need: objects of strings, numbers, null and booleans.
struct TJsonValue {
  // A value parsed from nothing but the literal null keeps the default kind; no array is ever
  // built, since a '[' reaches the number branch and fails.
  enum class TKind { jkNull, jkBool, jkNumber, jkString, jkObject, jkArray } Kind = TKind::jkNull;
  // A string's bytes after unescaping; empty for a value of any other kind.
  std::string Text; // a string's bytes: \udcXX escapes become the byte XX again
  double Number = 0;
  bool Bool = false;
  // Filled only for objects; keys are unique because the reader refuses a repeated key.
  std::map<std::string, TJsonValue> Members;

  bool IsNull() const { return Kind == TKind::jkNull; }
  bool IsNumber() const { return Kind == TKind::jkNumber; }
  bool IsString() const { return Kind == TKind::jkString; }
  // A missing key yields one shared null value, so chained lookups never throw and an absent field
  // reads as null with empty Text and Number 0.
  const TJsonValue &operator[](const std::string &AKey) const {
    static const TJsonValue missing;
    const auto found = Members.find(AKey);
    return found == Members.end() ? missing : found->second;
  }
};

// A strict reader of RFC 8259 JSON text, which must also be valid UTF-8.
class TJsonReader {
public:
  // The whole text is checked as UTF-8 before parsing, then exactly one value may stand in it,
  // with only blanks after; "{\"a\":1}x" fails on the trailing x.
  static std::optional<TJsonValue> Parse(const std::string &AText) {
    if (!ValidUtf8(AText))
      return std::nullopt;
    TJsonReader r(AText);
    TJsonValue v;
    if (!r.Value(v))
      return std::nullopt;
    r.Blanks();
    if (r.FAt != AText.size())
      return std::nullopt;
    return v;
  }

private:
  // FText refers to the caller's string, which outlives the reader because it lives only inside
  // Parse.
  explicit TJsonReader(const std::string &AText) : FText(AText) {}

  // Checks each lead byte's form (110xxxxx for 2 bytes, 1110xxxx for 3, 11110xxx for 4) and that
  // each of its continuation bytes is 10xxxxxx; a lone 0xFF has none of these forms and fails.
  static bool ValidUtf8(const std::string &AText) {
    for (size_t i = 0; i < AText.size();) {
      const auto b = static_cast<unsigned char>(AText[i]);
      const size_t n = b < 0x80         ? 1
                       : (b >> 5) == 6  ? 2
                       : (b >> 4) == 14 ? 3
                       : (b >> 3) == 30 ? 4
                                        : 0;
      if (n == 0 || i + n > AText.size())
        return false;
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(AText[i + k]) & 0xC0) != 0x80)
          return false;
      i += n;
    }
    return true;
  }
  void Blanks() {
    // strchr also matches the string's closing NUL, so the last test keeps a NUL byte from
    // counting as a blank.
    while (FAt < FText.size() && std::strchr(" \t\r\n", FText[FAt]) != nullptr && FText[FAt])
      ++FAt;
  }
  // Advances past AWord only on an exact match; at the end of the text the comparison fails and
  // nothing moves.
  bool Literal(const char *AWord) {
    const size_t n = std::strlen(AWord);
    if (FText.compare(FAt, n, AWord) != 0)
      return false;
    FAt += n;
    return true;
  }
  bool Hex4(unsigned &AValue) {
    if (FAt + 4 > FText.size())
      return false;
    AValue = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = FText[FAt++];
      AValue = AValue * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                              : c >= 'a' && c <= 'f'                      ? c - 'a' + 10
                              : c >= 'A' && c <= 'F'                      ? c - 'A' + 10
                                                                          : 99);
      if (AValue >= 0x10000)
        return false;
    }
    return true;
  }
  static void Append(std::string &AOut, unsigned ACode) {
    if (ACode < 0x80) {
      AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
      AOut += static_cast<char>(0xC0 | (ACode >> 6));
      AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
      AOut += static_cast<char>(0xE0 | (ACode >> 12));
      AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
      AOut += static_cast<char>(0xF0 | (ACode >> 18));
      AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
      AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
      AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
  }
  // A raw control byte below 0x20 ends the parse, as does text that runs out before the closing
  // quote.
  bool String(std::string &AOut) {
    if (!Literal("\""))
      return false;
    while (FAt < FText.size()) {
      const char c = FText[FAt++];
      if (c == '"')
        return true;
      if (static_cast<unsigned char>(c) < 0x20)
        return false;
      if (c != '\\') {
        AOut += c;
        continue;
      }
      if (FAt >= FText.size())
        return false;
      const char e = FText[FAt++];
      // The escape letter's position in the first list picks the byte at the same position in the
      // second: 'n' is at index 5 and gives '\n'. The NUL test keeps strchr's match of the closing
      // NUL from passing.
      const char *simple = std::strchr("\"\\/bfnrt", e);
      if (simple != nullptr && e != 0) {
        AOut += "\"\\/\b\f\n\r\t"[simple - "\"\\/bfnrt"];
        continue;
      }
      unsigned code = 0;
      if (e != 'u' || !Hex4(code))
        return false;
      if (code >= 0xDC80 && code <= 0xDCFF) {
        AOut += static_cast<char>(code - 0xDC00); // a byte that was not UTF-8
      } else if (code >= 0xD800 && code <= 0xDBFF) {
        unsigned low = 0;
        if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF)
          return false;
        Append(AOut, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
      } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return false;
      } else {
        Append(AOut, code);
      }
    }
    return false;
  }
  // Chooses the kind by the first byte after blanks: an object, a string, the three literals, and
  // otherwise a number.
  bool Value(TJsonValue &AValue) {
    Blanks();
    if (FAt >= FText.size())
      return false;
    const char c = FText[FAt];
    if (c == '{') {
      ++FAt;
      AValue.Kind = TJsonValue::TKind::jkObject;
      Blanks();
      if (Literal("}"))
        return true;
      for (;;) {
        Blanks();
        std::string key;
        if (!String(key))
          return false;
        Blanks();
        // A repeated key fails the whole object rather than replacing the earlier value.
        if (!Literal(":") || AValue.Members.count(key) != 0)
          return false;
        // Members[key] creates the entry, which the nested parse then fills in place.
        if (!Value(AValue.Members[key]))
          return false;
        Blanks();
        if (Literal("}"))
          return true;
        if (!Literal(","))
          return false;
      }
    }
    if (c == '"') {
      AValue.Kind = TJsonValue::TKind::jkString;
      return String(AValue.Text);
    }
    // The kind is already null, so nothing more is set.
    if (Literal("null"))
      return true;
    if (Literal("true") || Literal("false")) {
      AValue.Kind = TJsonValue::TKind::jkBool;
      // Only "true" ends in "ue", so the last two bytes tell the two literals apart.
      AValue.Bool = FText[FAt - 1] == 'e' && FText[FAt - 2] == 'u';
      return true;
    }
    // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
    const size_t start = FAt;
    Literal("-");
    // A leading 0 stands alone: in "01" the 1 is left unread, and the enclosing object then fails
    // for want of a comma or brace.
    if (Literal("0")) {
    } else if (FAt < FText.size() && FText[FAt] >= '1' && FText[FAt] <= '9') {
      while (FAt < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FAt])))
        ++FAt;
    } else {
      return false;
    }
    // A dot must be followed by at least one digit.
    if (Literal(".")) {
      const size_t digits = FAt;
      while (FAt < FText.size() && std::isdigit(static_cast<unsigned char>(FText[FAt])))
        ++FAt;
      if (FAt == digits)
        return false;
    }
    AValue.Kind = TJsonValue::TKind::jkNumber;
    // Converts exactly the span the grammar matched, sign included.
    AValue.Number = std::stod(FText.substr(start, FAt - start));
    return true;
  }

  const std::string &FText;
  size_t FAt = 0;
};

// Every line of a --json run's standard output, read as a record.
std::vector<TJsonValue> Records(const std::string &AOut) {
  std::vector<TJsonValue> records;
  // Every line must be a JSON object; a line that is not is a test failure and, if it did not
  // parse at all, is left out of the result.
  for (const std::string &line : Lines(AOut)) {
    const std::optional<TJsonValue> record = TJsonReader::Parse(line);
    EXPECT_TRUE(record && record->Kind == TJsonValue::TKind::jkObject) << "not JSON: " << line;
    if (record)
      records.push_back(*record);
  }
  return records;
}

std::vector<TJsonValue> OfType(const std::vector<TJsonValue> &ARecords, const std::string &AType) {
  std::vector<TJsonValue> found;
  for (const TJsonValue &r : ARecords)
    if (r["type"].Text == AType)
      found.push_back(r);
  return found;
}

// The text lines "converted: IN -> OUT", in order.
std::vector<std::string> Converted(const std::string &AOut) {
  std::vector<std::string> lines;
  for (const std::string &line : Lines(AOut))
    if (line.rfind("converted: ", 0) == 0)
      lines.push_back(line.substr(11));
  return lines;
}

// Regular files below AFolder as relative paths, sorted so that comparisons do not depend on the
// order the directory returns or the order of conversion.
std::vector<std::string> FilesBelow(const fs::path &AFolder) {
  std::vector<std::string> files;
  for (const auto &e : fs::recursive_directory_iterator(AFolder))
    if (e.is_regular_file())
      files.push_back(fs::relative(e.path(), AFolder).string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(CliBatchTest, JsonReaderOfTheseTestsIsStrict) {
  // Accepts escaped Unicode including a surrogate pair, a signed fraction and null.
  EXPECT_TRUE(TJsonReader::Parse(R"({"a":"x\u00e9\ud83d\ude00","b":-1.5,"c":null})"));
  EXPECT_EQ((*TJsonReader::Parse(R"({"a":"\udcff"})"))["a"].Text, "\xff");
  // Refused in turn: a raw control byte, a trailing comma, a leading zero, an unknown escape, a
  // byte that is not UTF-8, a low surrogate outside the raw-byte range, text after the value, and
  // single quotes.
  for (const char *bad : {"{\"a\":\"\x01\"}", "{\"a\":1,}", "{\"a\":01}", "{\"a\":\"\\x\"}",
                          "{\"a\":\"\xff\"}", "{\"a\":\"\\udc00\"}", "{\"a\":1}x", "{'a':1}"})
    EXPECT_FALSE(TJsonReader::Parse(bad)) << bad;
}

TEST(CliBatchTest, NewOptionsAreCheckedLikeTheOthers) {
  const fs::path folder = TestFolder("batch-usage");
  const struct {
    std::vector<std::string> Args;
    const char *Says;
  } cases[] = {
      {{"--json", Sample}, "no profile given"},
      {{"--list", "--json"}, "option --json is used with -p only"},
      {{"--list", "-r"}, "option -r is used with -p only"},
      {{"--list", "--keep-dates"}, "option --keep-dates is used with -p only"},
      {{"--list", "--files-from", "x"}, "option --files-from is used with -p only"},
      {{"-p", "2.2", "--files-from"}, "option --files-from needs a value"},
      {{"-p", "2.2", "--files-from="}, "--files-from needs a file, or - for standard input"},
      {{"-p", "2.2", "--files-from", "a", "--files-from", "b"}, "--files-from is given twice"},
      {{"-p", "2.2", "--recursive=yes", Sample}, "--recursive takes no value"},
      {{"-p", "2.2", "--json=1", Sample}, "--json takes no value"},
      {{"-p", "2.2", "--files-from", "nolist.txt"},
       "cannot read the list nolist.txt of --files-from: No such file or directory"},
  };
  // Each misuse ends with status 2, nothing on standard output and exactly one line on standard
  // error.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says);
    const TCliResult r = RunCli(c.Args, folder.string());
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Lines(r.Err).size(), 1u) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
  // No run may have written anything into the folder.
  EXPECT_TRUE(FolderFiles(folder).empty());
}

TEST(CliBatchTest, FilesFromAddsItsLinesAfterTheArgumentsFromAFileOrStandardInput) {
  const fs::path folder = TestFolder("files-from");
  fs::copy_file(Sample, folder / "a.mp4");
  fs::copy_file(Sample, folder / "b c.mp4");
  fs::create_directories(folder / "dir");
  fs::copy_file(Sample, folder / "dir" / "d.mp4");
  // CR LF line ends, blank lines (empty, blanks only, a lone CR), a missing file, a folder,
  // and no line end at the end.
  std::ofstream(folder / "list.txt", std::ios::binary)
      << "b c.mp4\r\n\r\n   \t\nmissing.mp4\n\r\ndir";
  // Both runs must give the same result: the argument first, then the list's names in order, the
  // blank lines ignored, the folder's file added flat into out, and the missing name the one
  // failure, hence status 1.
  const auto check = [&](const TCliResult &AResult) {
    EXPECT_EQ(AResult.Status, 1) << AResult.Err;
    EXPECT_EQ(Converted(AResult.Out),
              (std::vector<std::string>{"a.mp4 -> out/a.wav", "b c.mp4 -> out/b c.wav",
                                        "dir/d.mp4 -> out/d.wav"}));
    EXPECT_EQ(Lines(AResult.Err),
              std::vector<std::string>{"lingchuan-cli: missing.mp4: No such file or directory"});
    EXPECT_NE(AResult.Out.find("Done: 3 converted, 1 failed."), std::string::npos);
  };
  // Out is removed after this run so that the second run writes the same names again instead of
  // taking new ones beside the first outputs.
  check(RunCli({"-p", "2.2", "-o", "out", "a.mp4", "--files-from", "list.txt"}, folder.string()));
  fs::remove_all(folder / "out");
  // exec replaces the shell, so the child's pid and status are the tool's own; "-" reads the list
  // from standard input.
  TChild piped(
      "sh",
      {"-c", std::string("exec ") + LC_CLI_PATH + " -p 2.2 -o out a.mp4 --files-from - < list.txt"},
      folder.string());
  TCliResult r;
  r.Status = piped.Wait();
  r.Out = piped.Out();
  r.Err = piped.Err();
  check(r);
  // A list of find -print0: names may hold line breaks.
  fs::copy_file(Sample, folder / "line\nbreak.mp4");
  // The length is given because the literal holds NULs: 14 bytes of the first name, two NULs,
  // "a.mp4" and a final NUL make 22. The empty entry between the two NULs converts nothing.
  std::ofstream(folder / "list0", std::ios::binary)
      << std::string("line\nbreak.mp4\0\0a.mp4\0", 22);
  const TCliResult nul =
      RunCli({"-p", "2.2", "-o", "nul", "--files-from", "list0"}, folder.string());
  EXPECT_EQ(nul.Status, 0) << nul.Err;
  EXPECT_EQ(FilesBelow(folder / "nul"), (std::vector<std::string>{"a.wav", "line\nbreak.wav"}));
  // An empty list converts nothing and is no error.
  std::ofstream(folder / "empty.txt").close();
  const TCliResult none = RunCli({"-p", "2.2", "--files-from", "empty.txt"}, folder.string());
  EXPECT_EQ(none.Status, 0) << none.Err;
  EXPECT_NE(none.Out.find("Done: 0 converted, 0 failed."), std::string::npos);
}

TEST(CliBatchTest, ASignalWhileTheListIsReadEndsAtOnceWithItsStatus) {
  const fs::path folder = TestFolder("files-from-wait");
  // The FIFO keeps standard input open and empty: opened read-write by the shell on descriptor 3,
  // its open does not wait for a writer and no end of file ever comes.
  ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
  // Standard input a pipe that stays open and empty: the tool waits for the list.
  TChild child("sh",
               {"-c", std::string("exec 3<>fifo; exec ") + LC_CLI_PATH +
                          " -p 2.2 --json --files-from - <&3"},
               folder.string());
  // Once the tool has taken the signals over, it reads them itself.
  const std::string status = "/proc/" + std::to_string(child.Pid()) + "/status";
  // Polls the tool's blocked-signal mask in /proc until it blocks SIGINT, up to 1000 times 10 ms;
  // a signal sent earlier would meet the default handler instead.
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("SigBlk:", 0) == 0)
        blocked = (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
    if (!blocked)
      std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(blocked);
  EXPECT_EQ(child.Out(), "");
  kill(child.Pid(), SIGINT);
  // 130 is 128 + SIGINT: the run ends with the signal's status, without waiting for the list.
  EXPECT_EQ(child.Wait(10s), 130) << child.Err();
  // The only record is the summary, which carries the same status.
  const std::vector<TJsonValue> records = Records(child.Out());
  ASSERT_EQ(records.size(), 1u) << child.Out();
  EXPECT_EQ(records[0]["type"].Text, "summary");
  EXPECT_EQ(records[0]["status"].Number, 130);
}

TEST(CliBatchTest, FoldersAddTheirFilesAndRecursiveKeepsTheTreeUnderTheOutputFolder) {
  const fs::path folder = TestFolder("folders");
  const fs::path tree = folder / "tree";
  // Two files named clip.mp4 in different folders, and a link inside b back to the tree's root.
  for (const char *name : {"clip.mp4", "a/clip.mp4", "b/clip.mp4", "b/c/deep.mp4"}) {
    fs::create_directories((tree / name).parent_path());
    fs::copy_file(Sample, tree / name);
  }
  std::ofstream(tree / "b" / "notes.txt") << "no media";
  fs::create_directories(tree / "empty");
  fs::create_directory_symlink(tree, tree / "b" / "loop");

  // The folder's own files only; its text file is skipped, not failed.
  TCliResult r = RunCli({"-p", "2.2", "-o", "flat", "tree", "tree/b"}, folder.string());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(FilesBelow(folder / "flat"), (std::vector<std::string>{"clip.wav", "clip_1.wav"}));
  EXPECT_NE(r.Out.find("skipped: tree/b/notes.txt (not a file that can be converted: Invalid "
                       "data found when processing input)"),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Done: 2 converted, 0 failed, 1 skipped."), std::string::npos) << r.Out;
  // A folder with no files is skipped with its reason and does not change the status.
  r = RunCli({"-p", "2.2", "-o", "flat", "tree/empty"}, folder.string());
  EXPECT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("skipped: tree/empty (no files in this folder)"), std::string::npos);

  // With the subfolders: each file once, into the same subfolders, two clip.mp4 apart.
  r = RunCli({"-p", "2.2", "-r", "-j", "2", "-o", "tree_out", "tree"}, folder.string());
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(FilesBelow(folder / "tree_out"),
            (std::vector<std::string>{"a/clip.wav", "b/c/deep.wav", "b/clip.wav", "clip.wav"}));
  EXPECT_NE(r.Out.find("Done: 4 converted, 0 failed, 1 skipped."), std::string::npos) << r.Out;
  // An input folder with no files leaves no folder in the output.
  EXPECT_FALSE(fs::exists(folder / "tree_out" / "empty"));
}

TEST(CliBatchTest, AFolderOfHundredsIsTakenInRoundsInItsOrder) {
  // The run plans a few hundred files at a time: media files in the first, a middle and the
  // last round, hundreds of files that are no media between them.
  const fs::path folder = TestFolder("rounds");
  const fs::path many = folder / "many";
  fs::create_directories(many);
  for (const char *name : {"a_first.mp4", "m_middle.mp4", "z_last.mp4"})
    fs::copy_file(Sample, many / name);
  // 600 non-media files: "%c_%03d.txt" with i = 305 gives "n_005.txt", so k_000 to k_299 fall
  // between a_first and m_middle, and n_000 to n_299 between m_middle and z_last.
  for (int i = 0; i < 600; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%c_%03d.txt", i < 300 ? 'k' : 'n', i % 300);
    std::ofstream(many / name) << "no media";
  }
  const TCliResult r =
      RunCli({"-p", "2.2", "-j", "2", "--json", "-o", "out", "many"}, folder.string());
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::vector<TJsonValue> records = Records(r.Out);
  const std::vector<TJsonValue> files = OfType(records, "file");
  ASSERT_EQ(files.size(), 3u) << r.Out;
  const char *outputs[] = {"out/a_first.wav", "out/m_middle.wav", "out/z_last.wav"};
  // The three media files report in name order although hundreds of skipped files separate them.
  for (size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i]["output"].Text, outputs[i]);
    EXPECT_EQ(files[i]["state"].Text, "converted");
  }
  const std::vector<TJsonValue> skipped = OfType(records, "skipped");
  // Every text file is reported as skipped, from the first name in order to the last.
  ASSERT_EQ(skipped.size(), 600u);
  EXPECT_EQ(skipped.front()["file"].Text, "many/k_000.txt");
  EXPECT_EQ(skipped.back()["file"].Text, "many/n_299.txt");
  ASSERT_FALSE(records.empty());
  // The last record is the summary with the run's totals.
  EXPECT_EQ(records.back()["converted"].Number, 3);
  EXPECT_EQ(records.back()["skipped"].Number, 600);
  EXPECT_EQ(FilesBelow(folder / "out"),
            (std::vector<std::string>{"a_first.wav", "m_middle.wav", "z_last.wav"}));
}

TEST(CliBatchTest, AnUnreadableSubfolderFailsAndTheRestConverts) {
  // Permission bits do not bind root: then the tool runs as nobody, in a folder open to all.
  const fs::path folder =
      fs::temp_directory_path() / ("cli-unreadable-" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder / "tree" / "locked");
  fs::create_directories(folder / "tree" / "open");
  fs::copy_file(Sample, folder / "tree" / "open" / "a.mp4");
  fs::copy_file(Sample, folder / "tree" / "locked" / "b.mp4");
  // The tool's user must reach the tree and the open file; the locked subfolder gets mode 0 so
  // that listing it fails.
  for (const fs::path &p : {folder, folder / "tree", folder / "tree" / "open"})
    chmod(p.c_str(), 0777);
  chmod((folder / "tree" / "open" / "a.mp4").c_str(), 0644);
  chmod((folder / "tree" / "locked").c_str(), 0);
  std::vector<std::string> args = {"-p", "2.2", "-r", "--json", "-o", "out", "tree"};
  // As root, setpriv starts the tool as user and group 65534 with no extra groups; the inserts
  // build "setpriv --reuid=... LC_CLI_PATH -p ...", the first element being the program run.
  if (geteuid() == 0) {
    args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", LC_CLI_PATH});
    args.insert(args.begin(), "setpriv");
  } else {
    args.insert(args.begin(), LC_CLI_PATH);
  }
  TChild child(args.front(), std::vector<std::string>(args.begin() + 1, args.end()),
               folder.string());
  EXPECT_EQ(child.Wait(), 1) << child.Err();
  const std::vector<TJsonValue> files = OfType(Records(child.Out()), "file");
  ASSERT_EQ(files.size(), 2u) << child.Out();
  // The failed folder is reported as one file record, ahead of open/a.mp4 in name order.
  EXPECT_EQ(files[0]["file"].Text, "tree/locked");
  EXPECT_EQ(files[0]["state"].Text, "failed");
  EXPECT_EQ(files[0]["error"].Text, "cannot read this folder: Permission denied");
  EXPECT_EQ(files[1]["output"].Text, "out/open/a.wav");
  EXPECT_EQ(files[1]["state"].Text, "converted");
  // The mode is restored so that remove_all can enter the locked folder.
  chmod((folder / "tree" / "locked").c_str(), 0700);
  fs::remove_all(folder);
}

TEST(CliBatchTest, KeepDatesGivesConvertedOutputsTheirInputsTimes) {
  const fs::path folder = TestFolder("dates");
  fs::create_directories(folder / "in" / "sub");
  fs::copy_file(Sample, folder / "in" / "a.mp4");
  fs::copy_file(Sample, folder / "in" / "sub" / "b.mp4");
  // The first timespec leaves the access time as it is; the second sets the modification time to
  // the nanosecond, 5 ns and 999999999 ns, so the outputs must carry the fraction exactly.
  const timespec a[2] = {{0, UTIME_OMIT}, {1262304000, 5}};
  const timespec b[2] = {{0, UTIME_OMIT}, {1700000000, 999999999}};
  utimensat(AT_FDCWD, (folder / "in" / "a.mp4").c_str(), a, 0);
  utimensat(AT_FDCWD, (folder / "in" / "sub" / "b.mp4").c_str(), b, 0);
  // Modification time as seconds and nanoseconds; both must match.
  const auto modified = [](const fs::path &AFile) {
    struct stat st {};
    stat(AFile.c_str(), &st);
    return std::pair<int64_t, int64_t>(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  };
  TCliResult r = RunCli({"-p", "2.2", "-r", "--keep-dates", "-o", "kept", "in"}, folder.string());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(modified(folder / "kept" / "a.wav"), modified(folder / "in" / "a.mp4"));
  EXPECT_EQ(modified(folder / "kept" / "sub" / "b.wav"), modified(folder / "in" / "sub" / "b.mp4"));
  r = RunCli({"-p", "2.2", "-o", "new", "in/a.mp4"}, folder.string());
  ASSERT_EQ(r.Status, 0) << r.Err;
  // Without --keep-dates the output carries the time it was written, more than a day after the
  // latest input time set here.
  EXPECT_GT(modified(folder / "new" / "a.wav").first, 1700000000 + 86400);
}

TEST(CliBatchTest, JsonGivesProgressAFinalRecordPerFileAndTheSummaryLast) {
  const fs::path folder = TestFolder("json");
  // Names JSON has to escape, one of them not UTF-8.
  const std::string odd = "odd \"q\" back\\slash\ttab \xff\xfe 名.mp4";
  fs::copy_file(Sample, folder / odd);
  fs::copy_file(LongInput(), folder / "long.mp4");
  fs::create_directories(folder / "mixed");
  std::ofstream(folder / "mixed" / "readme.txt") << "text";
  std::ofstream(folder / "broken.mp4") << "not a video";
  // Large pictures: a few seconds of work, so that the long file reports several times.
  const TCliResult r = RunCli({"-p", "1.0", "--resolution", "1280*720", "--json", "-o", "out", odd,
                               "long.mp4", "broken.mp4", "mixed", "gone.mp4"},
                              folder.string());
  // Status 1 because broken.mp4 and the missing gone.mp4 fail.
  EXPECT_EQ(r.Status, 1) << r.Err;
  const std::vector<TJsonValue> records = Records(r.Out);
  ASSERT_FALSE(records.empty());
  // The summary comes last.
  const TJsonValue &summary = records.back();
  EXPECT_EQ(summary["type"].Text, "summary");
  EXPECT_EQ(summary["converted"].Number, 2);
  EXPECT_EQ(summary["failed"].Number, 2);
  EXPECT_EQ(summary["stopped"].Number, 0);
  EXPECT_EQ(summary["skipped"].Number, 1);
  EXPECT_EQ(summary["status"].Number, 1);
  EXPECT_EQ(OfType(records, "summary").size(), 1u);

  std::map<std::string, TJsonValue> ended;
  for (const TJsonValue &f : OfType(records, "file")) {
    // Each file ends with exactly one record.
    EXPECT_EQ(ended.count(f["file"].Text), 0u) << f["file"].Text;
    ended[f["file"].Text] = f;
  }
  // Four file records: the two converted and the two failed; the folder mixed gives none, its text
  // file being the one skipped.
  ASSERT_EQ(ended.size(), 4u);
  EXPECT_EQ(ended[odd]["state"].Text, "converted");
  EXPECT_EQ(ended[odd]["output"].Text, "out/odd \"q\" back\\slash\ttab \xff\xfe 名.avi");
  EXPECT_TRUE(fs::exists(folder / ended[odd]["output"].Text));
  EXPECT_TRUE(ended[odd]["error"].IsNull());
  EXPECT_EQ(ended["long.mp4"]["state"].Text, "converted");
  EXPECT_EQ(ended["broken.mp4"]["state"].Text, "failed");
  EXPECT_TRUE(ended["broken.mp4"]["output"].IsNull());
  EXPECT_EQ(ended["broken.mp4"]["error"].Text, "Invalid data found when processing input");
  EXPECT_EQ(ended["gone.mp4"]["error"].Text, "No such file or directory");
  const std::vector<TJsonValue> skipped = OfType(records, "skipped");
  ASSERT_EQ(skipped.size(), 1u);
  EXPECT_EQ(skipped[0]["file"].Text, "mixed/readme.txt");

  // Progress of the long file, each record complete, its position and size growing.
  const std::vector<TJsonValue> progress = OfType(records, "progress");
  // Start below any real value so that the first record always passes the growth checks.
  double position = -1, size = -1;
  int ofLong = 0;
  for (const TJsonValue &p : progress) {
    // Every progress record, of whichever file, carries all six fields with the right kinds.
    ASSERT_TRUE(p["file"].IsString() && p["output"].IsString());
    ASSERT_TRUE(p["percent"].IsNumber() && p["fps"].IsNumber());
    ASSERT_TRUE(p["position"].IsNumber() && p["size"].IsNumber());
    EXPECT_GE(p["percent"].Number, 0);
    EXPECT_LE(p["percent"].Number, 100);
    if (p["file"].Text != "long.mp4")
      continue;
    ++ofLong;
    EXPECT_EQ(p["output"].Text, "out/long.avi");
    // Within long.mp4, position and size never go back, and position never passes 20.1 s.
    EXPECT_GE(p["position"].Number, position);
    EXPECT_GE(p["size"].Number, size);
    EXPECT_LE(p["position"].Number, 20.1);
    position = p["position"].Number;
    size = p["size"].Number;
  }
  EXPECT_GE(ofLong, 1) << r.Out;
  // Messages for people go to standard error only.
  EXPECT_NE(r.Err.find("lingchuan-cli: broken.mp4: "), std::string::npos) << r.Err;
}

// Two long files converted one at a time with --json in AFolder, returned once the first
// progress record has come: a run to be ended half-way. Null when no progress came.
std::unique_ptr<TChild> StartTwoLongJsonRun(const fs::path &AFolder) {
  // Two copies of the long input; -j 1 converts them one at a time so that the second is still
  // waiting, and the 1920*1080 frames slow the work enough for a signal to arrive half-way.
  fs::copy_file(LongInput(), AFolder / "a.mp4");
  fs::copy_file(LongInput(), AFolder / "b.mp4");
  auto child = std::make_unique<TChild>(LC_CLI_PATH,
                                        std::vector<std::string>{"-p", "1.0", "--json", "-j", "1",
                                                                 "--resolution", "1920*1080",
                                                                 "a.mp4", "b.mp4"},
                                        AFolder.string());
  // Returns as soon as any progress record has appeared, or gives up after 60 s.
  if (child->ReadUntil(
          [](const std::string &AOut) { return AOut.find("\"progress\"") != std::string::npos; },
          60s))
    return child;
  ADD_FAILURE() << "no progress: " << child->Out() << child->Err();
  return nullptr;
}

TEST(CliBatchTest, JsonOfAStoppedRunNamesEachFileStoppedAndTheSignalsStatus) {
  const fs::path folder = TestFolder("json-stop");
  std::unique_ptr<TChild> run = StartTwoLongJsonRun(folder);
  ASSERT_TRUE(run);
  TChild &child = *run;
  kill(child.Pid(), SIGTERM);
  // 143 is 128 + SIGTERM.
  EXPECT_EQ(child.Wait(60s), 143) << child.Err();
  const std::vector<TJsonValue> records = Records(child.Out());
  const std::vector<TJsonValue> files = OfType(records, "file");
  ASSERT_EQ(files.size(), 2u) << child.Out();
  // In the order of the command line, however they ended.
  EXPECT_EQ(files[0]["file"].Text, "a.mp4");
  EXPECT_EQ(files[0]["state"].Text, "stopped");
  EXPECT_EQ(files[0]["output"].Text, "a.avi.part"); // closed where it stopped, playable
  EXPECT_EQ(files[1]["file"].Text, "b.mp4");
  EXPECT_EQ(files[1]["state"].Text, "stopped");
  EXPECT_TRUE(files[1]["output"].IsNull()); // never started: nothing left
  EXPECT_EQ(records.back()["type"].Text, "summary");
  EXPECT_EQ(records.back()["stopped"].Number, 2);
  EXPECT_EQ(records.back()["status"].Number, 143);
  // Only the stopped file's .part is left beside the inputs; b.mp4 left nothing.
  EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"a.avi.part", "a.mp4", "b.mp4"}));
}

} // namespace

namespace {

// What the ffmpeg tool says while decoding AFile to its end: "" for a clean decode.
std::string DecodeErrors(const fs::path &AFile) {
  // Standard error is joined to standard output and -v error prints only errors, so an empty
  // result is a clean decode to the end; -f null discards the frames.
  return ToolOutput(
      {"sh", "-c", "ffmpeg -nostdin -v error -i '" + AFile.string() + "' -f null - 2>&1"});
}

TEST(CliBatchTest, AKilledRunLeavesOnlyItsPartAndTheSameCommandThenWritesItsOwnName) {
  const fs::path folder = TestFolder("killed");
  fs::copy_file(LongInput(), folder / "a.mp4");
  const std::vector<std::string> args = {"-p",           "1.0",      "--json",
                                         "--resolution", "1280*720", "a.mp4"};
  {
    TChild child(LC_CLI_PATH, args, folder.string());
    // Half-way is past the first seconds, with a header and pictures on the disk.
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string &AOut) {
          // The whole output so far is parsed again on each call, until a progress record reaches
          // 2 s.
          for (const TJsonValue &p : OfType(Records(AOut), "progress"))
            if (p["position"].Number >= 2)
              return true;
          return false;
        },
        120s))
        << child.Out() << child.Err();
    // SIGKILL cannot be caught, so what is on the disk is only what the run had already written.
    kill(child.Pid(), SIGKILL);
    // 137 is 128 + SIGKILL.
    EXPECT_EQ(child.Wait(60s), 128 + SIGKILL);
  }
  // Nothing under the final name: what there is is the ".part".
  EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"a.avi.part", "a.mp4"}));
  EXPECT_GT(fs::file_size(folder / "a.avi.part"), 0u);

  // The same command again: it ends with the final name only and a whole, clean file of more than
  // 19 s.
  const TCliResult r = RunCli(args, folder.string());
  EXPECT_EQ(r.Status, 0) << r.Err;
  const std::vector<TJsonValue> files = OfType(Records(r.Out), "file");
  ASSERT_EQ(files.size(), 1u) << r.Out;
  EXPECT_EQ(files[0]["output"].Text, "a.avi");
  EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"a.avi", "a.mp4"}));
  EXPECT_EQ(DecodeErrors(folder / "a.avi"), "");
  EXPECT_GT(ProbeFile((folder / "a.avi").string()).Duration, 19.0);
}

TEST(CliBatchTest, SixRunsAtOnceIntoOneFolderEachWriteAWholeFileOfTheirOwn) {
  const fs::path folder = TestFolder("six-at-once");
  constexpr int Runs = 6;
  // Each run gets its own input folder, all named clip.mp4, so all six aim at the same output name
  // in one folder.
  for (int i = 0; i < Runs; ++i) {
    fs::create_directories(folder / std::to_string(i));
    fs::copy_file(LongInput(), folder / std::to_string(i) / "clip.mp4");
  }
  std::vector<std::unique_ptr<TChild>> children;
  for (int i = 0; i < Runs; ++i)
    children.push_back(
        std::make_unique<TChild>(LC_CLI_PATH,
                                 std::vector<std::string>{"-p", "1.0", "--json", "-o", "shared",
                                                          std::to_string(i) + "/clip.mp4"},
                                 folder.string()));
  // Every run must succeed and name a different output.
  std::set<std::string> named;
  for (auto &child : children) {
    EXPECT_EQ(child->Wait(), 0) << child->Err();
    const std::vector<TJsonValue> files = OfType(Records(child->Out()), "file");
    ASSERT_EQ(files.size(), 1u) << child->Out();
    EXPECT_EQ(files[0]["state"].Text, "converted");
    named.insert(files[0]["output"].Text);
  }
  // Each run's record names its own file, and that file is all there is.
  std::set<std::string> found;
  for (const std::string &name : FolderFiles(folder / "shared"))
    found.insert("shared/" + name);
  EXPECT_EQ(named.size(), static_cast<size_t>(Runs));
  // The names reported are exactly the files found, so no run wrote over another's file.
  EXPECT_EQ(found, named);
  for (const std::string &name : found) {
    EXPECT_EQ(DecodeErrors(folder / name), "") << name;
    EXPECT_GT(ProbeFile((folder / name).string()).Duration, 19.0) << name;
  }
}

TEST(CliBatchTest, ASubfolderLinkingOutOfTheOutputFolderFailsItsFileAndWritesNothingThere) {
  const fs::path folder = TestFolder("link-out");
  const fs::path elsewhere = TestFolder("link-out-elsewhere");
  fs::create_directories(folder / "tree" / "sub");
  fs::copy_file(Sample, folder / "tree" / "sub" / "clip.mp4");
  fs::copy_file(Sample, folder / "tree" / "top.mp4");
  fs::create_directories(folder / "out");
  // out/sub links to another folder, so a file converted into out/sub would land outside the
  // output folder.
  fs::create_directory_symlink(elsewhere, folder / "out" / "sub");
  const TCliResult r = RunCli({"-p", "2.2", "-r", "--json", "-o", "out", "tree"}, folder.string());
  EXPECT_EQ(r.Status, 1) << r.Err;
  std::map<std::string, TJsonValue> ended;
  for (const TJsonValue &f : OfType(Records(r.Out), "file"))
    ended[f["file"].Text] = f;
  // Only the file below the linked folder fails, with the link named; the other converts, hence
  // status 1.
  EXPECT_EQ(ended["tree/sub/clip.mp4"]["state"].Text, "failed");
  EXPECT_EQ(ended["tree/sub/clip.mp4"]["error"].Text,
            "out/sub: the output folder holds a link to outside it");
  EXPECT_EQ(ended["tree/top.mp4"]["output"].Text, "out/top.wav");
  // Nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

} // namespace

namespace {

// Waits until process APid has AFile open; false after ten seconds.
bool HoldsOpen(pid_t APid, const fs::path &AFile) {
  const fs::path fds = "/proc/" + std::to_string(APid) + "/fd";
  // Up to 1000 scans 10 ms apart, about ten seconds; the error_code forms keep a vanished process
  // or descriptor from throwing.
  for (int i = 0; i < 1000; ++i) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(fds, ec)) {
      std::error_code link;
      if (fs::read_symlink(e.path(), link) == AFile)
        return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// A 20 s Matroska file with its duration in its header, made once per test run.
std::string WholeMatroska() {
  // Static, so the file is made once per test process and its path reused; -g 25 puts a key frame
  // every second at 25 fps.
  static const std::string path = MadeOnce(
      "whole_20s.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=20", "-f",
                        "lavfi", "-i", "sine=frequency=440:sample_rate=22050:duration=20", "-c:v",
                        "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-shortest"});
  return path;
}

// A copy of AFrom cut to AShare of its bytes, as a download that stopped.
void CutCopy(const std::string &AFrom, const fs::path &ATo, double AShare) {
  fs::copy_file(AFrom, ATo);
  // Keeps the first AShare of the bytes: 0.4 of a 1,000,000-byte file leaves 400,000.
  fs::resize_file(ATo, static_cast<uintmax_t>(static_cast<double>(fs::file_size(ATo)) * AShare));
}

// "input ended at 8.3 s of 20.0 s" -> 8.3; -1 for another text.
double EndedAt(const std::string &AWarning) {
  double at = -1, of = -1;
  char rest = 0;
  // sscanf returns 2 only when both numbers are read and nothing follows the last "s"; text after
  // it fills rest and gives 3. The stated length must be the 20 s of the file made here.
  if (std::sscanf(AWarning.c_str(), "input ended at %lf s of %lf s%c", &at, &of, &rest) != 2 ||
      of != 20.0)
    return -1;
  return at;
}

TEST(CliBatchTest, ASignalEndsTheWaitForAListFromAFifo) {
  const struct {
    const char *Name;
    bool Writer; // a writer holds the FIFO open and writes nothing
    int Signal;
  } cases[] = {
      {"nobody-writes", false, SIGTERM},
      {"silent-writer", true, SIGTERM},
      {"silent-writer-hup", true, SIGHUP},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const fs::path folder = TestFolder(std::string("fifo-wait-") + c.Name);
    ASSERT_EQ(mkfifo((folder / "list").c_str(), 0600), 0);
    fs::copy_file(Sample, folder / "a.mp4");
    TChild child(LC_CLI_PATH, {"-p", "2.2", "--json", "-o", "out", "a.mp4", "--files-from", "list"},
                 folder.string());
    ASSERT_TRUE(HoldsOpen(child.Pid(), folder / "list"));
    // With Writer set, a writer holds the FIFO open but never writes, so the tool still waits for
    // its list.
    int writer = -1;
    if (c.Writer) {
      // O_NONBLOCK makes this open fail at once when no reader holds the FIFO, instead of hanging;
      // success shows the tool holds it.
      writer = open((folder / "list").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(writer, 0) << std::strerror(errno);
    }
    kill(child.Pid(), c.Signal);
    // The wait ends with 128 plus the signal, and nothing is said on standard error.
    EXPECT_EQ(child.Wait(10s), 128 + c.Signal) << child.Err();
    if (writer >= 0)
      close(writer);
    EXPECT_EQ(child.Err(), "");
    // The file given as an argument ends stopped; nothing was made.
    const std::vector<TJsonValue> records = Records(child.Out());
    // The argument's file ends stopped and the summary follows; no output folder was made.
    ASSERT_EQ(records.size(), 2u) << child.Out();
    EXPECT_EQ(records[0]["type"].Text, "file");
    EXPECT_EQ(records[0]["file"].Text, "a.mp4");
    EXPECT_EQ(records[0]["state"].Text, "stopped");
    EXPECT_TRUE(records[0]["output"].IsNull());
    EXPECT_EQ(records[1]["type"].Text, "summary");
    EXPECT_EQ(records[1]["stopped"].Number, 1);
    EXPECT_EQ(records[1]["status"].Number, 128 + c.Signal);
    EXPECT_FALSE(fs::exists(folder / "out"));
  }
}

TEST(CliBatchTest, AListFromAFifoOrAProcessSubstitutionIsReadToItsEnd) {
  const fs::path folder = TestFolder("fifo-list");
  fs::copy_file(Sample, folder / "a.mp4");
  fs::copy_file(Sample, folder / "b.mp4");
  ASSERT_EQ(mkfifo((folder / "list").c_str(), 0600), 0);
  TChild fromFifo(LC_CLI_PATH, {"-p", "2.2", "-o", "fifo", "--files-from", "list"},
                  folder.string());
  {
    // Opening for writing waits for the tool, which opened it first.
    std::ofstream writer(folder / "list");
    // The first name is flushed on its own and the second has no line end; closing the stream at
    // the end of the block gives the tool its end of file.
    writer << "a.mp4\n" << std::flush;
    writer << "b.mp4";
  }
  EXPECT_EQ(fromFifo.Wait(), 0) << fromFifo.Err();
  EXPECT_EQ(Converted(fromFifo.Out()),
            (std::vector<std::string>{"a.mp4 -> fifo/a.wav", "b.mp4 -> fifo/b.wav"}));

  // bash's process substitution passes the tool a path to a pipe in place of a list file.
  TChild substituted(
      "bash",
      {"-c", std::string(LC_CLI_PATH) + " -p 2.2 -o sub --files-from <(printf 'a.mp4\\nb.mp4\\n')"},
      folder.string());
  EXPECT_EQ(substituted.Wait(), 0) << substituted.Err();
  EXPECT_EQ(FilesBelow(folder / "sub"), (std::vector<std::string>{"a.wav", "b.wav"}));
}

// A sanitizer's shadow memory and allocator make a process's peak memory a figure of the tool (a
// 256 MiB list measured 0.36 GiB on one machine and 1.3 GiB on another): the normal build checks
// the bound, the sanitizer builds the behaviour.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool UnderSanitizer = true;
#else
// Used only to skip the memory bound under a sanitizer.
constexpr bool UnderSanitizer = false;
#endif

TEST(CliBatchTest, AListThatIsAFolderOrEndlessIsRefusedClearlyInBoundedMemory) {
  const fs::path folder = TestFolder("files-from-refused");
  fs::create_directories(folder / "dir");
  const std::string cli = LC_CLI_PATH;
  const struct {
    std::vector<std::string> Command;
    const char *Says;
  } cases[] = {
      {{cli, "-p", "2.2", "--files-from", "dir"},
       "lingchuan-cli: cannot read the list dir of --files-from: Is a directory"},
      {{cli, "-p", "2.2", "--files-from", "/dev/zero"},
       "lingchuan-cli: the list /dev/zero of --files-from is larger than 256 MiB"},
      {{"sh", "-c", "yes a-name-of-a-file.mp4 | " + cli + " -p 2.2 --files-from -"},
       "lingchuan-cli: the list on standard input of --files-from is larger than 256 MiB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says);
    TChild child(c.Command.front(),
                 std::vector<std::string>(c.Command.begin() + 1, c.Command.end()), folder.string());
    EXPECT_EQ(child.Wait(), 2);
    EXPECT_EQ(child.Out(), "");
    EXPECT_EQ(Lines(child.Err()), std::vector<std::string>{c.Says});
    // The list's limit and a little: never the whole endless input.
    if (!UnderSanitizer) {
      // MaxRss_kib is in KiB: the bound is 768 MiB, the 256 MiB limit and room.
      EXPECT_LT(child.MaxRss_kib(), 768 * 1024);
    }
  }
  // Nothing was written but the folder the test made.
  EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"dir"});
}

TEST(CliBatchTest, SighupHalfWayClosesTheRunningFilePlayableAndReportsEveryFile) {
  const fs::path folder = TestFolder("json-hup");
  std::unique_ptr<TChild> run = StartTwoLongJsonRun(folder);
  ASSERT_TRUE(run);
  TChild &child = *run;
  // The terminal that ran it was closed.
  kill(child.Pid(), SIGHUP);
  // 129 is 128 + SIGHUP.
  EXPECT_EQ(child.Wait(60s), 129) << child.Err();
  const std::vector<TJsonValue> records = Records(child.Out());
  const std::vector<TJsonValue> files = OfType(records, "file");
  ASSERT_EQ(files.size(), 2u) << child.Out();
  EXPECT_EQ(files[0]["state"].Text, "stopped");
  // The stop is reported by the state alone: a stopped file carries no warning.
  EXPECT_TRUE(files[0]["warning"].IsNull());
  ASSERT_TRUE(files[0]["output"].IsString());
  EXPECT_EQ(files[1]["state"].Text, "stopped");
  EXPECT_TRUE(files[1]["output"].IsNull());
  EXPECT_EQ(records.back()["type"].Text, "summary");
  EXPECT_EQ(records.back()["stopped"].Number, 2);
  EXPECT_EQ(records.back()["status"].Number, 129);
  // The stopped file decodes cleanly to where it stopped.
  const std::string stopped = (folder / files[0]["output"].Text).string();
  const TProbedFile probed = ProbeFile(stopped);
  ASSERT_TRUE(probed.Read);
  EXPECT_GT(probed.Duration, 0);
  // The stopped file is shorter than the whole input.
  EXPECT_LT(probed.Duration, 19);
  // Exit 0 and an empty error output mean the file decodes to where it stopped.
  TChild decode("ffmpeg", {"-nostdin", "-v", "error", "-i", stopped, "-f", "null", "-"});
  EXPECT_EQ(decode.Wait(), 0);
  EXPECT_EQ(decode.Err(), "");
}

TEST(CliBatchTest, AnInputCutShortIsConvertedAsFarAsItGoesWithAWarning) {
  const fs::path folder = TestFolder("cut-input");
  fs::copy_file(WholeMatroska(), folder / "whole.mkv");
  CutCopy(WholeMatroska(), folder / "cut.mkv", 0.4);
  // Half a second short: within what a container's stated length may be off by.
  CutCopy(WholeMatroska(), folder / "nearly.mkv", 0.975);
  // Its index first, as for streaming: the header states all 20 s.
  ToolOutput({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
              "sine=frequency=440:sample_rate=22050:duration=20", "-c:a", "aac", "-movflags",
              "+faststart", (folder / "whole.m4a").string()});
  CutCopy((folder / "whole.m4a").string(), folder / "cut.m4a", 0.4);
  // Only the cut copy stays in the folder.
  fs::remove(folder / "whole.m4a");

  const TCliResult r = RunCli(
      {"-p", "2.2", "--json", "-v", "-o", "out", "whole.mkv", "cut.mkv", "nearly.mkv", "cut.m4a"},
      folder.string());
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::map<std::string, TJsonValue> ended;
  for (const TJsonValue &f : OfType(Records(r.Out), "file"))
    ended[f["file"].Text] = f;
  ASSERT_EQ(ended.size(), 4u) << r.Out;
  // The whole file and the nearly whole one convert with no warning.
  for (const char *whole : {"whole.mkv", "nearly.mkv"}) {
    EXPECT_EQ(ended[whole]["state"].Text, "converted") << whole;
    EXPECT_TRUE(ended[whole]["warning"].IsNull()) << whole << ": " << ended[whole]["warning"].Text;
  }
  for (const char *cut : {"cut.mkv", "cut.m4a"}) {
    SCOPED_TRACE(cut);
    const TJsonValue &f = ended[cut];
    EXPECT_EQ(f["state"].Text, "converted");
    EXPECT_TRUE(f["error"].IsNull());
    ASSERT_TRUE(f["warning"].IsString());
    // Where the input went, as its own timestamps tell, and the output as long.
    const double at = EndedAt(f["warning"].Text);
    EXPECT_GT(at, 5) << f["warning"].Text;
    EXPECT_LT(at, 11) << f["warning"].Text;
    EXPECT_NEAR(ProbeFile((folder / f["output"].Text).string()).Duration, at, 0.3);
    // Said to the user, and in the log.
    EXPECT_NE(r.Err.find(std::string("lingchuan-cli: ") + cut + ": " + f["warning"].Text),
              std::string::npos)
        << r.Err;
    // -v also writes the same warning to the log on standard error.
    EXPECT_NE(r.Err.find(std::string("log: ") + cut + ": " + f["warning"].Text), std::string::npos)
        << r.Err;
  }
  const TJsonValue summary = Records(r.Out).back();
  EXPECT_EQ(summary["converted"].Number, 4);
  // The summary counts the two warnings beside the four conversions.
  EXPECT_EQ(summary["warnings"].Number, 2);

  // A job that asks for a part of its input ends early on purpose.
  for (const char *part : {"t=15", "ss=1"}) {
    SCOPED_TRACE(part);
    const TCliResult p =
        RunCli({"-p", "2.2", "--json", "-x", part, "-o", "part", "--overwrite", "cut.mkv"},
               folder.string());
    ASSERT_EQ(p.Status, 0) << p.Err;
    const std::vector<TJsonValue> files = OfType(Records(p.Out), "file");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0]["state"].Text, "converted");
    EXPECT_TRUE(files[0]["warning"].IsNull()) << files[0]["warning"].Text;
  }

  // Text output: the converted line as ever, the warning on standard error and in the total.
  const TCliResult text = RunCli({"-p", "2.2", "-o", "text", "cut.m4a"}, folder.string());
  ASSERT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(Converted(text.Out), std::vector<std::string>{"cut.m4a -> text/cut.wav"});
  EXPECT_NE(text.Out.find("Done: 1 converted, 0 failed, 1 with a warning."), std::string::npos)
      << text.Out;
  ASSERT_EQ(Lines(text.Err).size(), 1u) << text.Err;
  // The one line on standard error is the warning after its "lingchuan-cli: cut.m4a: " prefix.
  EXPECT_GT(EndedAt(Lines(text.Err)[0].substr(std::strlen("lingchuan-cli: cut.m4a: "))), 5)
      << text.Err;
}

} // namespace

namespace {

// A 40 s 720p film with moving pictures and a tone, made once per test run.
std::string Film720() {
  // Made once per test process, like WholeMatroska: 40 s of 1280x720 at 30 fps with stereo sound.
  static const std::string path =
      MadeOnce("film_1280x720.mp4",
               {"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=40", "-f", "lavfi",
                "-i", "sine=frequency=440:sample_rate=48000:duration=40", "-ac", "2", "-c:v",
                "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest"});
  return path;
}

// Runs ACommand in AFolder and kills it (SIGKILL) once its progress passes APosition seconds.
void KillAt(const std::vector<std::string> &AArgs, const fs::path &AFolder, double APosition) {
  TChild child(LC_CLI_PATH, AArgs, AFolder.string());
  // Waits up to 300 s for a progress record at or past APosition, then kills the tool so that it
  // cannot clean up.
  ASSERT_TRUE(child.ReadUntil(
      [&](const std::string &AOut) {
        for (const TJsonValue &p : OfType(Records(AOut), "progress"))
          if (p["position"].Number >= APosition)
            return true;
        return false;
      },
      300s))
      << child.Out() << child.Err();
  kill(child.Pid(), SIGKILL);
  EXPECT_EQ(child.Wait(60s), 128 + SIGKILL);
}

// Where the ffmpeg tool's silence detector finds 20 ms or more of silence in the sound of AFile.
std::string SoundGaps(const fs::path &AFile) {
  // Lists the "silence_start: X" times found in the first sound stream; "|| true" keeps grep's
  // status 1 on no match from counting as a failure.
  return ToolOutput({"sh", "-c",
                     "ffmpeg -nostdin -v info -i '" + AFile.string() +
                         "' -map 0:a:0 -af silencedetect=noise=-50dB:duration=0.02 -f null - "
                         "2>&1 | grep -o 'silence_start: [0-9.]*' || true"});
}

// Puts the expected names in the sorted order that the folder listings are compared in.
std::vector<std::string> Sorted(std::vector<std::string> ANames) {
  std::sort(ANames.begin(), ANames.end());
  return ANames;
}

TEST(CliBatchTest, AKilledConversionContinuesWhereItWasAndGivesTheWholeFile) {
  // H.264 in MP4 for phones: slow enough to be killed at 60 % (the other formats are continued
  // by the engine's tests).
  for (const char *profile : {"0.4"}) {
    SCOPED_TRACE(profile);
    const fs::path whole = TestFolder(std::string("resume-whole-") + profile);
    const fs::path folder = TestFolder(std::string("resume-") + profile);
    fs::copy_file(Film720(), whole / "film.mp4");
    fs::copy_file(Film720(), folder / "film.mp4");
    const std::vector<std::string> args = {"-p", profile, "--json", "film.mp4"};
    // A run never killed, in its own folder, gives the reference file and its output name.
    TChild once(LC_CLI_PATH, args, whole.string());
    ASSERT_EQ(once.Wait(), 0) << once.Err();
    const std::string name = OfType(Records(once.Out()), "file").at(0)["output"].Text;

    // Killed at 60 %: the journal is all there is. The same command continues it.
    KillAt(args, folder, 24);
    // Only the .part is left beside the input.
    EXPECT_EQ(FolderFiles(folder), Sorted({"film.mp4", name + ".part"}));
    TChild again(LC_CLI_PATH, args, folder.string());
    ASSERT_EQ(again.Wait(), 0) << again.Err();
    const std::vector<TJsonValue> files = OfType(Records(again.Out()), "file");
    ASSERT_EQ(files.size(), 1u) << again.Out();
    EXPECT_EQ(files[0]["output"].Text, name);
    // Progress is reported now and then: the kill came at 24 s of the film or later.
    ASSERT_TRUE(files[0]["resumed_at"].IsNumber()) << again.Out();
    // The resume point is a point already reached, at or a little before the kill, so it lies from
    // 20 s up to the end.
    EXPECT_GE(files[0]["resumed_at"].Number, 20);
    EXPECT_LT(files[0]["resumed_at"].Number, 40);
    const std::string resumed = files[0]["resumed"].Text;
    // "resumed at " and "00:00:" make the first 17 characters, and " of 00:00:40" the last 12.
    EXPECT_EQ(resumed.substr(0, 17), "resumed at 00:00:") << resumed;
    EXPECT_EQ(resumed.substr(resumed.size() - 12), " of 00:00:40") << resumed;
    EXPECT_EQ(FolderFiles(folder), Sorted({"film.mp4", name}));
    // The remaining 40 % and the joining, not the whole film again.
    EXPECT_LE(again.Cpu_s(), 0.55 * once.Cpu_s())
        << again.Cpu_s() << " s against " << once.Cpu_s() << " s";

    // The file of a run never killed: its pictures and length, a clean decode, no gap in sound.
    const TProbedFile a = ProbeFile((whole / name).string());
    const TProbedFile b = ProbeFile((folder / name).string());
    ASSERT_TRUE(a.Read && b.Read);
    ASSERT_NE(b.First("video"), nullptr);
    // Within one packet of the reference's video and 0.06 s of its length.
    EXPECT_NEAR(b.First("video")->Packets, a.First("video")->Packets, 1);
    EXPECT_NEAR(b.Duration, a.Duration, 0.06);
    EXPECT_EQ(DecodeErrors(folder / name), "");
    // No silence but the encoder's own at the ends, which the uninterrupted file has too.
    EXPECT_EQ(SoundGaps(folder / name), SoundGaps(whole / name));
  }
}

TEST(CliBatchTest, AChangedInputNoResumeAndFormatsThatCannotBeJoinedStartOver) {
  const fs::path folder = TestFolder("resume-not");
  fs::copy_file(Film720(), folder / "a.mp4");
  // Runs one conversion to its end and returns whether it started from zero, meaning no
  // resumed_at, and its standard error.
  const auto run = [&](const std::vector<std::string> &AArgs) {
    TChild child(LC_CLI_PATH, AArgs, folder.string());
    EXPECT_EQ(child.Wait(), 0) << child.Err();
    const std::vector<TJsonValue> files = OfType(Records(child.Out()), "file");
    EXPECT_EQ(files.size(), 1u) << child.Out();
    EXPECT_EQ(files.empty() ? std::string() : files[0]["state"].Text, "converted");
    return std::make_pair(files.empty() || files[0]["resumed_at"].IsNull(), child.Err());
  };
  const std::vector<std::string> avi = {"-p", "1.0", "--json", "a.mp4"};

  // Asked to start over.
  KillAt(avi, folder, 16);
  std::vector<std::string> args = avi;
  args.push_back("--no-resume");
  EXPECT_TRUE(run(args).first);
  // Removing the output keeps the next run's name a.avi, so that its .part is the one named below.
  fs::remove(folder / "a.avi");

  // The input changed in between (a new download under the same name).
  KillAt(avi, folder, 16);
  // Moving the modification time an hour on makes the input count as changed.
  fs::last_write_time(folder / "a.mp4", fs::last_write_time(folder / "a.mp4") + 1h);
  args = avi;
  args.push_back("-v");
  const auto [fromZero, log] = run(args);
  EXPECT_TRUE(fromZero);
  EXPECT_NE(log.find("a.avi.part: left by an earlier run; converted again from the beginning: it "
                     "was made from another input or with other settings"),
            std::string::npos)
      << log;

  // A disc's file: written in one go, so started over, and the log says why.
  const std::vector<std::string> dvd = {"-p", "1.11", "--json", "-v", "a.mp4"};
  KillAt(dvd, folder, 16);
  const auto [dvdFromZero, dvdLog] = run(dvd);
  EXPECT_TRUE(dvdFromZero);
  EXPECT_NE(dvdLog.find("a.mpg: converted from the beginning when stopped: a disc's file is "
                        "written in one go"),
            std::string::npos)
      << dvdLog;
  // Started from the beginning, the file holds the whole 40 s.
  EXPECT_NEAR(ProbeFile((folder / "a.mpg").string()).Duration, 40, 0.5);
}

} // namespace
