// The job builder: the records and output path of an added file and of a row at start.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <tuple>
#include <unistd.h>

#include "catalog_printers.h"
#include "ff_error.h"
#include "job_builder.h"
#include "option_assembly.h"

namespace fs = std::filesystem;

namespace {

using C = TJobColumn;

// A fresh output folder, removed afterwards.
class TOutFolder {
public:
  TOutFolder()
      : FPath(fs::temp_directory_path() /
              ("lc_jobs_" + std::to_string(::getpid()) + "_" + std::to_string(Counter()++))) {
    fs::remove_all(FPath);
    fs::create_directories(FPath);
  }
  ~TOutFolder() {
    std::error_code Ec;
    fs::remove_all(FPath, Ec);
  }
  std::string Path() const { return FPath.string(); }
  void Touch(const std::string &AName) const {
    fs::create_directories((FPath / AName).parent_path());
    std::ofstream(FPath / AName) << "x";
  }

private:
  static int &Counter() {
    static int N = 0;
    return N;
  }
  fs::path FPath;
};

// Every field of the output record that a job sets.
auto Fields(const TOutputOptions &R) {
  return std::tie(R.FileName, R.FileExt, R.FileFormat, R.AudioCodec, R.AudioVolume, R.AudioChannels,
                  R.AudioSampleRate, R.AudioBitrate, R.VideoCodec, R.VideoPreset, R.DisableVideo,
                  R.FrameRate, R.FrameSize, R.FrameAspectRatio, R.VideoBitrate, R.VideoTag,
                  R.VideoFilters, R.ExtOptions, R.TargetType, R.NormType, R.MakeFolders,
                  R.KeepFileDate, R.TimeStart, R.TimeLength);
}

TEST(JobBuilder, AnAddedFileGetsTheRecordsOfItsProfileAndChoicesAndItsRowGivesThemBack) {
  const struct {
    int Category, Profile;
    bool KeepDates;
  } Cases[] = {{0, 0, false}, {1, 11, true}, {2, 0, false}, {11, 1, true}};
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.Category) + "." + std::to_string(Case.Profile));
    const TProfile &P = *FindProfile(Case.Category, Case.Profile);
    const TChoiceSelection S = DefaultSelection(P);
    TJobTarget Target;
    Target.OutputFolder = "/nonexistent-out";
    Target.KeepFileDate = Case.KeepDates;
    const TBuiltJob Job = BuildJob("/in/clip.rmvb", P, S, Target);

    // The steps each caller used to take in turn.
    TWorkingParameters Params;
    Params.Video_AddFileName = "/in/clip.rmvb";
    ApplyProfile(Params, P, "/nonexistent-out", false);
    ConfirmChoices(Params, P, S);
    TOutputOptions Output;
    InitOutputOptions(Output);
    OutputRecordFromParameters(Output, Params);
    Output.FileName = Params.Video_OutPutFileName;
    Output.MakeFolders = true;
    Output.KeepFileDate = Case.KeepDates;
    EXPECT_EQ(Job.Params, Params);
    EXPECT_EQ(Fields(Job.Output), Fields(Output));
    EXPECT_EQ(Job.Input.FileName, "/in/clip.rmvb");
    EXPECT_EQ(Job.Input.TimeStart, TInputOptions().TimeStart);
    EXPECT_EQ(Job.Input.ExtOptions, "");
    EXPECT_EQ(Job.OutputPath, Params.Video_OutPutFileName);
    EXPECT_EQ(Job.OutputName, "clip" + ProfileOutputExt(P));

    // At start the row rebuilds the record its add made (the add leaves FileExt empty).
    const TJobRow Row = NewJobRow(Job, 2, Case.Category, Case.Profile, S);
    EXPECT_EQ(Row[C::jcTaskNumber], "3");
    EXPECT_EQ(Row[C::jcInputFile], "/in/clip.rmvb");
    EXPECT_EQ(Row[C::jcOutputFile], Job.OutputName);
    const TBuiltJob Started = BuildRowJob(Row, Target);
    EXPECT_EQ(Fields(Started.Output), Fields(Job.Output));
    EXPECT_EQ(Started.Input.FileName, "/in/clip.rmvb");
    EXPECT_EQ(Started.OutputPath, Job.OutputPath);
  }
}

