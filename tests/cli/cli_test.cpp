// lingchuan-cli from the outside: its listing, help, information, usage errors and exit
// statuses, output names, bad inputs, failures, progress, and stopping with a signal.
#include "cli/cli_test_util.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string Sample = MediaPath("profile_160x120.mp4");

// A byte-for-byte copy, so that a test can tell whether a file was touched.
std::string FileBytes(const fs::path &AFile) {
  // Opened in binary so that the comparison sees the exact bytes; a file that cannot be opened
  // reads as an empty string rather than throwing.
  std::ifstream in(AFile, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The listing goes to standard output only, one tab-separated line per profile, and each line must
// end with a "(*.ext)" pattern.
TEST(CliTest, ListHasEveryProfileInCatalogOrder) {
  const TCliResult r = RunCli({"--list"});
  ASSERT_EQ(r.Status, 0);
  EXPECT_EQ(r.Err, "");
  const std::vector<std::string> lines = Lines(r.Out);
  // The 123 profiles of the eleven device and format categories, then the efficient codecs.
  ASSERT_EQ(lines.size(), 123u + 8u);
  // Index 122 is the last of the first 123 lines and index 123 is the first of the eight efficient
  // codecs, so these four checks pin both ends of both blocks.
  EXPECT_EQ(lines.front(), "0.0\tAndroid视频\tAndroid手机AVI视频(*.avi)");
  EXPECT_EQ(lines[122], "10.6\tSWF视频\tFLV在线网络音频格式(*.flv)");
  EXPECT_EQ(lines[123], "11.0\t高效视频\tH.265/HEVC手机平板MP4视频(*.mp4)");
  EXPECT_EQ(lines.back(), "11.7\t高效视频\tOpus音频(*.opus)");
  // Positions count from 0 in each category, and the categories follow one another.
  const std::regex form(R"(^(\d+)\.(\d+)\t([^\t]+)\t.+\(\*\.\w+\)$)");
  const int sizes[] = {12, 15, 13, 16, 8, 11, 15, 14, 5, 7, 7, 8};
  // Runs across all categories, so after the loops it reaches 131 and every line has been matched.
  size_t at = 0;
  for (int c = 0; c < 12; ++c)
    for (int p = 0; p < sizes[c]; ++p, ++at) {
      std::smatch m;
      // ASSERT rather than EXPECT, so that a line that fails to match stops the test before the
      // empty match groups are compared.
      ASSERT_TRUE(std::regex_match(lines[at], m, form)) << lines[at];
      EXPECT_EQ(m[1], std::to_string(c));
      EXPECT_EQ(m[2], std::to_string(p));
    }
}

TEST(CliTest, HelpNamesEveryOption) {
  const TCliResult r = RunCli({"--help"});
  ASSERT_EQ(r.Status, 0);
  EXPECT_NE(r.Out.find("Usage:"), std::string::npos);
  for (const char *option : {"--list",
                             "-p",
                             "--info",
                             "-o",
                             "--resolution",
                             "--video-bitrate",
                             "--audio-bitrate",
                             "--aspect",
                             "--frame-rate",
                             "--sample-rate",
                             "-j",
                             "--priority",
                             "idle",
                             "lowest",
                             "lower",
                             "normal",
                             "--overwrite",
                             "-x NAME=VALUE",
                             "--verbose",
                             "--files-from",
                             "--recursive",
                             "--keep-dates",
                             "--json",
                             "\\udcXX",
                             "130"})
    EXPECT_NE(r.Out.find(option), std::string::npos) << option;
  // Without arguments the same page goes to the error output, as a usage error.
  const TCliResult bare = RunCli({});
  // Status 2 marks a usage error, and the whole help page must appear on standard error unchanged.
  EXPECT_EQ(bare.Status, 2);
  EXPECT_EQ(bare.Out, "");
  EXPECT_EQ(bare.Err, r.Out);
}

// Every case runs with the test folder as its working directory, so any output it wrongly creates
// would show up in the final folder check.
TEST(CliTest, UsageErrorsExitWithTwoAndOneLineBeforeAnythingIsWritten) {
  const fs::path folder = TestFolder("usage");
  const std::string out = (folder / "out").string();
  const std::string aFile = (folder / "plain.txt").string();
  // A regular file, so that passing it to -o reaches the "is not a folder" case.
  std::ofstream(aFile) << "x";
  const struct {
    std::vector<std::string> Args;
    const char *Says;
  } cases[] = {
      {{"-p", "12.0", Sample}, "unknown profile '12.0'"},
      {{"-p", "0.12", Sample}, "unknown profile '0.12'"},
      {{"-p", "zero", Sample}, "unknown profile 'zero'"},
      {{"-p", "0.0"}, "no files to convert"},
      {{Sample}, "no profile given"},
      {{"-p", "0.1", "--resolution", "640x480", Sample},
       "--resolution: '640x480' is not in the list of Android手机MPEG-4视频(*.mp4); its items are: "
       "保持原分辨率, 128*96,"},
      {{"-p", "0.1", "--video-bitrate", "768", Sample}, "'768' is not in the list"},
      {{"-p", "2.0", "--frame-rate", "25.00", Sample}, "its items are: 无视频"},
      {{"-p", "1.9", "--sample-rate", "44100", Sample}, "its items are: 8000"},
      {{"-p", "0.0", "-j", "0", Sample}, "-j takes a number from 1 to 64, not '0'"},
      {{"-p", "0.0", "-j", "two", Sample}, "-j takes a number"},
      {{"-p", "0.0", "--priority", "high", Sample}, "idle, lowest, lower or normal"},
      {{"-p", "0.0", "-x", "novalue", Sample}, "-x takes NAME=VALUE"},
      {{"-p", "0.0", "--bogus", Sample}, "unknown option '--bogus'"},
      {{"-p", "0.0", "-o"}, "option -o needs a value"},
      {{"--list", "-p", "0.0", Sample}, "cannot be combined"},
      {{"--list", Sample}, "--list takes no files"},
      {{"--list", "-o", out}, "option -o is used with -p only"},
      {{"--info", Sample, Sample}, "--info takes one file"},
      {{"--overwrite=yes", "-p", "0.0", Sample}, "--overwrite takes no value"},
      {{"-p", "0.0", "-o", aFile, Sample}, "is not a folder"},
  };
  // Each case must fail with status 2, nothing on standard output and exactly one error line
  // containing the expected words.
  for (const auto &c : cases) {
    std::string args;
    for (const std::string &a : c.Args)
      args += a + " ";
    // Labels each failure with the case's arguments joined by spaces.
    SCOPED_TRACE(args);
    const TCliResult r = RunCli(c.Args, folder.string());
    EXPECT_EQ(r.Status, 2);
    EXPECT_EQ(r.Out, "");
    EXPECT_EQ(Lines(r.Err).size(), 1u) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
  // Only the file made above remains: no run, including "--list -o out", created "out" or any
  // converted file.
  EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"plain.txt"});
}

// A folder that exists but refuses writes is a usage error, while a missing folder is created
// together with its parents.
TEST(CliTest, AnOutputFolderThatCannotBeWrittenIsAUsageError) {
  const fs::path folder = TestFolder("unwritable");
  // Root writes through permission bits; a folder of a virtual file system refuses everybody.
  std::string target = "/proc";
  // Mode 0555 stops only non-root users, so root gets /proc instead.
  if (geteuid() != 0) {
    fs::create_directories(folder / "locked");
    // Read and enter for everyone, write for no one.
    chmod((folder / "locked").c_str(), 0555);
    target = (folder / "locked").string();
  }
  const TCliResult r = RunCli({"-p", "0.0", "-o", target, Sample});
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(Lines(r.Err).size(), 1u) << r.Err;
  EXPECT_NE(r.Err.find("cannot write into the output folder " + target), std::string::npos)
      << r.Err;
  // A missing folder is made, as the window makes it.
  const TCliResult made = RunCli({"-p", "2.2", "-o", (folder / "new" / "deeper").string(), Sample});
  // Profile 2.2 writes a .wav, and both "new" and "deeper" are made before it is written.
  EXPECT_EQ(made.Status, 0) << made.Err;
  EXPECT_EQ(FolderFiles(folder / "new" / "deeper"),
            std::vector<std::string>{"profile_160x120.wav"});
}

TEST(CliTest, InfoPrintsTheProbersText) {
  const TCliResult r = RunCli({"--info", Sample});
  ASSERT_EQ(r.Status, 0) << r.Err;
  // rfind at position 0 checks for a prefix: the text must begin with the file name line.
  EXPECT_EQ(r.Out.rfind("File Name: " + Sample + "\n", 0), 0u) << r.Out;
  EXPECT_NE(r.Out.find("Duration: 00:00:02"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Video: h264"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("Audio: aac"), std::string::npos) << r.Out;
  // No carriage returns appear, so the text has no in-place redraws.
  EXPECT_EQ(r.Out.find('\r'), std::string::npos);
  // A missing file, a file that is not media, and a folder each fail with status 1, not the usage
  // status 2, and the single error line names the path.
  for (const std::string &bad :
       {MediaPath("missing.mp4"), MediaPath("text.mp4"), std::string(LC_TEST_MEDIA_DIR)}) {
    SCOPED_TRACE(bad);
    const TCliResult e = RunCli({"--info", bad});
    EXPECT_EQ(e.Status, 1);
    EXPECT_EQ(e.Out, "");
    EXPECT_EQ(Lines(e.Err).size(), 1u) << e.Err;
    EXPECT_NE(e.Err.find(bad), std::string::npos) << e.Err;
  }
}

// Three unusable inputs do not stop the fourth: status 1 reports that at least one failed.
TEST(CliTest, BadInputsFailOneByOneAndTheOthersConvert) {
  const fs::path folder = TestFolder("bad-inputs");
  const TCliResult r = RunCli({"-p", "1.0", "-o", folder.string(), MediaPath("missing.avi"),
                               MediaPath("text.mp4"), MediaPath("empty.mp4"), Sample});
  EXPECT_EQ(r.Status, 1);
  // One line per file; what the libraries said about it follows indented.
  std::vector<std::string> errors;
  // Only lines with the program prefix count as errors; every other line on standard error must be
  // an indented "  [" library message.
  for (const std::string &line : Lines(r.Err)) {
    if (line.rfind("lingchuan-cli: ", 0) == 0)
      errors.push_back(line);
    else
      EXPECT_EQ(line.rfind("  [", 0), 0u) << line;
  }
  // Three errors for four inputs: missing, text and empty.
  ASSERT_EQ(errors.size(), 3u) << r.Err;
  EXPECT_EQ(errors[0],
            "lingchuan-cli: " + MediaPath("missing.avi") + ": No such file or directory");
  EXPECT_EQ(errors[1].rfind("lingchuan-cli: " + MediaPath("text.mp4") + ": ", 0), 0u);
  EXPECT_EQ(errors[2].rfind("lingchuan-cli: " + MediaPath("empty.mp4") + ": ", 0), 0u);
  EXPECT_NE(r.Out.find("converted: " + Sample + " -> " + (folder / "profile_160x120.avi").string()),
            std::string::npos)
      << r.Out;
  EXPECT_NE(r.Out.find("Done: 1 converted, 3 failed."), std::string::npos) << r.Out;
  // The failed inputs leave no output behind, only the converted one.
  EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{"profile_160x120.avi"});
}

// Each case ends with an empty folder, including the rm case where the muxer gives up after the
// header has been written.
TEST(CliTest, ValuesTheEncoderRefusesFailWithItsMessageAndLeaveNoFile) {
  const fs::path folder = TestFolder("refused");
  const struct {
    std::vector<std::string> Choice;
    const char *Says;
  } cases[] = {
      {{"-p", "1.7", "--audio-bitrate", "16 kbps"}, "[mp2] bitrate 16 is not allowed in mp2"},
      {{"-p", "0.8", "--audio-bitrate", "16 kbps"}, "[wmav2] bitrate too low: got 16000"},
      // Refused by the muxer in the middle of the run, after the header was written.
      {{"-p", "1.14", "--resolution", "2560*1600", "--video-bitrate", "2000 kbps"},
       "[rm] Muxing packets larger than 64 kB"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Says);
    std::vector<std::string> args = c.Choice;
    // Every case converts the sample into the same folder, which therefore has to be empty again
    // after each run.
    args.insert(args.end(), {"-o", folder.string(), Sample});
    const TCliResult r = RunCli(args);
    EXPECT_EQ(r.Status, 1);
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    EXPECT_NE(r.Out.find("Done: 0 converted, 1 failed."), std::string::npos) << r.Out;
    EXPECT_EQ(FolderFiles(folder), std::vector<std::string>{});
  }
}

// A chosen size the codec rejects is replaced: 640x353 becomes 640x352 for libx264, and 320x240
// becomes 352x288 for h263, both by the probed size and in the log.
TEST(CliTest, SizesTheEncoderCannotTakeBecomeTheNearestItTakesAndTheLogSaysSo) {
  const fs::path folder = TestFolder("fitted");
  const struct {
    const char *Profile, *Size, *Extension;
    int Width, Height;
    const char *Says;
  } cases[] = {
      {"3.0", "640*353", ".avi", 640, 352,
       "Frame size 640x353 is not taken by libx264: using 640x352"},
      {"3.9", "320*240", ".3gp", 352, 288,
       "Frame size 320x240 is not taken by h263: using 352x288"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Size);
    const TCliResult r =
        RunCli({"-p", c.Profile, "--resolution", c.Size, "-v", "-o", folder.string(), Sample});
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
    const TProbedFile f =
        ProbeFile((folder / (std::string("profile_160x120") + c.Extension)).string());
    ASSERT_NE(f.First("video"), nullptr);
    EXPECT_EQ(f.First("video")->Width, c.Width);
    EXPECT_EQ(f.First("video")->Height, c.Height);
    // Removed so that each case starts with an empty folder.
    fs::remove(folder / (std::string("profile_160x120") + c.Extension));
  }
}

// Profile 1.7 given 11025 Hz ends at 16000 Hz in the .mpg, and the encoder's own log line says so.
TEST(CliTest, ARateTheEncoderDoesNotListTakesTheNearestAndTheLogSaysSo) {
  const fs::path folder = TestFolder("nearest");
  const TCliResult r =
      RunCli({"-p", "1.7", "--sample-rate", "11025", "-v", "-o", folder.string(), Sample});
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Err.find("Requested sampling rate unsupported using closest supported (16000)"),
            std::string::npos)
      << r.Err;
  const TProbedFile f = ProbeFile((folder / "profile_160x120.mpg").string());
  ASSERT_NE(f.First("audio"), nullptr);
  EXPECT_EQ(f.First("audio")->SampleRate, 16000);
}

// The tests below run without -o and use the folder as the working directory, so the outputs land
// beside clip.mp4.
TEST(CliTest, OutputNamesNeverOverwriteInputsOrEachOther) {
  const fs::path folder = TestFolder("names");
  const fs::path other = folder / "other";
  fs::create_directories(other);
  // Three inputs share the stem "clip": two clip.mp4 files in different folders and a clip.mkv.
  fs::copy_file(Sample, folder / "clip.mp4");
  fs::copy_file(Sample, other / "clip.mp4");
  fs::copy_file(Sample, folder / "clip.mkv");
  // Kept to prove later that clip.mp4 was never written over.
  const std::string input = FileBytes(folder / "clip.mp4");

  // The same name twice in one run, then again: numbered names.
  TCliResult r = RunCli({"-p", "0.0", "clip.mp4", "other/clip.mp4"}, folder.string());
  ASSERT_EQ(r.Status, 0) << r.Err;
  r = RunCli({"-p", "0.0", "clip.mp4"}, folder.string());
  // The first run produced clip.avi and clip_1.avi, so this one must take clip_2.avi.
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("converted: clip.mp4 -> clip_2.avi"), std::string::npos) << r.Out;
  // Overwriting replaces the first one only.
  r = RunCli({"-p", "0.0", "--overwrite", "clip.mp4"}, folder.string());
  // The listing still has three .avi files, so --overwrite reused clip.avi rather than adding a
  // new number.
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"clip.avi", "clip.mkv", "clip.mp4",
                                                           "clip_1.avi", "clip_2.avi", "other"}));

  // An MP4 profile into the inputs' own folder, overwriting: neither input is written over,
  // the one that would get the other input's name included.
  r = RunCli({"-p", "1.1", "--overwrite", "clip.mkv", "clip.mp4"}, folder.string());
  ASSERT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("converted: clip.mkv -> clip_1.mp4"), std::string::npos) << r.Out;
  EXPECT_NE(r.Out.find("converted: clip.mp4 -> clip_2.mp4"), std::string::npos) << r.Out;
  EXPECT_EQ(FileBytes(folder / "clip.mp4"), input);
  // The mpeg4 stream shows that clip_2.mp4 was written by profile 1.1 and is not a copy of the
  // input.
  EXPECT_EQ(ProbeFile((folder / "clip_2.mp4").string()).First("video")->Codec, "mpeg4");
}

