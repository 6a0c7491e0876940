// Outputs appear whole: written as "<name>.part", locked while written, named at the end
// without replacing anything (unless overwriting), and kept inside the output folder.
#include "transcode_test_util.h"

#include "ff_utils.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class WholeOutputsTest : public TranscodeTest {
protected:
  // A task converting the 3 s sample to AOutput (MPEG-4 video) under ARules.
  std::unique_ptr<TCustomFFmpeg> Task(const std::string &AOutput,
                                      const TCustomFFmpeg::TOutputFileRules &ARules = {},
                                      const std::string &AInput = {}) {
    auto task = NewTask();
    EXPECT_TRUE(task->OpenInputFile(AInput.empty() ? MediaPath("mpeg4_mp3_320x240.avi") : AInput))
        << task->FLastErrMsg;
    task->ParseOption("vcodec", "mpeg4");
    task->SetNextOutputRules(ARules);
    EXPECT_EQ(task->OpenOutputFile(AOutput, false), 1) << task->FLastErrMsg;
    return task;
  }
  // Runs it on the calling thread: its fatal message, or "" when it finished.
  static std::string Run(TCustomFFmpeg &ATask) {
    ATask.StartConvert(false, tpNormal);
    return ATask.Finished() ? std::string() : ATask.FatalMessage();
  }
  static std::string Text(const std::string &AFile) {
    std::ifstream in(AFile);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Files anywhere under AFolder, relative to it, sorted.
  static std::vector<std::string> Tree(const std::string &AFolder) {
    std::vector<std::string> names;
    for (const auto &e : fs::recursive_directory_iterator(AFolder))
      if (!e.is_directory() || e.is_symlink())
        names.push_back(e.path().lexically_relative(AFolder).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Whether another open of AFile could lock it now.
  static bool Lockable(const std::string &AFile) {
    const int fd = ::open(AFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
      return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return locked;
  }
};

TEST_F(WholeOutputsTest, WrittenAsItsLockedPartAndNamedAtTheEndWithoutReplacingAnything) {
  const std::string out = Out("taken.avi");
  auto task = Task(out);
  task->ReportInterval = 0;
  bool seen = false;
  task->OnProgress = [&](TCustomFFmpeg *, int, int AFrame, int, float, float, int64_t, int64_t,
                         int64_t) {
    if (seen || AFrame < 5)
      return;
    seen = true;
    // Half-way: nothing under the final name, the ".part" held by its writer.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_GT(fs::file_size(PartFileName(out)), 0u);
    EXPECT_FALSE(Lockable(PartFileName(out)));
    // Someone else takes the name meanwhile.
    std::ofstream(out) << "another file";
  };
  EXPECT_EQ(Run(*task), "");
  EXPECT_TRUE(seen);
  EXPECT_EQ(Text(out), "another file");
  EXPECT_EQ(task->OutputFileNow(), Out("taken_1.avi"));
  EXPECT_TRUE(DecodesCleanly(Out("taken_1.avi")));
  EXPECT_GT(ProbeDuration(Out("taken_1.avi")), 2.5);
  EXPECT_EQ(Tree(FDir.string()), (std::vector<std::string>{"taken.avi", "taken_1.avi"}));
  EXPECT_TRUE(Logged(llWarning, out + " was taken meanwhile: the output is " + Out("taken_1.avi")));
}

TEST_F(WholeOutputsTest, OverwritingReplacesAFileOfTheNameButNeverTheInput) {
  struct TCase {
    const char *Name;
    bool Overwrite;
    bool IsInput; // the file under the output's name is the task's input
    const char *Written;
  };
  const TCase cases[] = {
      {"kept", false, false, "kept_1.avi"},
      {"replaced", true, false, "replaced.avi"},
      {"input", true, true, "input_1.avi"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Out(std::string(c.Name) + ".avi");
    if (c.IsInput)
      fs::copy_file(MediaPath("mpeg4_mp3_320x240.avi"), out);
    else
      std::ofstream(out) << "there before";
    const auto before = fs::file_size(out);
    auto task = Task(out, {false, false, c.Overwrite, ""}, c.IsInput ? out : std::string());
    EXPECT_EQ(Run(*task), "");
    EXPECT_EQ(task->OutputFileNow(), Out(c.Written));
    EXPECT_TRUE(DecodesCleanly(Out(c.Written)));
    EXPECT_FALSE(fs::exists(PartFileName(Out(c.Written))));
    if (Out(c.Written) != out) {
      EXPECT_EQ(fs::file_size(out), before) << "untouched";
    }
  }
}

TEST_F(WholeOutputsTest, ALeftoverPartIsTakenOverUnlessItsWriterIsAlive) {
  // A stale leftover of an earlier run of the same job: written again, and the job keeps its
  // name.
  std::ofstream(Out("stale.avi.part")) << "cut short";
  auto stale = Task(Out("stale.avi"));
  EXPECT_EQ(Run(*stale), "");
  EXPECT_EQ(stale->OutputFileNow(), Out("stale.avi"));
  EXPECT_TRUE(DecodesCleanly(Out("stale.avi")));
  EXPECT_TRUE(
      Logged(llWarning, Out("stale.avi.part") + ": left by a run that ended early; written again"));

  // One that a live writer holds, and one that is a link, are left alone: the next free name.
  std::ofstream(Out("live.avi.part")) << "being written";
  const int holder = ::open(Out("live.avi.part").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  std::ofstream(Out("target.txt")) << "not an output";
  fs::create_symlink(Out("target.txt"), Out("link.avi.part"));
  for (const char *name : {"live", "link"}) {
    SCOPED_TRACE(name);
    auto task = Task(Out(std::string(name) + ".avi"));
    EXPECT_EQ(Run(*task), "");
    EXPECT_EQ(task->OutputFileNow(), Out(std::string(name) + "_1.avi"));
    EXPECT_TRUE(DecodesCleanly(task->OutputFileNow()));
    EXPECT_TRUE(Logged(llWarning, Out(std::string(name) + ".avi.part") +
                                      " is being written by another conversion: the output is " +
                                      task->OutputFileNow()));
  }
  ::close(holder);
  EXPECT_EQ(Text(Out("live.avi.part")), "being written");
  EXPECT_EQ(Text(Out("target.txt")), "not an output");
  EXPECT_TRUE(fs::is_symlink(Out("link.avi.part")));
}

TEST_F(WholeOutputsTest, AStoppedRunKeepsItsPartAndAFailedOneLeavesNothing) {
  // Stopped half-way: closed playable under its ".part" name.
  const std::string stopped = Out("stopped.avi");
  auto task = Task(stopped);
  task->ReportInterval = 0;
  task->OnProgress = [](TCustomFFmpeg *ASender, int, int AFrame, int, float, float, int64_t,
                        int64_t, int64_t) {
    if (AFrame >= 10)
      ASender->Stop(false);
  };
  EXPECT_EQ(Run(*task), "");
  EXPECT_FALSE(task->Finished());
  EXPECT_FALSE(task->FatalException());
  EXPECT_EQ(task->OutputFileNow(), PartFileName(stopped));
  EXPECT_FALSE(fs::exists(stopped));
  EXPECT_TRUE(DecodesCleanly(PartFileName(stopped)));
  EXPECT_TRUE(Lockable(PartFileName(stopped))) << "its writer has let it go";

  // Failed after the header was written: nothing left, under either name.
  const std::string damaged = Out("damaged.mkv");
  CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=64x48:rate=5:duration=1 "
                "-c:v png -bsf:v noise=amount=1 " +
                ShellQuote(damaged));
  const std::string failed = Out("failed.avi");
  auto failing = Task(failed, {}, damaged);
  failing->ParseOption("xerror", "");
  failing->SetVerbose(0);
  EXPECT_EQ(Run(*failing), "Error while decoding stream #0.0 (Video)");
  EXPECT_EQ(failing->OutputFileNow(), "");
  EXPECT_EQ(Tree(FDir.string()), (std::vector<std::string>{"damaged.mkv", "stopped.avi.part"}));
}

TEST_F(WholeOutputsTest, SubfoldersAreMadeAndEnteredWithoutLeavingTheOutputFolder) {
  const std::string root = Out("root");
  const std::string outside = Out("outside");
  fs::create_directories(root + "/real");
  fs::create_directories(outside);
  fs::create_directory_symlink("real", root + "/inside"); // stays inside: followed
  fs::create_directory_symlink(outside, root + "/away");
  struct TCase {
    std::string Output;
    std::string Failure; // "" when it converts
  };
  const std::string leaves = ": the output folder holds a link to outside it";
  const TCase cases[] = {
      {root + "/made/deeper/a.avi", ""},
      {root + "/inside/b.avi", ""},
      {root + "/away/c.avi", root + "/away" + leaves},
      {root + "/away/sub/d.avi", root + "/away" + leaves},
      {root + "/made/../../outside/e.avi", root + "/made/../.." + leaves},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    auto task = Task(c.Output, {true, false, false, root});
    EXPECT_EQ(Run(*task), c.Failure);
  }
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(Tree(root),
            (std::vector<std::string>{"away", "inside", "made/deeper/a.avi", "real/b.avi"}));
  EXPECT_TRUE(DecodesCleanly(root + "/real/b.avi"));
}

} // namespace
