// Opening inputs, creating outputs and mapping streams: every refusal with its message, what the
// options take from an input, the mapping rules, and the bad inputs a run meets.
#include "transcode_test_util.h"

#include "ff_utils.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>

namespace {

// Adds to the common fixture a way to make samples with the ffmpeg command-line tool and a way to
// run a task to its end and read why it failed.
class TranscodeFilesTest : public TranscodeTest {
protected:
  // A sample made with the ffmpeg tool into the test's folder.
  std::string MakeSample(const std::string &AName, const std::string &AArgs) {
    const std::string file = Out(AName);
    int status = -1;
    // -nostdin keeps the tool off the terminal and -y overwrites any earlier file; a nonzero
    // status fails the test, but the path is still returned.
    CommandOutput("ffmpeg -nostdin -v error -y " + AArgs + " " + ShellQuote(file), &status);
    EXPECT_EQ(status, 0) << AArgs;
    return file;
  }
  // Runs the task on the calling thread; its fatal message, or "" when it finished.
  static std::string RunFailure(TCustomFFmpeg &ATask) {
    // Terminated must hold once StartConvert returns; a run that did not finish is expected to
    // carry a fatal exception, whose message becomes the result.
    ATask.StartConvert(false, tpNormal);
    EXPECT_TRUE(ATask.Terminated());
    if (ATask.Finished())
      return std::string();
    EXPECT_TRUE(ATask.FatalException());
    return ATask.FatalMessage();
  }
};

TEST_F(TranscodeFilesTest, InputsThatCannotBeOpenedSayWhy) {
  struct TCase {
    std::string File;
    std::string Message;
  };
  const std::string missing = Out("missing.mp4");
  // Each message is the path, a colon and the error text: a missing file gives the system's text,
  // while text, empty, truncated and random data all fail as invalid input.
  const TCase cases[] = {
      {missing, missing + ": No such file or directory"},
      {MediaPath("text.mp4"), MediaPath("text.mp4") + ": Invalid data found when processing input"},
      {MediaPath("empty.mp4"),
       MediaPath("empty.mp4") + ": Invalid data found when processing input"},
      {MediaPath("truncated.mp4"),
       MediaPath("truncated.mp4") + ": Invalid data found when processing input"},
      {MediaPath("random.avi"),
       MediaPath("random.avi") + ": Invalid data found when processing input"},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.File);
    auto task = NewTask();
    task->ParseOption("vcodec", "h264"); // a pending decoder name is used up either way
    EXPECT_FALSE(task->OpenInputFile(c.File));
    EXPECT_EQ(task->FLastErrMsg, c.Message);
    // A failed open keeps no input and clears the pending decoder name, so the name cannot carry
    // over to the next OpenInputFile.
    EXPECT_EQ(task->nb_input_files(), 0);
    EXPECT_TRUE(task->Finput_files.empty());
    EXPECT_TRUE(task->Fvideo_codec_name.empty());
  }
}

TEST_F(TranscodeFilesTest, InputRefusalsOfTheOptions) {
  auto task = NewTask();
  task->ParseOption("f", "nosuchformat");
  // An unknown -f format is thrown as FFmpegException rather than returned as false, and the asked
  // format is cleared on that path too.
  try {
    task->OpenInputFile(MediaPath("audio.wav"));
    ADD_FAILURE() << "no exception";
  } catch (const FFmpegException &e) {
    EXPECT_STREQ(e.what(), "Unknown input format: \"nosuchformat\"");
  }
  EXPECT_TRUE(task->Flast_asked_format.empty());

  const std::pair<std::pair<const char *, const char *>, const char *> cases[] = {
      {{"acodec", "nosuch"}, "Unknown decoder 'nosuch'"},
      {{"acodec", "h264"}, "Invalid decoder type 'h264'"},
      {{"programid", "7"}, "Specified program id not found"},
  };
  for (const auto &[option, message] : cases) {
    SCOPED_TRACE(message);
    // Each refusal returns false with its message and keeps no input. A failed open clears the
    // pending codec name, as the first test shows for vcodec, but not the program id, so that is
    // reset by hand before the next case.
    task->ParseOption(option.first, option.second);
    EXPECT_FALSE(task->OpenInputFile(MediaPath("mpeg4_mp3_320x240.avi")));
    EXPECT_EQ(task->FLastErrMsg, message);
    EXPECT_EQ(task->nb_input_files(), 0);
    task->Fopt_programid = 0;
  }
  // The same input opens once the options are right.
  EXPECT_TRUE(task->OpenInputFile(MediaPath("mpeg4_mp3_320x240.avi"))) << task->FLastErrMsg;
  EXPECT_EQ(task->nb_input_files(), 1);
}