TEST(CliTest, MoreFilesThanTheSoftDescriptorLimitAllConvert) {
  // Each file's task holds its input and output open until it has run.
  const fs::path folder = TestFolder("many");
  std::string inputs;
  // Forty links to the sample, with distinct names so that no output name is numbered.
  for (int i = 0; i < 40; ++i) {
    const fs::path link = folder / ("in" + std::to_string(i) + ".mp4");
    fs::create_symlink(Sample, link);
    inputs += " " + link.string();
  }
  // A soft limit of 48 descriptors: if all 40 tasks held an input and an output at once they would
  // need 80, so the run only passes if files are opened when a task runs; exec makes the program's
  // status the child's status.
  TChild child("sh", {"-c", std::string("ulimit -Sn 48 && exec ") + LC_CLI_PATH +
                                " -p 2.2 -j 2 -o " + (folder / "out").string() + inputs});
  EXPECT_EQ(child.Wait(), 0) << child.Err();
  EXPECT_NE(child.Out().find("Done: 40 converted, 0 failed."), std::string::npos) << child.Out();
  EXPECT_EQ(FolderFiles(folder / "out").size(), 40u);
}

TEST(CliTest, ChoicesAndExtraOptionsReachTheOutput) {
  const fs::path folder = TestFolder("choices");
  // Every choice together with -x t=1, two jobs and idle priority, checked against the probed
  // output below.
  const TCliResult r = RunCli({"-p", "0.0", "-o", folder.string(), "--resolution", "320*240",
                               "--frame-rate", "25.00", "--sample-rate", "22050", "-x", "t=1", "-j",
                               "2", "--priority", "idle", Sample});
  ASSERT_EQ(r.Status, 0) << r.Err;
  const TProbedFile f = ProbeFile((folder / "profile_160x120.avi").string());
  ASSERT_NE(f.First("video"), nullptr);
  EXPECT_EQ(f.First("video")->Width, 320);
  EXPECT_EQ(f.First("video")->Height, 240);
  ASSERT_NE(f.First("audio"), nullptr);
  EXPECT_EQ(f.First("audio")->SampleRate, 22050);
  // "t" is the recording time: one second of the two.
  EXPECT_NEAR(f.Duration, 1.0, 0.15);
}