TEST(JobBuilder, OutputsKeepClearOfFilesTheInputAndReservedNames) {
  TOutFolder Out;
  const TProfile &Avi = *FindProfile(0, 0);
  const TChoiceSelection S = DefaultSelection(Avi);
  std::set<std::string> Reserved;
  TJobTarget Target;
  Target.OutputFolder = Out.Path();
  Target.Reserved = [&](const std::string &APath) { return Reserved.count(APath) > 0; };
  const auto Output = [&](const std::string &AInput) {
    return BuildJob(AInput, Avi, S, Target).OutputPath;
  };

  EXPECT_EQ(Output("/in/clip.mkv"), Out.Path() + "/clip.avi");
  Reserved.insert(Out.Path() + "/clip.avi");
  EXPECT_EQ(Output("/in/clip.mkv"), Out.Path() + "/clip_1.avi");
  Out.Touch("clip_1.avi");
  EXPECT_EQ(Output("/in/clip.mkv"), Out.Path() + "/clip_2.avi");
  // Overwriting takes the file that is there, never a name another job was promised...
  Target.Overwrite = true;
  EXPECT_EQ(Output("/in/clip.mkv"), Out.Path() + "/clip_1.avi");
  // ...nor the input itself.
  Out.Touch("self.avi");
  EXPECT_EQ(Output(Out.Path() + "/self.avi"), Out.Path() + "/self_1.avi");

  // A row at start: its own name when free, else the next free one, named under the folder.
  TJobRow Row;
  Row[C::jcInputFile] = "/in/clip.mkv";
  Row[C::jcOutputFile] = "sub/clip.avi";
  Target.Overwrite = false;
  EXPECT_EQ(RowOutputPath(Row, Out.Path()), Out.Path() + "/sub/clip.avi");
  TRowOutput Free = FreeRowOutput(Row, Target);
  EXPECT_EQ(Free.Path, Out.Path() + "/sub/clip.avi");
  EXPECT_EQ(Free.Name, "sub/clip.avi");
  Out.Touch("sub/clip.avi");
  Reserved.insert(Out.Path() + "/sub/clip_1.avi");
  Free = FreeRowOutput(Row, Target);
  EXPECT_EQ(Free.Path, Out.Path() + "/sub/clip_2.avi");
  EXPECT_EQ(Free.Name, "sub/clip_2.avi");
}

TEST(JobBuilder, AFileOfAnAddedSubfolderKeepsItsSubfolderUnderTheOutputFolder) {
  TOutFolder Out;
  const TProfile &Mp3 = *FindProfile(2, 0);
  const TChoiceSelection S = DefaultSelection(Mp3);
  TJobTarget Target;
  Target.OutputFolder = Out.Path() + "/";
  Target.Subfolder = "live/2019";
  Out.Touch("live/2019/song.mp3");
  const TBuiltJob Job = BuildJob("/music/live/2019/song.flac", Mp3, S, Target);
  EXPECT_EQ(Job.OutputPath, Out.Path() + "/live/2019/song_1.mp3");
  EXPECT_EQ(Job.OutputName, "live/2019/song_1.mp3");
  const TJobRow Row = NewJobRow(Job, 0, 2, 0, S);
  EXPECT_EQ(Row[C::jcOutputFile], "live/2019/song_1.mp3");
  // The start writes where the add said, in the subfolder.
  EXPECT_EQ(BuildRowJob(Row, Target).OutputPath, Job.OutputPath);
  // Its output record is made with the missing folders it needs.
  EXPECT_TRUE(Job.Output.MakeFolders);
}

TEST(JobBuilder, RefusedChoicesAndRowsRaise) {
  const TProfile &Avi = *FindProfile(0, 0);
  TChoiceSelection S = DefaultSelection(Avi);
  S[ListIndex(TChoiceList::clAspect)] = 5; // the list has 5 items
  EXPECT_THROW(BuildJob("/in/clip.mkv", Avi, S, TJobTarget()), std::out_of_range);
  TJobRow Bad;
  Bad[C::jcVideoBitrate] = "fast";
  EXPECT_THROW(BuildRowJob(Bad, TJobTarget()), EConvertError);
}

} // namespace