TEST_F(TranscodeFilesTest, AnInputGivesTheOutputDefaults) {
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(MediaPath("noaspect_640x360.mp4"))) << task->FLastErrMsg;
  EXPECT_EQ(task->Fframe_width, 640);
  EXPECT_EQ(task->Fframe_height, 360);
  // With no stored aspect the ratio is width over height, 640/360 ≈ 1.78.
  EXPECT_FLOAT_EQ(task->Fframe_aspect_ratio, 640.0f / 360.0f);
  EXPECT_EQ(task->Fframe_pix_fmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(task->Fframe_rate.num, 25);
  EXPECT_EQ(task->Fframe_rate.den, 1);
  EXPECT_EQ(task->FTotalOutputDuration, 2000000);
  // The interrupt callback answers the task's stop request.
  const AVIOInterruptCB &cb = task->Finput_files[0]->interrupt_callback;
  // An AVIOInterruptCB returns nonzero to abort blocking I/O; 0 here means a task not asked to
  // stop lets reading go on.
  ASSERT_NE(cb.callback, nullptr);
  EXPECT_EQ(cb.callback(cb.opaque), 0);

  // The second input replaces the sound defaults with its 5.1 at 48 kHz; Fnb_icodecs at 2 means
  // one stream from each of the two files.
  ASSERT_TRUE(task->OpenInputFile(MediaPath("surround_51.ac3"))) << task->FLastErrMsg;
  EXPECT_EQ(task->Faudio_channels, 6);
  EXPECT_EQ(task->Faudio_sample_rate, 48000);
  EXPECT_EQ(task->Fchannel_layout, static_cast<int64_t>(AV_CH_LAYOUT_5POINT1));
  // One decoder entry per input stream, whatever its type.
  EXPECT_EQ(task->Fnb_icodecs, 2);

  const std::string out = Out("defaults.mkv");
  task->ParseOption("vcodec", "mpeg4");
  task->ParseOption("acodec", "ac3");
  // With both codecs set after the two inputs, the output takes video from the first file and 5.1
  // sound from the second, at the defaults read above.
  ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
  EXPECT_EQ(RunFailure(*task), "");
  const auto streams = ProbeStreams(out);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(streams[0].Width, 640);
  EXPECT_EQ(streams[0].Height, 360);
  EXPECT_EQ(streams[1].Channels, 6);
}

TEST_F(TranscodeFilesTest, OutputsThatCannotBeCreatedSayWhyAndLeaveNothing) {
  // The folder will be made read-only, so a file inside fails with EACCES (-13); the folder itself
  // as an output fails with EISDIR (-21) and a path under a plain file with ENOTDIR (-20).
  const std::string readOnly = Out("read_only");
  std::filesystem::create_directories(readOnly);
  ::chmod(readOnly.c_str(), 0555);
  std::ofstream(Out("plain_file")).close();
  // Checked once, so the cases that write inside the read-only folder can be skipped when running
  // as root.
  const bool root = ::geteuid() == 0;
  struct TCase {
    std::string File;
    std::vector<std::pair<std::string, std::string>> Options;
    std::string Message;
  };
  // Encoder refusals carry the new_video_stream or new_audio_stream prefix of the step that
  // refused them; the vorbis message keeps its \r\n line breaks.
  const std::vector<TCase> cases = {
      {Out("out.xyz"), {}, "Unable to find a suitable output format for '" + Out("out.xyz") + "'"},
      {Out("out.mkv"),
       {{"f", "nosuch"}},
       "Requested output format 'nosuch' is not a suitable output format"},
      // The feed format is gone from today's libraries: refused before anything is opened.
      {"http://localhost:1/feed.ffm",
       {{"f", "ffm"}},
       "Requested output format 'ffm' is not a suitable output format"},
      {Out("frame.png"), {}, Out("frame.png") + ": Number syntax expected in filename"},
      {Out("no/such/folder/out.mkv"),
       {},
       Out("no/such/folder/out.mkv") + ": No such file or directory"},
      {readOnly + "/out.mkv", {}, readOnly + "/out.mkv: Error number -13 occurred"},
      {readOnly, {{"f", "matroska"}}, readOnly + ": Error number -21 occurred"},
      {Out("plain_file/out.mkv"), {}, Out("plain_file/out.mkv") + ": Error number -20 occurred"},
      {Out("out.mkv"), {{"vcodec", "nosuch"}}, "new_video_stream fail: Unknown encoder 'nosuch'"},
      {Out("out.mkv"), {{"vcodec", "aac"}}, "new_video_stream fail: Invalid encoder type 'aac'"},
      {Out("out.mkv"),
       {{"acodec", "vorbis"}},
       "new_audio_stream fail: encoder 'vorbis' is experimental and might produce bad "
       "results.\r\nAdd '-strict experimental' if you want to use it.\r\nOr use the non "
       "experimental encoder 'libvorbis'."},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Message);
    // Only paths inside the folder are skipped; the folder itself as an output still fails with
    // EISDIR even as root.
    if (root && c.File.rfind(readOnly + "/", 0) == 0)
      continue; // permissions do not bind the superuser
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(MediaPath("h264_aac_640x360.mp4")));
    for (const auto &[name, value] : c.Options)
      task->ParseOption(name, value);
    // A refusal returns -1 and keeps no output file entry.
    EXPECT_EQ(task->OpenOutputFile(c.File, false), -1);
    EXPECT_EQ(task->FLastErrMsg, c.Message);
    EXPECT_EQ(task->nb_output_files(), 0);
    EXPECT_TRUE(task->Foutput_files.empty());
  }
  ::chmod(readOnly.c_str(), 0755);
  // Whether a file could be made was asked without making one.
  EXPECT_TRUE(std::filesystem::is_empty(readOnly));
  // With the folder and the plain file removed, OutputFiles sees only what the cases themselves
  // could have left.
  std::filesystem::remove(readOnly);
  std::filesystem::remove(Out("plain_file"));
  EXPECT_TRUE(OutputFiles().empty());

  // An experimental encoder is taken once the strictness allows it.
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(MediaPath("audio.wav")));
  task->ParseOption("strict", "experimental");
  task->ParseOption("acodec", "vorbis");
  // strict is parsed before acodec, and the same vorbis that was refused above is now accepted
  // with a return of 1.
  EXPECT_EQ(task->OpenOutputFile(Out("vorbis.mka"), false), 1) << task->FLastErrMsg;
}