TEST(CliTest, ProgressLinesAtMostOncePerFileAndSecond) {
  const fs::path folder = TestFolder("progress");
  const auto start = std::chrono::steady_clock::now();
  // Large pictures: a few seconds of work, so that every file reports several times.
  const TCliResult r = RunCli({"-p", "1.0", "-j", "2", "--resolution", "1280*720", "-o",
                               folder.string(), LongInput(), LongInput(), Sample});
  // Wall time of the whole run sets the limit on how many reports each file may make.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.Status, 0) << r.Err;
  std::map<std::string, int> perFile;
  // A progress line has ": " followed later by '%' and does not start with "converted"; its key is
  // the text before the colon, such as "#1 long_320x240.mp4", so the two copies of the same input
  // count apart.
  for (const std::string &line : Lines(r.Out)) {
    // "#1 long_320x240.mp4: 45%, 310 fps, 00:00:09, 1.21 MB"
    const size_t colon = line.find(": ");
    if (colon != std::string::npos && line.find('%', colon) != std::string::npos &&
        line.rfind("converted", 0) != 0)
      ++perFile[line.substr(0, colon)];
  }
  EXPECT_GE(perFile.size(), 2u) << r.Out; // the short file may end before its first report
  for (const auto &[file, count] : perFile)
    EXPECT_LE(count, static_cast<int>(seconds) + 1) << file;
  // Unlike the terminal test below, this captured output carries no escape sequences.
  EXPECT_EQ(r.Out.find('\x1b'), std::string::npos);
  EXPECT_NE(r.Out.find("Done: 3 converted, 0 failed."), std::string::npos) << r.Out;
}

