/*
 * Checks the text helpers behind the job rows by feeding each one a table of inputs and the exact
 * texts expected. The helpers turn seconds into "HH:MM:SS" and back, byte counts into megabytes,
 * and the open-dialog filter string into dialog filters. They also list a folder's files and check
 * output names. GetFilenames runs against a temporary folder that holds a subfolder, a fifo and a
 * name that is not UTF-8.
 */
#include "qt_print.h"
#include "job_text.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Hours are never wrapped at 24, so 90000 s gives 25 hours and 360000 s a three-digit hour field,
// while negative seconds print as zero.
TEST(SecToDateTest, FormatsHoursMinutesSecondsWithoutWrappingHours) {
  const struct {
    int64_t Sec;
    const char *Text;
  } cases[] = {
      {0, "00:00:00"},     {59, "00:00:59"},    {60, "00:01:00"},      {3725, "01:02:05"},
      {86399, "23:59:59"}, {90000, "25:00:00"}, {360000, "100:00:00"}, {-5, "00:00:00"},
  };
  for (const auto &c : cases) {
    // Each text is also read back with DurationOfText, which must give the clamped count, so -5
    // prints "00:00:00" and reads back as 0.
    EXPECT_EQ(SecToDate(c.Sec), c.Text) << c.Sec;
    // And back, as the run's progress reads a row's length.
    EXPECT_EQ(DurationOfText(c.Text), std::max<int64_t>(c.Sec, 0)) << c.Text;
  }
  // Texts that are not three colon-separated fields within range, such as a 61st minute or a
  // negative hour, read as zero rather than failing.
  for (const char *text : {"N/A", "", "1:02", "00:61:00", "00:00:5x", "-1:00:00", "a:b:c"})
    EXPECT_EQ(DurationOfText(text), 0) << text;
}

