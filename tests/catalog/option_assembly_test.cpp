// Output records from the working parameters and from job rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>

#include "catalog_printers.h"
#include "ff_error.h"
#include "job_builder.h"
#include "option_assembly.h"

namespace {

// The engine's output record with its defaults, and the fields these rules touch, to compare.
struct TRecord : TOutputOptions {
  // Starts from the engine's defaults, so each case checks only the fields a rule changes from
  // that base.
  TRecord() { InitOutputOptions(*this); }
  // Lets a built job's TOutputOptions become a TRecord (A.Record = Job.Output), which can then be
  // compared with operator==.
  TRecord(const TOutputOptions &AOptions) : TOutputOptions(AOptions) {}
  // Ties references to the fields the assembly rules write, so comparing the tuples compares those
  // fields one by one. MakeFolders, KeepFileDate and the time fields are left out, so two records
  // that differ only there still compare equal.
  auto Touched() const {
    return std::tie(FileName, FileExt, FileFormat, AudioCodec, AudioPreset, AudioVolume,
                    AudioChannels, AudioSampleRate, AudioBitrate, VideoCodec, VideoPreset,
                    DisableVideo, FrameRate, FrameSize, FrameAspectRatio, VideoBitrate, VideoTag,
                    VideoFilters, ExtOptions, TargetType, NormType);
  }
  bool operator==(const TRecord &AOther) const { return Touched() == AOther.Touched(); }
};

using C = TJobColumn;

// What adding a file does: apply, confirm, record, row.
struct TAdded {
  // The working parameters after the profile and its default choices are applied.
  TWorkingParameters Params;
  // The output record the add built, which a start must rebuild from Row.
  TRecord Record;
  TJobRow Row;
};
// Builds the job for a fixed input, "/in/clip.rmvb", into a folder that does not exist, using the
// profile's default choices. Row index 4 is passed, so the task number column reads "5" (see
// NewRowColumns).
TAdded AddFile(int ACategory, int AProfile) {
  const TProfile &P = *FindProfile(ACategory, AProfile);
  const TChoiceSelection S = DefaultSelection(P);
  TJobTarget Target;
  Target.OutputFolder = "/nonexistent-out";
  // No Reserved callback is set, Overwrite is off and the folder is absent, so the output name
  // stays the input's stem with the profile's extension.
  const TBuiltJob Job = BuildJob("/in/clip.rmvb", P, S, Target);
  TAdded A;
  A.Params = Job.Params;
  A.Record = Job.Output;
  A.Row = NewJobRow(Job, 4, ACategory, AProfile, S);
  return A;
}

// The metadata-mapping line must appear exactly once, however many times a record is filled from
// the row.
TEST(OptionAssembly, EveryJobKeepsTheInputsTagsOnce) {
  TAdded A = AddFile(2, 0);
  EXPECT_EQ(A.Record.ExtOptions, "map_meta_data=0:0\n");
  // Filling the record the add already made shows that the row replaces ExtOptions rather than
  // appending to it.
  OutputRecordFromRow(A.Record, A.Row);
  EXPECT_EQ(A.Record.ExtOptions, "map_meta_data=0:0\n");
  TRecord FromRow;
  OutputRecordFromRow(FromRow, A.Row);
  EXPECT_EQ(FromRow.ExtOptions, "map_meta_data=0:0\n");
}

// For libx264 the record takes the "libx264-default" preset and drops any tag the row carries,
// here XVID.
TEST(OptionAssembly, X264DropsTheTagAndTakesThePreset) {
  TJobRow Row;
  Row[C::jcVideoCodec] = "libx264";
  Row[C::jcVideoTag] = "XVID";
  TRecord R;
  OutputRecordFromRow(R, Row);
  EXPECT_EQ(R.VideoCodec, "libx264");
  EXPECT_EQ(R.VideoPreset, "libx264-default");
  EXPECT_EQ(R.VideoTag, "");

  Row[C::jcVideoCodec] = "mpeg4";
  TRecord M;
  // A preset left over from an earlier codec must be cleared when mpeg4 has none; mpeg4 keeps the
  // XVID tag.
  M.VideoPreset = "stale";
  OutputRecordFromRow(M, Row);
  EXPECT_EQ(M.VideoCodec, "mpeg4");
  EXPECT_EQ(M.VideoPreset, "");
  EXPECT_EQ(M.VideoTag, "XVID");

  // The parameters path follows the same rule as the row path.
  TWorkingParameters W;
  W.Video_VideoCodec = "libx264";
  W.Video_VideoTag = "XVID";
  TRecord F;
  OutputRecordFromParameters(F, W);
  EXPECT_EQ(F.VideoPreset, "libx264-default");
  EXPECT_EQ(F.VideoTag, "");
}

// Each codec in the table gets either its own "-default" preset or none, and its tag passes
// through unchanged on both the row path and the parameters path.
TEST(OptionAssembly, EfficientCodecsTakeTheirSpeedPresetsAndKeepTheirTags) {
  const struct {
    const char *Codec, *Tag, *Preset;
  } Cases[] = {
      {"libx265", "hvc1", "libx265-default"},
      {"libsvtav1", "", "libsvtav1-default"},
      {"libvpx-vp9", "", "libvpx-vp9-default"},
      // Encoders without a built-in preset get none.
      {"libaom-av1", "", ""},
      {"libvpx", "", ""},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(Case.Codec);
    TJobRow Row;
    Row[C::jcVideoCodec] = Case.Codec;
    Row[C::jcVideoTag] = Case.Tag;
    TRecord R;
    // The "stale" value shows that a codec with no preset writes an empty preset rather than
    // leaving the old one.
    R.VideoPreset = "stale";
    OutputRecordFromRow(R, Row);
    EXPECT_EQ(R.VideoPreset, Case.Preset);
    EXPECT_EQ(R.VideoTag, Case.Tag);

    TWorkingParameters W;
    W.Video_VideoCodec = Case.Codec;
    W.Video_VideoTag = Case.Tag;
    TRecord F;
    OutputRecordFromParameters(F, W);
    EXPECT_EQ(F.VideoPreset, Case.Preset);
    EXPECT_EQ(F.VideoTag, Case.Tag);
  }

  // An HEVC profile's row carries the tag to the start, where the record takes it again.
  const TAdded Hevc = AddFile(11, 1);
  EXPECT_EQ(Hevc.Row[C::jcVideoTag], "hvc1");
  // The category code is the category plus one, followed by the profile as two digits: category
  // 11, profile 1 gives "12" + "01". Likewise (1, 11) gives "211" and (0, 0) gives "100".
  EXPECT_EQ(Hevc.Row[C::jcCategoryCode], "1201");
  TRecord AtStart;
  OutputRecordFromRow(AtStart, Hevc.Row);
  EXPECT_EQ(AtStart.VideoCodec, "libx265");
  EXPECT_EQ(AtStart.VideoPreset, "libx265-default");
  EXPECT_EQ(AtStart.VideoTag, "hvc1");
  EXPECT_EQ(AtStart.FrameSize, "1280*720");
  EXPECT_EQ(AtStart.VideoBitrate, 1000000);
}

// Each case sets one column over an otherwise empty row and checks the field it feeds. Text
// columns match exactly: only "True" disables video, target types must be lower case and norms
// upper case, and anything else falls to ttIgnore or ntAuto.
TEST(OptionAssembly, RowColumnRules) {
  struct {
    TJobColumn Column;
    const char *Text;
    void (*Check)(const TRecord &);
  } const Cases[] = {
      {C::jcVideoCodec, "", [](const TRecord &R) { EXPECT_EQ(R.VideoCodec, ""); }},
      {C::jcAudioCodec, "wmav2", [](const TRecord &R) { EXPECT_EQ(R.AudioCodec, "wmav2"); }},
      {C::jcAudioChannels, "1", [](const TRecord &R) { EXPECT_EQ(R.AudioChannels, 1); }},
      {C::jcAudioChannels, "-1", [](const TRecord &R) { EXPECT_EQ(R.AudioChannels, -1); }},
      {C::jcFileExt, ".mkv", [](const TRecord &R) { EXPECT_EQ(R.FileExt, ".mkv"); }},
      {C::jcFrameSize, "320*240", [](const TRecord &R) { EXPECT_EQ(R.FrameSize, "320*240"); }},
      {C::jcVideoBitrate, "-1000", [](const TRecord &R) { EXPECT_EQ(R.VideoBitrate, -1000); }},
      {C::jcVideoBitrate, "528000", [](const TRecord &R) { EXPECT_EQ(R.VideoBitrate, 528000); }},
      {C::jcFrameRate, "29.97", [](const TRecord &R) { EXPECT_EQ(R.FrameRate, "29.97"); }},
      {C::jcAudioBitrate, "-1000", [](const TRecord &R) { EXPECT_EQ(R.AudioBitrate, -1); }},
      {C::jcAudioBitrate, "-1", [](const TRecord &R) { EXPECT_EQ(R.AudioBitrate, -1); }},
      {C::jcAudioBitrate, "7400", [](const TRecord &R) { EXPECT_EQ(R.AudioBitrate, 7400); }},
      {C::jcAudioSampleRate, "8000", [](const TRecord &R) { EXPECT_EQ(R.AudioSampleRate, 8000); }},
      {C::jcAspect, "16:9", [](const TRecord &R) { EXPECT_EQ(R.FrameAspectRatio, "16:9"); }},
      {C::jcDisableVideo, "True", [](const TRecord &R) { EXPECT_TRUE(R.DisableVideo); }},
      {C::jcDisableVideo, "true", [](const TRecord &R) { EXPECT_FALSE(R.DisableVideo); }},
      {C::jcTargetType, "vcd", [](const TRecord &R) { EXPECT_EQ(R.TargetType, ttVCD); }},
      {C::jcTargetType, "svcd", [](const TRecord &R) { EXPECT_EQ(R.TargetType, ttSVCD); }},
      {C::jcTargetType, "dvd", [](const TRecord &R) { EXPECT_EQ(R.TargetType, ttDVD); }},
      {C::jcTargetType, "DVD", [](const TRecord &R) { EXPECT_EQ(R.TargetType, ttIgnore); }},
      {C::jcNormType, "PAL", [](const TRecord &R) { EXPECT_EQ(R.NormType, ntPAL); }},
      {C::jcNormType, "NTSC", [](const TRecord &R) { EXPECT_EQ(R.NormType, ntNTSC); }},
      {C::jcNormType, "pal", [](const TRecord &R) { EXPECT_EQ(R.NormType, ntAuto); }},
  };
  for (const auto &Case : Cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(Case.Column)) + " = " + Case.Text);
    TJobRow Row;
    // Every case row carries the same audio bitrate, so any change in the volume check below comes
    // only from the column under test.
    Row[C::jcAudioBitrate] = "128000";
    Row[Case.Column] = Case.Text;
    TRecord R;
    OutputRecordFromRow(R, Row);
    // The volume comes out as 256 whichever column the case sets.
    EXPECT_EQ(R.AudioVolume, 256);
    Case.Check(R);
  }

  // Empty number columns leave the defaults; a column that is not a number is refused.
  TJobRow Empty;
  TRecord R;
  OutputRecordFromRow(R, Empty);
  // An empty row moves only the volume and the tag line away from the defaults.
  TRecord Expected;
  Expected.AudioVolume = 256;
  Expected.ExtOptions = "map_meta_data=0:0\n";
  EXPECT_EQ(R, Expected);
  TJobRow Bad;
  // "44.1k" cannot be read as a whole number, so the conversion throws EConvertError.
  Bad[C::jcAudioSampleRate] = "44.1k";
  EXPECT_THROW(OutputRecordFromRow(R, Bad), EConvertError);
}