TEST_F(TranscodeFilesTest, OutputStreamKindsFollowTheInputsAndOptions) {
  struct TCase {
    const char *Input;
    const char *Output;
    std::vector<std::pair<const char *, const char *>> Options;
    std::vector<AVMediaType> Kinds;
  };
  // Output streams follow kinds, not counts: the two sound streams of two_audio_sub.mkv give one
  // audio output, odd_321x241.avi has no sound, and vn and sn drop their kind.
  const TCase cases[] = {
      {"audio.mp3", "audio_only.mp4", {}, {AVMEDIA_TYPE_AUDIO}},
      {"two_audio_sub.mkv",
       "all.mkv",
       {},
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
      {"two_audio_sub.mkv",
       "no_video.mkv",
       {{"vn", "1"}},
       {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
      // MP4 names no subtitle codec of its own: text subtitles become mov_text.
      {"two_audio_sub.mkv",
       "plain.mp4",
       {},
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_SUBTITLE}},
      {"two_audio_sub.mkv",
       "no_subtitles.mp4",
       {{"sn", "1"}},
       {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}},
      {"odd_321x241.avi", "silent.avi", {}, {AVMEDIA_TYPE_VIDEO}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Output);
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(MediaPath(c.Input)));
    for (const auto &[name, value] : c.Options)
      task->ParseOption(name, value);
    ASSERT_EQ(task->OpenOutputFile(Out(c.Output), false), 1) << task->FLastErrMsg;
    const AVFormatContext *oc = task->OutputFile(0);
    // Kinds are checked in video, audio, subtitle order, and Fnb_ocodecs counts one encoder entry
    // per output stream.
    ASSERT_EQ(oc->nb_streams, c.Kinds.size());
    for (size_t i = 0; i < c.Kinds.size(); ++i)
      EXPECT_EQ(task->OutputStreamSetup(0, static_cast<int>(i))->codec->codec_type, c.Kinds[i]);
    EXPECT_EQ(task->Fnb_ocodecs, static_cast<int>(c.Kinds.size()));
    // Nothing is written before the run, nor by closing a task that never ran.
    EXPECT_FALSE(std::filesystem::exists(Out(c.Output)));
    task->CloseFiles();
    EXPECT_FALSE(std::filesystem::exists(Out(c.Output)));
  }
}

TEST_F(TranscodeFilesTest, TheOutputFileIsMadeWhenTheRunStartsAndOnlyThatOneIsRemoved) {
  const std::string out = Out("made_at_start.mkv");
  // Each task is set up on the same AVI with mpeg4 video; the lambda checks that OpenOutputFile
  // alone creates nothing on disk.
  const auto task = [&](const std::string &AOutput) {
    auto t = NewTask();
    EXPECT_TRUE(t->OpenInputFile(MediaPath("mpeg4_mp3_320x240.avi"))) << t->FLastErrMsg;
    t->ParseOption("vcodec", "mpeg4");
    EXPECT_EQ(t->OpenOutputFile(AOutput, false), 1) << t->FLastErrMsg;
    EXPECT_FALSE(std::filesystem::exists(AOutput));
    return t;
  };

  // Converted: the file is there and whole.
  auto converted = task(out);
  EXPECT_EQ(RunFailure(*converted), "");
  // The converted file exists and probes to more than 2.5 s.
  EXPECT_GT(ProbeDuration(out), 2.5);

  // A task that never runs removes nothing under its name, not even an empty file: it is
  // another job's or the user's.
  std::filesystem::remove(out);
  auto never = task(out);
  std::ofstream(out).close();
  never->StopTask(true);
  never->CloseFiles();
  EXPECT_TRUE(std::filesystem::exists(out));
  std::filesystem::remove(out);

  // The folder gone between the add and the run: the run says so and leaves nothing.
  const std::string folder = Out("goes_away");
  std::filesystem::create_directories(folder);
  auto late = task(folder + "/late.mkv");
  // The folder is removed after OpenOutputFile returned 1, so the failure can only come from the
  // open at run start; with no folder rule set, the run does not make the folder again.
  std::filesystem::remove(folder);
  EXPECT_EQ(RunFailure(*late), folder + "/late.mkv: No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(folder));
  EXPECT_TRUE(OutputFiles().empty());
}

TEST_F(TranscodeFilesTest, OutputRulesMakeMissingFoldersAtTheStartAndKeepTheInputsDate) {
  const std::string input = Out("dated.avi");
  std::filesystem::copy_file(MediaPath("mpeg4_mp3_320x240.avi"), input);
  // UTIME_OMIT leaves the access time alone; the modification time gets a fixed second with a
  // nonzero nanosecond part, so copying at full precision can be told from copying seconds only.
  const timespec dated[2] = {{0, UTIME_OMIT}, {1577934245, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, input.c_str(), dated, 0), 0);
  // Returns the full-precision st_mtim, so seconds and nanoseconds can be compared separately.
  const auto modified = [](const std::string &AFile) {
    struct stat st {};
    EXPECT_EQ(stat(AFile.c_str(), &st), 0) << AFile;
    return st.st_mtim;
  };
  // Rules are set before OpenOutputFile, which takes them for the next output. As the cases below
  // use them, the first flag lets missing folders be made and the second copies the input's time.
  const auto task = [&](TCustomFFmpeg::TOutputFileRules ARules) {
    auto t = NewTask();
    EXPECT_TRUE(t->OpenInputFile(input)) << t->FLastErrMsg;
    t->ParseOption("vcodec", "mpeg4");
    t->SetNextOutputRules(ARules);
    return t;
  };

  // A missing folder is refused unless the owner asks for it; then it is made when the run
  // starts, not before, and the finished file takes the input's time to the nanosecond.
  const std::string nested = Out("made/at/start/out.avi");
  // Empty rules refuse the nested path at once; with both flags the path is accepted, yet the top
  // folder is still absent until the run.
  EXPECT_LT(task({})->OpenOutputFile(nested, false), 0);
  auto made = task({true, true, false, ""});
  ASSERT_EQ(made->OpenOutputFile(nested, false), 1) << made->FLastErrMsg;
  EXPECT_FALSE(std::filesystem::exists(Out("made")));
  EXPECT_EQ(RunFailure(*made), "");
  EXPECT_GT(ProbeDuration(nested), 2.5);
  EXPECT_EQ(modified(nested).tv_sec, dated[1].tv_sec);
  EXPECT_EQ(modified(nested).tv_nsec, dated[1].tv_nsec);

  // A file where a folder is to be made refuses the output at once.
  std::ofstream(Out("blocker")).close();
  const std::string blocked = Out("blocker/sub/out.avi");
  auto refused = task({true, false, false, ""});
  // Making blocker/sub fails with ENOTDIR (-20) because blocker is a plain file, and the refusal
  // comes from OpenOutputFile itself.
  EXPECT_LT(refused->OpenOutputFile(blocked, false), 0);
  EXPECT_EQ(refused->FLastErrMsg, blocked + ": Error number -20 occurred");

  // Without the rule, or stopped part-way (the file kept, closed where it stopped), the output
  // has the time it was written.
  const std::string plain = Out("plain.avi");
  auto unkept = task({});
  ASSERT_EQ(unkept->OpenOutputFile(plain, false), 1);
  EXPECT_EQ(RunFailure(*unkept), "");
  // More than a day newer than the fixed time shows the file kept the time it was written.
  EXPECT_GT(modified(plain).tv_sec, dated[1].tv_sec + 86400);
  const std::string stopped = Out("stopped.avi");
  auto partial = task({false, true, false, ""});
  ASSERT_EQ(partial->OpenOutputFile(stopped, false), 1);
  partial->ReportInterval = 0;
  // The callback asks the run to stop from inside itself once the reported frame number reaches
  // 10.
  partial->OnProgress = [](TCustomFFmpeg *ASender, int, int AFrameNumber, int, float, float,
                           int64_t, int64_t, int64_t) {
    if (AFrameNumber >= 10)
      ASender->Stop(false);
  };
  partial->StartConvert(false, tpNormal);
  EXPECT_FALSE(partial->Finished());
  // The stopped run leaves its part file, and even with the date flag set it keeps its write time.
  ASSERT_TRUE(std::filesystem::exists(PartFileName(stopped)));
  EXPECT_GT(modified(PartFileName(stopped)).tv_sec, dated[1].tv_sec + 86400);
}

TEST_F(TranscodeFilesTest, EncoderFormatChoices) {
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(MediaPath("mpeg4_mp3_320x240.avi")));
  task->ParseOption("vcodec", "mjpeg");
  task->ParseOption("acodec", "ac3");
  task->ParseOption("ar", "11025");
  ASSERT_EQ(task->OpenOutputFile(Out("choices.mkv"), false), 1) << task->FLastErrMsg;
  const AVCodecContext *video = task->OutputStreamSetup(0, 0)->codec.get();
  const AVCodecContext *audio = task->OutputStreamSetup(0, 1)->codec.get();
  EXPECT_EQ(video->pix_fmt, AV_PIX_FMT_YUVJ420P); // mjpeg takes yuv420p only when less strict
  // AC3 takes 48000, 44100 or 32000 Hz; 11025 goes to the nearest of these, 32000, with a warning,
  // and the audio time base follows the chosen rate.
  EXPECT_EQ(audio->sample_rate, 32000);           // the nearest that ac3 takes
  EXPECT_EQ(audio->time_base.den, 32000);
  EXPECT_EQ(audio->sample_fmt, AV_SAMPLE_FMT_FLTP);
  EXPECT_TRUE(Logged(llWarning, "Requested sampling rate unsupported using closest supported "
                                "(32000)"));
  EXPECT_EQ(RunFailure(*task), "");
  const auto streams = ProbeStreams(Out("choices.mkv"));
  ASSERT_EQ(streams.size(), 2u);
  // The probe confirms the written stream kept 32000 Hz.
  EXPECT_EQ(streams[1].SampleRate, 32000);
  EXPECT_TRUE(DecodesCleanly(Out("choices.mkv")));
}

TEST_F(TranscodeFilesTest, SetupRefusalsEndTheRunWithTheirMessage) {
  struct TCase {
    const char *Name;
    const char *Input;
    std::function<void(TCustomFFmpeg &)> BeforeOutput, AfterOutput;
    std::string Message;
    bool AlsoLogged;
  };
  // opt turns a list of option pairs into a step that parses them in order on the task; nothing is
  // a step that does nothing.
  const auto opt = [](std::vector<std::pair<const char *, const char *>> AOptions) {
    return [AOptions](TCustomFFmpeg &ATask) {
      for (const auto &[name, value] : AOptions)
        ATask.ParseOption(name, value);
    };
  };
  const auto nothing = [](TCustomFFmpeg &) {};
  // The refusals: three maps for two output streams, sound mapped onto the video output, a stream
  // index past the two present, a sync stream #0.9 given as a map's last two numbers, and an H.264
  // bitstream filter on an MPEG-4 Part 2 stream.
  const std::vector<TCase> cases = {
      {"three_maps", "h264_aac_640x360.mp4", opt({{"map", "0:0"}, {"map", "0:1"}, {"map", "0:1"}}),
       nothing, "Number of stream maps must match number of output streams", false},
      {"mismatch", "h264_aac_640x360.mp4", opt({{"map", "0:1"}, {"map", "0:0"}}), nothing,
       "Codec type mismatch for mapping #0.1 (Audio) -> #0.0 (Video)", false},
      {"no_stream", "h264_aac_640x360.mp4", opt({{"map", "0:0"}, {"map", "0:5"}}), nothing,
       "Could not find input stream #0.5", false},
      {"no_sync", "h264_aac_640x360.mp4", opt({{"map", "0:0:0:9"}, {"map", "0:1"}}), nothing,
       "Could not find sync stream #0.9", false},
      {"post_hooks", "h264_aac_640x360.mp4",
       [](TCustomFFmpeg &ATask) {
         ATask.SetPostHooks(TCustomFFmpeg::phPreview);
         ATask.ParseOption("vcodec", "copy");
       },
       nothing, "-vcodec copy and PostHooks are incompatible (frames are not decoded)", false},
      {"custom_hook", "h264_aac_640x360.mp4",
       [](TCustomFFmpeg &ATask) {
         ATask.OnCustomHook = [](TCustomFFmpeg *, QImage &, int, int64_t, bool &, bool &) {};
         ATask.ParseOption("vcodec", "copy");
       },
       nothing, "-vcodec copy and CustomHook are incompatible (frames are not decoded)", false},
      {"volume", "h264_aac_640x360.mp4", opt({{"acodec", "copy"}, {"vol", "512"}}), nothing,
       "-acodec copy and -vol are incompatible (frames are not decoded)", false},
      {"meta_out", "h264_aac_640x360.mp4", opt({{"map_meta_data", "5:0"}}), nothing,
       "Invalid output file index 5 map_meta_data(5,0)", true},
      {"meta_in", "h264_aac_640x360.mp4", opt({{"map_meta_data", "0:3"}}), nothing,
       "Invalid input file index 3 map_meta_data(0,3)", true},
      {"bad_settings", "h264_aac_640x360.mp4", opt({{"vcodec", "mpeg2video"}, {"qmin", "0"}}),
       nothing,
       "Error while opening encoder for output stream #0.0 (Video) - maybe incorrect parameters "
       "such as bit_rate, rate, width or height. Please check error log message to find out "
       "more detail information.",
       true},
      {"unmatched", "odd_321x241.avi", nothing, opt({{"newaudio", ""}}),
       "Could not find input stream matching output stream #0.1 (Audio)", false},
      {"no_streams", "odd_321x241.avi", nothing, nothing, "odd_321x241.avi has no sound to convert",
       false},
      {"bad_bsf", "mpeg4_mp3_320x240.avi", opt({{"vcodec", "copy"}, {"vbsf", "h264_mp4toannexb"}}),
       nothing, "h264_mp4toannexb failed for stream 0: Invalid data found when processing input",
       false},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    // A .wav output holds only sound and this input has only video, so no_streams has nothing to
    // convert; every other case writes Matroska.
    const std::string out =
        Out(std::string(c.Name) + (std::string(c.Name) == "no_streams" ? ".wav" : ".mkv"));
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(MediaPath(c.Input)));
    // BeforeOutput runs before OpenOutputFile and AfterOutput between it and the run; since
    // OpenOutputFile accepts every case, each refusal comes from setup at run start.
    c.BeforeOutput(*task);
    ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
    c.AfterOutput(*task);
    EXPECT_EQ(RunFailure(*task), c.Message);
    // Each fatal message is logged at llQuiet; the metadata and encoder-opening messages are also
    // logged at llError.
    EXPECT_TRUE(Logged(llQuiet, c.Message));
    if (c.AlsoLogged) {
      EXPECT_TRUE(Logged(llError, c.Message));
    }
    EXPECT_FALSE(std::filesystem::exists(out)) << "no output is left behind";
  }
}

