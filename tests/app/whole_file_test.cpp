// The settings files written whole and read only when they are settings files: a failed write
// (the disk full) leaves the old file, writers at the same time never tear it, and a FIFO, a
// device or a huge file is refused without waiting or reading it all.
#include "qt_print.h"
#include "ini_file.h"
#include "job_list_file.h"
#include "whole_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// While it lives, writes past ABytes of a file fail (EFBIG), as they fail on a full disk.
class TFileSizeLimit {
public:
  explicit TFileSizeLimit(rlim_t ABytes) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = FOld;
    limit.rlim_cur = ABytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
  }

private:
  rlimit FOld{};
  void (*FOldHandler)(int) = nullptr;
};

QByteArray Contents(const QString &AFileName) {
  QFile file(AFileName);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

QStringList Entries(const QString &AFolder) {
  return QDir(AFolder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                 QDir::NoDotAndDotDot);
}

mode_t Mode(const QString &AFileName) {
  struct stat st {};
  lstat(QFile::encodeName(AFileName).constData(), &st);
  return st.st_mode;
}

TEST(WholeFileTest, ReplacesInOneStepKeepingTheModeAndTheLink) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/conf/option.ini";
  ASSERT_TRUE(WriteWholeFile(file, "one\n"));
  EXPECT_EQ(Contents(file), "one\n");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(Mode(file) & 07777, 0644 & ~mask);
  chmod(QFile::encodeName(file).constData(), 0600);
  ASSERT_TRUE(WriteWholeFile(file, "two\n"));
  EXPECT_EQ(Contents(file), "two\n");
  EXPECT_EQ(Mode(file) & 07777, 0600u);
  // Settings kept elsewhere through a link: the link stays, its target changes.
  const QString link = dir.path() + "/link.ini";
  ASSERT_TRUE(QFile::link(file, link));
  ASSERT_TRUE(WriteWholeFile(link, "three\n"));
  EXPECT_TRUE(S_ISLNK(Mode(link)));
  EXPECT_EQ(Contents(file), "three\n");
  EXPECT_EQ(Entries(dir.path() + "/conf"), QStringList{"option.ini"});
}

TEST(WholeFileTest, AFailedWriteLeavesTheOldFileWholeAndNothingBeside) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/joblist.ini";
  ASSERT_TRUE(WriteWholeFile(file, "old\n"));
  QString error;
  {
    TFileSizeLimit full(4096);
    EXPECT_FALSE(WriteWholeFile(file, QByteArray(100000, 'x'), &error));
  }
  EXPECT_EQ(error, QString::fromLocal8Bit(strerror(EFBIG)));
  EXPECT_EQ(Contents(file), "old\n");
  EXPECT_EQ(Entries(dir.path()), QStringList{"joblist.ini"});

  // Only a regular file is replaced: whatever else is there stays.
  const QString fifo = dir.path() + "/fifo.ini";
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_FALSE(WriteWholeFile(fifo, "x", &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_TRUE(S_ISFIFO(Mode(fifo)));
}

TEST(WholeFileTest, WritersAtTheSameTimeNeverTearTheFile) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/joblist.ini";
  // Each writer's text: its own letter, a length of its own.
  const auto text = [](int AWriter) {
    return QByteArray(20000 * (AWriter + 1), char('a' + AWriter));
  };
  ASSERT_TRUE(WriteWholeFile(file, text(0)));
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w)
    writers.emplace_back([&, w] {
      for (int i = 0; i < 40; ++i)
        EXPECT_TRUE(WriteWholeFile(file, text(w)));
    });
  int reads = 0;
  for (int i = 0; i < 200; ++i, ++reads) {
    const TWholeFileRead read = ReadWholeFile(file, KMaxJobListBytes);
    ASSERT_EQ(read.Result, TFileReadResult::frRead);
    ASSERT_FALSE(read.Data.isEmpty());
    const int writer = read.Data[0] - 'a';
    ASSERT_TRUE(writer >= 0 && writer < 4);
    ASSERT_EQ(read.Data, text(writer)) << "a torn file after " << reads << " reads";
  }
  for (std::thread &t : writers)
    t.join();
  EXPECT_EQ(Entries(dir.path()), QStringList{"joblist.ini"});
}