// The text columns that ReprofileRow writes for DVD, "dvd" and "PAL", parse back into the matching
// enum values.
TEST(OptionAssembly, DvdRowGivesTargetAndNorm) {
  TJobRow Row = AddFile(0, 0).Row;
  TWorkingParameters W;
  ReprofileRow(W, Row, 1, 11, DefaultSelection(*FindProfile(1, 11)), "/nonexistent-out", false);
  TRecord R;
  OutputRecordFromRow(R, Row);
  EXPECT_EQ(R.TargetType, ttDVD);
  EXPECT_EQ(R.NormType, ntPAL);
}

TEST(OptionAssembly, AudioOnlyRow) {
  TJobRow Row = AddFile(0, 0).Row;
  TWorkingParameters W;
  ReprofileRow(W, Row, 2, 0, DefaultSelection(*FindProfile(2, 0)), "/nonexistent-out", false);
  TRecord R;
  OutputRecordFromRow(R, Row);
  EXPECT_TRUE(R.DisableVideo);
  // The row path keeps -1000 as it stands, unlike the parameters path in ParametersToRecord, which
  // turns it into -1.
  EXPECT_EQ(R.VideoBitrate, -1000); // passes, and means "not set" to the engine
  EXPECT_EQ(R.FrameSize, "");
  EXPECT_EQ(R.FrameRate, "");
  EXPECT_EQ(R.FrameAspectRatio, "");
  EXPECT_EQ(R.AudioCodec, "libmp3lame");
  EXPECT_EQ(R.AudioSampleRate, 44100);
}