TEST_F(TranscodeFilesTest, MappingChoosesAndReusesInputStreams) {
  // Two audio streams, the second flagged as the default one.
  const std::string twoAudio = MakeSample(
      "second_default.mkv",
      "-f lavfi -i sine=frequency=440:duration=1 -f lavfi -i sine=frequency=880:duration=1 "
      "-map 0 -map 1 -c:a pcm_s16le -disposition:a:0 0 -disposition:a:1 default");
  struct TCase {
    const char *Name;
    std::string Input;
    std::vector<std::pair<const char *, const char *>> Before;
    std::vector<std::pair<const char *, const char *>> After;
    std::vector<std::string> Mapping;
  };
  // With acodec copy the default-flagged second sound stream is chosen; newaudio after the output
  // adds a third stream that reuses input #0.1; 0:0:0:1 maps stream 0 with stream 1 as its sync.
  const std::vector<TCase> cases = {
      {"default_second", twoAudio, {{"acodec", "copy"}}, {}, {"  Stream #0.1 -> #0.0 (Audio)"}},
      {"reuse",
       MediaPath("mpeg4_mp3_320x240.avi"),
       {{"vcodec", "copy"}, {"acodec", "copy"}},
       {{"acodec", "copy"}, {"newaudio", ""}},
       {"  Stream #0.0 -> #0.0 (Video)", "  Stream #0.1 -> #0.1 (Audio)",
        "  Stream #0.1 -> #0.2 (Audio)"}},
      {"maps_with_sync",
       MediaPath("h264_aac_640x360.mp4"),
       {{"vcodec", "copy"}, {"acodec", "copy"}, {"map", "0:0:0:1"}, {"map", "0:1"}},
       {},
       {"  Stream #0.0 -> #0.0 (Video) [sync #0.1 (Audio)]", "  Stream #0.1 -> #0.1 (Audio)"}},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Out(std::string(c.Name) + ".mkv");
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(c.Input));
    for (const auto &[name, value] : c.Before)
      task->ParseOption(name, value);
    ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
    for (const auto &[name, value] : c.After)
      task->ParseOption(name, value);
    EXPECT_EQ(RunFailure(*task), "");
    // Mappings are logged at verbose level, one line per output stream, and the output must hold
    // exactly as many streams as lines expected.
    for (const std::string &line : c.Mapping)
      EXPECT_TRUE(Logged(llVerbose, line)) << line;
    EXPECT_EQ(ProbeStreams(out).size(), c.Mapping.size());
    EXPECT_TRUE(DecodesCleanly(out));
  }
}