// Bytes are divided by 1048576, so 387973 gives 0.36999... and prints "0.37MB". Trailing zeros are
// dropped, so 10485760 gives "10MB".
TEST(JobSizeTextTest, MegabytesRoundedToTwoDecimalsHalvesToEven) {
  const struct {
    int64_t Bytes;
    const char *Text;
  } cases[] = {
      {1572864, "1.5MB"}, {10485760, "10MB"}, {387973, "0.37MB"},
      {0, "0MB"},         {131072, "0.12MB"}, // exactly 0.125: to even
      {393216, "0.38MB"},                     // exactly 0.375: to even
      {5242, "0MB"},                          // 0.004999...: down
      {5243, "0.01MB"},                       // 0.0050003...: up
      {1048575, "1MB"},                       // 0.99999...: up to a whole number
      {-1, "N/A"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(JobSizeText(c.Bytes), c.Text) << c.Bytes;
}

TEST(JobSizeTextTest, UsesTheLocaleDecimalSeparator) {
  // The default locale belongs to the whole process, so it is set back to C at the end. EXPECT
  // does not abort, so the reset runs even when the check fails.
  QLocale::setDefault(QLocale(QLocale::German));
  EXPECT_EQ(JobSizeText(1572864), "1,5MB");
  QLocale::setDefault(QLocale::c());
}

TEST(OpenDialogFilterTest, HoldsTheFortyTwoPairsInOrder) {
  const QString filter = OpenDialogFilter();
  // The trailing '|' is cut off before splitting so no empty last part appears. The 42 pairs of
  // description and pattern then give 84 parts.
  ASSERT_TRUE(filter.endsWith('|'));
  const QStringList parts = filter.left(filter.size() - 1).split('|');
  ASSERT_EQ(parts.size(), 84);
  EXPECT_EQ(parts[0], "所有文件格式 (*.*)");
  EXPECT_EQ(parts[1], "*.*");
  EXPECT_TRUE(parts[3].startsWith("*.AVI;*.ASF;*.asx;"));
  EXPECT_TRUE(parts[3].endsWith(";*.3gpp;*.3gp2;*.qt"));
  // Counting ';' and adding one gives the number of patterns in a field, here 56 video patterns.
  EXPECT_EQ(parts[3].count(';') + 1, 56);
  EXPECT_EQ(parts[7].count(';') + 1, 19); // the audio formats
  EXPECT_EQ(parts[52], "微软数字视频格式( *.dvr-ms)");
  // The separator here is the ideographic space U+3000, not an ASCII space, and it must match
  // exactly.
  EXPECT_EQ(parts[74], QString("Flac无损压缩音频格式") + QChar(0x3000) + "(*.flac)");
  EXPECT_EQ(parts[82], "AIFF音频编码格式(*.aif; *.aiff)");
  EXPECT_EQ(parts[83], "*.aif; *.aiff");
}

TEST(OpenDialogFilterTest, DialogFiltersCarryMatchablePatterns) {
  // Each pair becomes one filter: the description, then its patterns in parentheses, with ';'
  // turned into spaces and "*.*" into "*".
  const QStringList filters = OpenDialogNameFilters(OpenDialogFilter());
  ASSERT_EQ(filters.size(), 42);
  EXPECT_EQ(filters[0], "所有文件格式 (*.*) (*)");
  EXPECT_EQ(filters[5], "Real视频文件格式 (*.rm;*.rmvb) (*.rm *.rmvb)");
  EXPECT_EQ(filters[41], "AIFF音频编码格式(*.aif; *.aiff) (*.aif *.aiff)");
}

TEST(GetFilenamesTest, ListsFilesDirectlyInTheFolderOnly) {
  QTemporaryDir dir;
  const QString root = dir.path();
  for (const char *name : {"b.avi", "A.mp4", "noext", ".hidden", "中文 名称 \"引号\".mkv"}) {
    QFile f(root + "/" + name);
    f.open(QIODevice::WriteOnly);
  }
  QDir().mkpath(root + "/sub");
  QFile(root + "/sub/inner.mp4").open(QIODevice::WriteOnly);
  // A fifo named like a media file is left out of every listing, as are the subfolder and its
  // file.
  ASSERT_EQ(mkfifo(QFile::encodeName(root + "/pipe.mp4").constData(), 0600), 0);

  // The expected order is by code point: ".hidden", then "A.mp4", then "b.avi", "noext" and the
  // CJK name.
  const QStringList want = {root + "/.hidden", root + "/A.mp4", root + "/b.avi", root + "/noext",
                            root + "/中文 名称 \"引号\".mkv"};
  EXPECT_EQ(GetFilenames(root, "*.*"), want);
  // A trailing slash on the folder gives the same paths, without a doubled separator.
  EXPECT_EQ(GetFilenames(root + "/", "*.*"), want);
  EXPECT_EQ(GetFilenames(root, "*.avi"), QStringList{root + "/b.avi"});
  EXPECT_TRUE(GetFilenames("", "*.*").isEmpty());
  EXPECT_TRUE(GetFilenames(root + "/missing", "*.*").isEmpty());

  // A name that is no UTF-8 cannot be a text: left out, and named for the log.
  const std::string bad = root.toStdString() + "/bad\xff\xfe name.mp4";
  std::fclose(std::fopen(bad.c_str(), "w"));
  // Names that are not UTF-8 are collected here, with each bad byte written as an upper-case \xHH
  // escape.
  QStringList skipped;
  EXPECT_EQ(GetFilenames(root, "*.*", &skipped), want);
  EXPECT_EQ(skipped, QStringList{root + "/bad\\xFF\\xFE name.mp4"});
  EXPECT_FALSE(IsTextPath(bad));
  EXPECT_TRUE(IsTextPath("/中文/a.mp4"));
  // IsTextPath requires strict UTF-8, so overlong forms and encoded surrogates fail while CJK
  // paths pass.
  EXPECT_FALSE(IsTextPath("\xC0\xAF"));     // an overlong "/"
  EXPECT_FALSE(IsTextPath("\xED\xA0\x80")); // a surrogate
  std::remove(bad.c_str());                 // the temporary folder's removal cannot name it
}

// Any '/' is refused, so no output name can reach outside the output folder. Spaces, quotes, dots
// and CJK are allowed.
TEST(ValidOutputBaseNameTest, RefusesEmptyNamesAndFolders) {
  EXPECT_FALSE(ValidOutputBaseName(""));
  EXPECT_FALSE(ValidOutputBaseName("../clip"));
  EXPECT_FALSE(ValidOutputBaseName("sub/clip"));
  EXPECT_TRUE(ValidOutputBaseName("clip"));
  EXPECT_TRUE(ValidOutputBaseName("中文 名称 \"引号\" a.b"));
}

} // namespace