// The parameters path maps -1000 bitrates to -1 and leaves FileExt empty. It reads the target, the
// norm and the text volume into their typed fields.
TEST(OptionAssembly, ParametersToRecord) {
  TWorkingParameters W;
  W.Video_VideoBitrate = -1000;
  W.Video_AudioBitrate = -1000;
  W.Video_FileFormat = "matroska";
  W.Video_VideoFilters = "hflip";
  W.Video_FileExt = ".mkv";
  W.Video_TargetType = "svcd";
  W.Video_NormType = "NTSC";
  TRecord R;
  OutputRecordFromParameters(R, W);
  EXPECT_EQ(R.VideoBitrate, -1);
  EXPECT_EQ(R.AudioBitrate, -1);
  EXPECT_EQ(R.FileFormat, "matroska");
  EXPECT_EQ(R.VideoFilters, "hflip");
  EXPECT_EQ(R.FileExt, ""); // the added row's FileExt column stays empty
  EXPECT_EQ(R.AudioVolume, 256);
  EXPECT_EQ(R.TargetType, ttSVCD);
  EXPECT_EQ(R.NormType, ntNTSC);
  // A second call on the same record overwrites the volume with the newly parsed value.
  W.Video_AudioVolume = "512";
  OutputRecordFromParameters(R, W);
  EXPECT_EQ(R.AudioVolume, 512);
}