TEST_F(TranscodeFilesTest, TwoPassEncodingUsesTheStatisticsFile) {
  // The statistics file goes to the working folder.
  const std::filesystem::path saved = std::filesystem::current_path();
  // The working folder is moved to FDir for both passes and restored afterwards.
  std::filesystem::current_path(FDir);
  for (const char *pass : {"1", "2"}) {
    SCOPED_TRACE(pass);
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(MediaPath("mpeg4_mp3_320x240.avi")));
    task->ParseOption("vcodec", "mpeg4");
    task->ParseOption("b", "200000");
    task->ParseOption("an", "1");
    task->ParseOption("pass", pass);
    ASSERT_EQ(task->OpenOutputFile(Out(std::string("pass") + pass + ".avi"), false), 1)
        << task->FLastErrMsg;
    EXPECT_EQ(RunFailure(*task), "");
    // Each pass must leave a non-empty statistics file under the default name with index 0; pass 2
    // reads what pass 1 wrote.
    EXPECT_GT(std::filesystem::file_size(FDir / "ffmpeg2pass-0.log"), 0u);
  }
  std::filesystem::current_path(saved);
  EXPECT_TRUE(DecodesCleanly(Out("pass2.avi")));
}

TEST_F(TranscodeFilesTest, TwoPassLibx264TasksAtOnceEachKeepTheirOwnStatistics) {
  // Nothing may land in the working folder, where the encoder would put its own file.
  const std::filesystem::path saved = std::filesystem::current_path();
  const std::filesystem::path working = FDir / "working";
  std::filesystem::create_directories(working);
  std::filesystem::current_path(working);
  for (const char *pass : {"1", "2"}) {
    SCOPED_TRACE(pass);
    std::vector<std::unique_ptr<TCustomFFmpeg>> tasks;
    for (const char *name : {"first", "second"}) {
      auto task = NewTask();
      ASSERT_TRUE(task->OpenInputFile(MediaPath("h264_aac_640x360.mp4")));
      task->ParseOption("vcodec", "libx264");
      task->ParseOption("b", "300000");
      task->ParseOption("s", "320x180");
      task->ParseOption("an", "1");
      task->ParseOption("pass", pass);
      // Each task has its own prefix in FDir, so the files are first-0.log and second-0.log and
      // cannot collide.
      task->ParseOption("passlogfile", (FDir / name).string());
      ASSERT_EQ(task->OpenOutputFile(Out(std::string(name) + pass + ".mp4"), false), 1)
          << task->FLastErrMsg;
      tasks.push_back(std::move(task));
    }
    std::vector<std::thread> runs;
    std::string failures[2];
    for (int i = 0; i < 2; ++i)
      runs.emplace_back([&, i] { failures[i] = RunFailure(*tasks[i]); });
    for (std::thread &t : runs)
      t.join();
    EXPECT_EQ(failures[0], "");
    EXPECT_EQ(failures[1], "");
    for (const char *name : {"first", "second"}) {
      const std::filesystem::path stats = FDir / (std::string(name) + "-0.log");
      ASSERT_TRUE(std::filesystem::exists(stats)) << stats;
      std::ifstream in(stats);
      std::string line;
      std::getline(in, line);
      // A first line starting with #options: marks the encoder's own statistics format.
      EXPECT_EQ(line.rfind("#options:", 0), 0u) << "the encoder's own statistics: " << line;
    }
  }
  // The working folder stays empty, so neither encoder wrote a file of its own there.
  EXPECT_TRUE(std::filesystem::is_empty(working));
  std::filesystem::current_path(saved);
  for (const char *name : {"first2.mp4", "second2.mp4"})
    EXPECT_TRUE(DecodesCleanly(Out(name))) << name;
}