TEST(CliTest, TerminalShowsABarPerRunningFile) {
  const fs::path folder = TestFolder("terminal");
  // Made in the parent so that the child does nothing between fork and exec.
  const std::string input = LongInput(); // made before the fork
  int master = -1;
  // A 100-column, 30-row terminal, set on the pty before the program starts.
  winsize size{};
  size.ws_col = 100;
  size.ws_row = 30;
  // The child gets the pty as its terminal, and everything it writes comes back through master.
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(LC_CLI_PATH, LC_CLI_PATH, "-p", "1.0", "-j", "2", "-o", folder.c_str(), input.c_str(),
          input.c_str(), static_cast<char *>(nullptr));
    // Reached only if execl fails; _exit leaves without running the parent's exit handlers or test
    // cleanup.
    _exit(127);
  }
  std::string screen;
  char buf[4096];
  for (;;) {
    // Reads until the child's side is gone, when read returns zero or an error.
    const ssize_t n = read(master, buf, sizeof(buf));
    if (n <= 0)
      break; // the program has ended and closed the terminal
    screen.append(buf, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  // Reaps the child so its exit status can be checked.
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << screen;
  // Two bars redrawn in place: cursor up two lines and clear, then each bar.
  EXPECT_NE(screen.find("\x1b[2A"), std::string::npos);
  // A bar is the task number, the file name, a bracket of '#' followed by '-', then a percentage.
  const std::regex bar(R"(#[12] long_320x240\.mp4 +\[#+-*\] +\d+%)");
  EXPECT_TRUE(std::regex_search(screen, bar)) << screen;
  EXPECT_NE(screen.find("Done: 2 converted, 0 failed."), std::string::npos);
}

TEST(CliTest, SignalStopsEveryTaskAndClosesTheRunningFiles) {
  const struct {
    int Signal;
    int Status;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Signal);
    const fs::path folder = TestFolder("signal-" + std::to_string(c.Signal));
    // Two inputs named a.mp4 in different folders; with -j 1 the second waits until the first has
    // finished.
    fs::create_directories(folder / "b");
    fs::copy_file(LongInput(), folder / "a.mp4");
    fs::copy_file(LongInput(), folder / "b" / "a.mp4");
    // A large picture, so that the first file is still converting when the signal comes.
    TChild child(LC_CLI_PATH,
                 {"-p", "1.0", "-j", "1", "--resolution", "1920*1080", "a.mp4", "b/a.mp4"},
                 folder.string());
    ASSERT_TRUE(child.Started());
    // Stopped once the first file has made progress.
    ASSERT_TRUE(child.ReadUntil(
        [](const std::string &AOut) { return AOut.find("#1 a.mp4: ") != std::string::npos; }, 60s))
        << child.Out() << child.Err();
    kill(child.Pid(), c.Signal);
    // Waits up to 60 s for the exit, whose status must match the signal.
    EXPECT_EQ(child.Wait(60s), c.Status) << child.Err();
    EXPECT_NE(child.Out().find("stopped: a.mp4 -> a.avi.part (closed where it stopped, playable)"),
              std::string::npos)
        << child.Out();
    EXPECT_NE(child.Out().find("Stopped: 0 converted, 0 failed, 1 stopped, 1 not converted."),
              std::string::npos)
        << child.Out();
    // The file that ran has its end written and plays up to where it stopped, under its
    // ".part" name, as it is not the whole file (kept in the form the next run continues, not
    // yet the profile's); the one that never started left nothing.
    EXPECT_EQ(FolderFiles(folder), (std::vector<std::string>{"a.avi.part", "a.mp4", "b"}));
    const TProbedFile f = ProbeFile((folder / "a.avi.part").string());
    // Some content was written, but less than a run to the end would give.
    EXPECT_GT(f.Duration, 0.1);
    EXPECT_LT(f.Duration, 19.0);
    // ffmpeg decodes the part file into the null muxer and logs errors only, so empty output means
    // it decodes cleanly to the point where it stopped.
    const std::string errors = ToolOutput(
        {"sh", "-c",
         "ffmpeg -nostdin -v error -i " + (folder / "a.avi.part").string() + " -f null - 2>&1"});
    EXPECT_EQ(errors, "");
  }
}

} // namespace