// The new row's columns are written from the add's parameters and record, while jcDuration is left
// empty for the caller to fill.
TEST(OptionAssembly, NewRowColumns) {
  const TAdded Dvd = AddFile(1, 11);
  EXPECT_EQ(Dvd.Row[C::jcInputFile], "/in/clip.rmvb");
  EXPECT_EQ(Dvd.Row[C::jcOutputFile], "clip.mpg");
  EXPECT_EQ(Dvd.Row[C::jcTaskNumber], "5");
  EXPECT_EQ(Dvd.Row[C::jcCategoryCode], "211");
  EXPECT_EQ(Dvd.Row[C::jcChoiceCode], ChoiceCode(DefaultSelection(*FindProfile(1, 11))));
  EXPECT_EQ(Dvd.Row[C::jcTargetType], "dvd");
  EXPECT_EQ(Dvd.Row[C::jcNormType], "PAL");
  EXPECT_EQ(Dvd.Row[C::jcDisableVideo], "False");
  EXPECT_EQ(Dvd.Row[C::jcAudioChannels], "-1");
  EXPECT_EQ(Dvd.Row[C::jcFileExt], "");
  EXPECT_EQ(Dvd.Row[C::jcDuration], ""); // the caller's

  const TAdded Mp3 = AddFile(2, 0);
  EXPECT_EQ(Mp3.Row[C::jcDisableVideo], "True");
  // The row is written from the record, where the parameters' -1000 had already become -1, so the
  // row reads "-1" and not "-1000".
  EXPECT_EQ(Mp3.Row[C::jcVideoBitrate], "-1"); // -1000 stayed out of the record
  EXPECT_EQ(Mp3.Row[C::jcAudioSampleRate], "44100");
}

// Walks every profile of every category and rebuilds the add's record from its row.
TEST(OptionAssembly, EveryProfileRebuildsItsRecordFromItsRow) {
  // A start must give each job the record its add gave it, for every profile; twice alike.
  for (int Cat = 0; Cat < static_cast<int>(Categories().size()); ++Cat)
    for (int Prof = 0; Prof < static_cast<int>(Categories()[Cat].Profiles.size()); ++Prof) {
      const TAdded A = AddFile(Cat, Prof);
      TRecord First, Second;
      OutputRecordFromRow(First, A.Row);
      OutputRecordFromRow(Second, A.Row);
      // FileName is copied from the add's record so that it plays no part in the comparison;
      // building twice from fresh records shows the result depends only on the row.
      First.FileName = Second.FileName = A.Record.FileName;
      EXPECT_EQ(First, A.Record) << Categories()[Cat].Profiles[Prof].Caption;
      EXPECT_EQ(First, Second);
    }
}

} // namespace