TEST_F(TranscodeFilesTest, AContainerRateUnlikeTheCodecsIsNamedInTheLog) {
  // An MPEG-4 stream timed at 30 pictures a second, in an AVI that says 25.
  const std::string stream = MakeSample(
      "thirty.m4v", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -c:v mpeg4 -f m4v");
  // -r before -i sets the input's rate, so the stream copy is stored in an AVI that declares 25
  // while its MPEG-4 timing says 30.
  const std::string said25 =
      MakeSample("said25.avi", "-r 25 -i " + ShellQuote(stream) + " -c copy");
  const std::string line = "Seems stream 0 codec frame rate differs from container frame rate: "
                           "30.00 (30/1) -> 25.00 (25/1)";
  // Files whose rates agree say nothing; field-timed H.264 counts two ticks a picture.
  for (const char *agreeing : {"mpeg4_mp3_320x240.avi", "h264_aac_640x360.mp4"}) {
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(MediaPath(agreeing))) << task->FLastErrMsg;
  }
  EXPECT_FALSE(LoggedContaining("Seems stream"));
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(said25)) << task->FLastErrMsg;
  // The mismatch is logged at info level, codec rate first, then container rate.
  EXPECT_TRUE(Logged(llInfo, line));
}

TEST_F(TranscodeFilesTest, DecodingErrorsAreSkippedUnlessTheyShouldEndTheRun) {
  // Every picture of this sample is damaged.
  const std::string damaged =
      MakeSample("damaged.mkv", "-f lavfi -i testsrc2=size=64x48:rate=5:duration=1 -c:v png "
                                "-bsf:v noise=amount=1");
  for (bool exitOnError : {false, true}) {
    SCOPED_TRACE(exitOnError ? "xerror" : "skip");
    const std::string out = Out(exitOnError ? "xerror.mkv" : "skip.mkv");
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(damaged)) << task->FLastErrMsg;
    task->ParseOption("vcodec", "mpeg4");
    if (exitOnError)
      task->ParseOption("xerror", "");
    ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
    task->SetVerbose(0);
    const std::string failure = RunFailure(*task);
    // The decode error is logged at quiet level when it ends the run and at verbose level when it
    // is only skipped.
    EXPECT_TRUE(
        Logged(exitOnError ? llQuiet : llVerbose, "Error while decoding stream #0.0 (Video)"));
    if (exitOnError) {
      EXPECT_EQ(failure, "Error while decoding stream #0.0 (Video)");
      // The header had been written: a failed run leaves no file that looks finished.
      EXPECT_FALSE(std::filesystem::exists(out));
    } else {
      // The run went through every packet; as not one picture survived, there is nothing to
      // call converted, and no file of headers alone is left.
      EXPECT_EQ(failure, "Output file #0 received no picture or sound: nothing could be converted");
      EXPECT_FALSE(std::filesystem::exists(out));
    }
  }
}