TEST(WholeFileTest, OnlyRegularFilesAreReadAndNoMoreThanTheCap) {
  QTemporaryDir dir;
  const auto path = [&](const char *AName) { return dir.path() + "/" + AName; };
  const QByteArray small = "[Options]\nAfter_Done=1\n";
  QFile regular(path("small.ini"));
  ASSERT_TRUE(regular.open(QIODevice::WriteOnly));
  regular.write(small);
  regular.close();
  ASSERT_EQ(mkfifo(QFile::encodeName(path("fifo.ini")).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link("/dev/zero", path("zero.ini")));
  ASSERT_TRUE(QFile::link(path("gone"), path("dangling.ini")));
  QDir().mkdir(path("folder.ini"));
  // A sparse file: large on paper, nothing on disk.
  QFile huge(path("huge.ini"));
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  ASSERT_TRUE(huge.resize(300 * 1024 * 1024));
  huge.close();

  const struct {
    QString File;
    qint64 Cap;
    TFileReadResult Result;
    const char *Error;
  } cases[] = {
      {path("small.ini"), 1024, TFileReadResult::frRead, ""},
      {path("small.ini"), small.size(), TFileReadResult::frRead, ""},
      {path("small.ini"), small.size() - 1, TFileReadResult::frTooLarge, "larger than 22 bytes"},
      {path("missing.ini"), 1024, TFileReadResult::frMissing, "No such file or directory"},
      {path("dangling.ini"), 1024, TFileReadResult::frMissing, "No such file or directory"},
      // A FIFO without a writer would block an ordinary open.
      {path("fifo.ini"), 1024, TFileReadResult::frNotRegular, "not a regular file"},
      {path("zero.ini"), 1024, TFileReadResult::frNotRegular, "not a regular file"},
      {path("folder.ini"), 1024, TFileReadResult::frNotRegular, "not a regular file"},
      {path("huge.ini"), KMaxJobListBytes, TFileReadResult::frTooLarge,
       "larger than 67108864 bytes"},
      // Claims no size at all: the bytes read count.
      {"/proc/self/status", 64, TFileReadResult::frTooLarge, "larger than 64 bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.File.toStdString() + " cap " + std::to_string(c.Cap));
    const TWholeFileRead read = ReadWholeFile(c.File, c.Cap);
    EXPECT_EQ(read.Result, c.Result);
    EXPECT_EQ(read.Error, c.Error);
    EXPECT_EQ(read.Data, c.Result == TFileReadResult::frRead ? small : QByteArray());
  }

  // The job list reader says what it refused and keeps the file.
  for (const char *name : {"fifo.ini", "zero.ini", "folder.ini", "huge.ini"}) {
    SCOPED_TRACE(name);
    const TJobListRead read = ReadJobListFile(path(name));
    EXPECT_TRUE(read.Found && read.Unread);
    EXPECT_TRUE(read.Jobs.empty());
    ASSERT_EQ(read.Problems.size(), 1u);
    EXPECT_NE(read.Problems[0].find(": not read"), std::string::npos) << read.Problems[0];
  }
}

class IniWriteFailureTest : public ::testing::Test {
protected:
  void SetUp() override {
    TIniFile::SetOnWriteFailure([this](const QString &AFileName, const QString &AError) {
      Told << AFileName + ": " + AError;
    });
  }
  void TearDown() override { TIniFile::SetOnWriteFailure(nullptr); }
  QTemporaryDir FDir;
  QString FName = FDir.path() + "/option.ini";
  TIniFile FIni{FName};
  QStringList Told;
};

TEST_F(IniWriteFailureTest, AFailedWriteKeepsTheFileIsToldOnceAndGoesWithTheNextWrite) {
  ASSERT_TRUE(FIni.WriteString("Options", "After_Done", "1"));
  const QByteArray before = Contents(FName);
  {
    TFileSizeLimit full(0);
    EXPECT_FALSE(FIni.WriteString("Options", "After_Done", "2"));
    EXPECT_FALSE(FIni.WriteString("Options", "Thread_Count", "4"));
  }
  EXPECT_EQ(Contents(FName), before);
  EXPECT_EQ(Told, QStringList{FName + ": " + QString::fromLocal8Bit(strerror(EFBIG))});
  // This process goes on with the values it set, also through another object on the file.
  EXPECT_EQ(TIniFile(FName).ReadString("options", "after_done", "Error"), "2");
  EXPECT_EQ(FIni.ReadString("Options", "Thread_Count", "Error"), "4");
  // Room again: the next write takes the kept values along.
  ASSERT_TRUE(FIni.WriteString("Skin", "SetSkin", "0"));
  EXPECT_EQ(Contents(FName), "[Options]\nAfter_Done=2\nThread_Count=4\n[Skin]\nSetSkin=0\n");
  // Failing again is told again.
  {
    TFileSizeLimit full(0);
    EXPECT_FALSE(FIni.WriteString("Skin", "SetSkin", "1"));
  }
  EXPECT_EQ(Told.size(), 2);
  ASSERT_TRUE(FIni.WriteString("Skin", "SetSkin", "1"));
}

TEST_F(IniWriteFailureTest, AFileThatIsNoSettingsFileIsNeitherReadNorReplaced) {
  // Larger than any settings file: not read, and not replaced by a file of one key.
  QFile huge(FName);
  ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
  huge.write("[Options]\nAfter_Done=1\n");
  huge.write(QByteArray(KMaxIniBytes, ';'));
  huge.close();
  EXPECT_EQ(FIni.ReadString("Options", "After_Done", "Error"), "Error");
  EXPECT_FALSE(FIni.WriteString("Options", "After_Done", "3"));
  EXPECT_EQ(QFileInfo(FName).size(), KMaxIniBytes + 23);
  EXPECT_EQ(Told, QStringList{FName + ": larger than 1048576 bytes"});
  // A FIFO: no wait for a writer, and it stays a FIFO.
  QFile::remove(FName);
  ASSERT_EQ(mkfifo(QFile::encodeName(FName).constData(), 0600), 0);
  const TIniFile fifo(FName);
  EXPECT_EQ(fifo.ReadString("Options", "After_Done", "Error"), "3"); // kept in this process
  EXPECT_FALSE(fifo.WriteString("Options", "After_Done", "0"));
  EXPECT_TRUE(S_ISFIFO(Mode(FName)));
}

} // namespace