TEST_F(TranscodeFilesTest, DamagedInputsEndTheRunCleanly) {
  // The index is at the front, so the file opens; the data stops half-way.
  const std::string whole = MakeSample(
      "faststart.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=3 -c:v libx264 "
                       "-preset ultrafast -movflags +faststart");
  const std::string cut = Out("cut.mp4");
  {
    std::ifstream in(whole, std::ios::binary);
    // The whole file is read, and only its first half is written back, keeping the front index but
    // cutting the data.
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(cut, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size() / 2));
  }
  for (const char *codec : {"copy", "mpeg4"}) {
    SCOPED_TRACE(codec);
    const std::string out = Out(std::string(codec) + ".mkv");
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(cut)) << task->FLastErrMsg;
    task->ParseOption("vcodec", codec);
    ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
    // The cut input converts without failure and gives some frames, but fewer than the 75 of 3 s
    // at 25 fps.
    EXPECT_EQ(RunFailure(*task), "");
    const size_t frames = ProbePackets(out).size();
    EXPECT_GT(frames, 0u);
    EXPECT_LT(frames, 75u);
    // A copy keeps the damaged last packet as it is; an encode leaves it out.
    if (std::string(codec) != "copy") {
      EXPECT_TRUE(DecodesCleanly(out));
    }
  }
}

TEST_F(TranscodeFilesTest, SizeLimitEndsTheRunNormally) {
  const std::string out = Out("limited.mkv");
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(MediaPath("h264_aac_640x360.mp4")));
  task->ParseOption("vcodec", "copy");
  task->ParseOption("acodec", "copy");
  // fs is a size limit in bytes; reaching it ends the run normally.
  task->ParseOption("fs", "100000");
  ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
  EXPECT_EQ(RunFailure(*task), "");
  const auto size = std::filesystem::file_size(out);
  // The file reaches at least the limit, stops short of the whole input and still decodes.
  EXPECT_GE(size, 100000u);
  EXPECT_LT(size, std::filesystem::file_size(MediaPath("h264_aac_640x360.mp4")));
  EXPECT_TRUE(DecodesCleanly(out));
}

TEST_F(TranscodeFilesTest, NamesOutsideTheLibrariesReachAreConverted) {
  // Both names hold non-ASCII characters and spaces; the run must open, write and decode them.
  const std::string out = Out("输出 文件.mkv");
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(MediaPath("中文 名称 测试.mp4"))) << task->FLastErrMsg;
  task->ParseOption("vcodec", "copy");
  task->ParseOption("acodec", "copy");
  ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
  EXPECT_EQ(RunFailure(*task), "");
  EXPECT_TRUE(DecodesCleanly(out));
}

TEST_F(TranscodeFilesTest, MetadataAndChaptersReachTheOutput) {
  const std::string chapters = Out("chapters.txt");
  // An FFMETADATA file with a title and two chapters, 0 to 1 s and 1 to 2 s, timed in
  // milliseconds.
  std::ofstream(chapters) << ";FFMETADATA1\ntitle=Source\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=1000\ntitle=One\n"
                             "[CHAPTER]\nTIMEBASE=1/1000\nSTART=1000\nEND=2000\ntitle=Two\n";
  const std::string input =
      MakeSample("with_chapters.mkv", "-f lavfi -i sine=duration=2 -i " + ShellQuote(chapters) +
                                          " -map 0 -map_metadata 1 -map_chapters 1 -c:a pcm_s16le");
  const std::string out = Out("tagged.mkv");
  auto task = NewTask();
  ASSERT_TRUE(task->OpenInputFile(input));
  task->ParseOption("acodec", "copy");
  // map_meta_data 0:0 copies the first input's metadata into the first output.
  task->ParseOption("map_meta_data", "0:0");
  task->AddMetadata("artist", "First");
  task->AddMetadata("artist", "Second");
  ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
  // OpenOutputFile takes the pending metadata pairs and leaves Fmetadata empty for the next
  // output.
  EXPECT_TRUE(task->Fmetadata.empty());
  EXPECT_EQ(RunFailure(*task), "");
  const std::string tags =
      CommandOutput("ffprobe -v error -show_entries format_tags:chapter=start_time,end_time "
                    "-of compact " +
                    ShellQuote(out));
  EXPECT_NE(tags.find("title=Source"), std::string::npos) << tags;
  EXPECT_NE(tags.find("ARTIST=First"), std::string::npos) << tags; // the first pair wins
  // The second chapter's START 1000 and END 2000 at 1/1000 come out as 1 s to 2 s.
  EXPECT_NE(tags.find("start_time=1.000000|end_time=2.000000"), std::string::npos) << tags;
}

} // namespace

namespace {

// SVT-AV1 waits forever when it is closed, or its stream is ended, before it has had a picture.
// Runs that open it and then fail, or whose input gives it no picture, must still end, each
// within a bound: a hang would otherwise stop the whole test program.
TEST_F(TranscodeFilesTest, AnAV1EncoderThatGotNoPictureLetsTheRunEnd) {
  QuietEncoderLibraries();
  // One second of pictures, three of sound: started at two seconds, the pictures are all cut.
  const std::string shortVideo = MakeSample(
      "short_video.mkv", "-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -f lavfi "
                         "-i sine=sample_rate=48000:duration=3 -c:v mpeg4 -c:a pcm_s16le");
  struct TCase {
    const char *Name;
    const char *Input;
    std::vector<std::pair<const char *, const char *>> Options;
    const char *Message; // "" = the run finishes
  };
  // refused_sound: mp2 at 16 kbit/s is refused after SVT-AV1 was opened. no_pictures: starting at
  // 2 s in a 1 s picture stream leaves the encoder without any picture.
  const TCase cases[] = {
      // The sound encoder refuses its bit rate after the picture encoder was opened.
      {"refused_sound",
       "h264_aac_640x360.mp4",
       {{"vcodec", "libsvtav1"}, {"acodec", "mp2"}, {"ab", "16000"}},
       "Error while opening encoder for output stream #0.1 (Audio) - maybe incorrect parameters "
       "such as bit_rate, rate, width or height. Please check error log message to find out "
       "more detail information."},
      {"no_pictures", nullptr, {{"vcodec", "libsvtav1"}, {"acodec", "libopus"}, {"ss", "2"}}, ""},
  };
  for (const TCase &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Out(std::string(c.Name) + ".mkv");
    auto task = NewTask();
    ASSERT_TRUE(task->OpenInputFile(c.Input ? MediaPath(c.Input) : shortVideo));
    for (const auto &[name, value] : c.Options)
      task->ParseOption(name, value);
    ASSERT_EQ(task->OpenOutputFile(out, false), 1) << task->FLastErrMsg;
    // The run goes on another thread, so this thread can bound the wait.
    auto run = std::async(std::launch::async, [&task] { return RunFailure(*task); });
    if (run.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << "the run did not end";
      std::fflush(nullptr);
      // A future from std::async blocks in its destructor until its task ends, so returning would
      // hang too; output is flushed and the process ends at once without running destructors.
      std::_Exit(1);
    }
    EXPECT_EQ(run.get(), c.Message);
    // An empty message means the run finished; the output still holds both streams, the sound as
    // Opus.
    if (*c.Message == '\0') {
      const auto streams = ProbeStreams(out);
      ASSERT_EQ(streams.size(), 2u);
      EXPECT_EQ(streams[1].Codec, "opus");
    }
  }
}

} // namespace
