/*
 * Fills an engine output record from either the working parameters or a job row's columns, using
 * the same helpers for codec, tag, target and norm, and ending with the tag-keeping option. Most
 * fields are copied only when their source text is non-empty, or, for the parameters' bit rates,
 * when it is not the no-value sentinel, so the record's earlier values survive otherwise.
 * DisableVideo, the norm, the video tag and the audio volume are overwritten on every call. The
 * row path parses its number columns with StrToInt, while the parameters path already holds its
 * bit rates as ints.
 */
#include "option_assembly.h"

#include "ff_error.h"

namespace {

// Each encoder brings its default preset; a tag such as XVID or DX50 names another encoder's
// stream, so libx264 drops it.
void SetVideoCodec(TOutputOptions &ARecord, const std::string &ACodec, const std::string &ATag) {
  // An empty codec leaves both the record's codec and its preset alone, but the tag below is still
  // recomputed.
  if (!ACodec.empty()) {
    ARecord.VideoCodec = ACodec;
    ARecord.VideoPreset = DefaultVideoPreset(ACodec);
  }
  // The test uses ACodec as passed, not the record's codec: an empty ACodec with tag "XVID" stores
  // the tag, and an empty tag always clears an earlier one.
  ARecord.VideoTag = !ATag.empty() && ACodec != "libx264" ? ATag : std::string();
}

void SetTarget(TOutputOptions &ARecord, const std::string &ATarget, const std::string &ANorm) {
  // An empty target leaves TargetType as it was; any unknown non-empty text maps to ttIgnore.
  if (!ATarget.empty())
    ARecord.TargetType = ATarget == "vcd"    ? ttVCD
                         : ATarget == "svcd" ? ttSVCD
                         : ATarget == "dvd"  ? ttDVD
                                             : ttIgnore;
  // The norm is always overwritten, and the match is case-sensitive, so "", "pal" or any other
  // text give ntAuto.
  ARecord.NormType = ANorm == "PAL" ? ntPAL : ANorm == "NTSC" ? ntNTSC : ntAuto;
}

// Container tags (title, artist, album, track, date ...) go from the input to the output; each
// muxer writes them under its own key names.
void KeepTags(TOutputOptions &ARecord) {
  // The line is appended only when no map_meta_data= option is present yet, so passing a record
  // through twice still leaves one line.
  if (ARecord.ExtOptions.find("map_meta_data=") == std::string::npos)
    ARecord.ExtOptions += "map_meta_data=0:0\n";
}

} // namespace

// The comparisons are exact. "libx265" gives "libx265-default", and an unlisted encoder gives "",
// which clears the record's preset when SetVideoCodec calls this.
std::string DefaultVideoPreset(const std::string &ACodec) {
  if (ACodec == "libx264")
    return X264DefaultPreset;
  if (ACodec == "libx265" || ACodec == "libsvtav1" || ACodec == "libvpx-vp9")
    return ACodec + "-default";
  return {};
}

void OutputRecordFromParameters(TOutputOptions &ARecord, const TWorkingParameters &AParams) {
  SetVideoCodec(ARecord, AParams.Video_VideoCodec, AParams.Video_VideoTag);
  if (!AParams.Video_AudioCodec.empty())
    ARecord.AudioCodec = AParams.Video_AudioCodec;
  if (!AParams.Video_AudioChannels.empty())
    ARecord.AudioChannels = StrToInt(AParams.Video_AudioChannels);
  if (!AParams.Video_AudioSampleRate.empty())
    ARecord.AudioSampleRate = StrToInt(AParams.Video_AudioSampleRate);
  if (!AParams.Video_FrameSize.empty())
    ARecord.FrameSize = AParams.Video_FrameSize;
  if (!AParams.Video_FrameRate.empty())
    ARecord.FrameRate = AParams.Video_FrameRate;
  if (!AParams.Video_FrameAspectRatio.empty())
    ARecord.FrameAspectRatio = AParams.Video_FrameAspectRatio;
  if (!AParams.Video_FileFormat.empty())
    ARecord.FileFormat = AParams.Video_FileFormat;
  if (!AParams.Video_VideoFilters.empty())
    ARecord.VideoFilters = AParams.Video_VideoFilters;
  // Copied unconditionally, so a false here turns video back on even if the record had it off.
  ARecord.DisableVideo = AParams.Video_DisableVideo;
  SetTarget(ARecord, AParams.Video_TargetType, AParams.Video_NormType);
  // "" and "256" give 256 without parsing; any other text goes through StrToInt, so "512" gives
  // 512.
  ARecord.AudioVolume = AParams.Video_AudioVolume.empty() || AParams.Video_AudioVolume == "256"
                            ? 256
                            : StrToInt(AParams.Video_AudioVolume);
  // Only -1000 is skipped; -1 (not set) is copied into the record.
  if (AParams.Video_AudioBitrate != BitrateNoValue)
    ARecord.AudioBitrate = AParams.Video_AudioBitrate;
  if (AParams.Video_VideoBitrate != BitrateNoValue)
    ARecord.VideoBitrate = AParams.Video_VideoBitrate;
  KeepTags(ARecord);
}

void OutputRecordFromRow(TOutputOptions &ARecord, const TJobRow &ARow) {
  using C = TJobColumn;
  // No volume column is read, so every record built from a row gets 256.
  ARecord.AudioVolume = 256;
  SetVideoCodec(ARecord, ARow[C::jcVideoCodec], ARow[C::jcVideoTag]);
  if (!ARow[C::jcAudioCodec].empty())
    ARecord.AudioCodec = ARow[C::jcAudioCodec];
  if (!ARow[C::jcAudioChannels].empty())
    ARecord.AudioChannels = StrToInt(ARow[C::jcAudioChannels]);
  if (!ARow[C::jcFileExt].empty())
    ARecord.FileExt = ARow[C::jcFileExt];
  if (!ARow[C::jcFrameSize].empty())
    ARecord.FrameSize = ARow[C::jcFrameSize];
  // There is no -1000 test here, unlike the audio column: "-1000" is parsed and stored as -1000.
  if (!ARow[C::jcVideoBitrate].empty())
    ARecord.VideoBitrate = StrToInt(ARow[C::jcVideoBitrate]);
  if (!ARow[C::jcFrameRate].empty())
    ARecord.FrameRate = ARow[C::jcFrameRate];
  // The sentinel is compared as text, so "-1000" is skipped but " -1000" is not.
  if (!ARow[C::jcAudioBitrate].empty() && ARow[C::jcAudioBitrate] != "-1000")
    ARecord.AudioBitrate = StrToInt(ARow[C::jcAudioBitrate]);
  if (!ARow[C::jcAudioSampleRate].empty())
    ARecord.AudioSampleRate = StrToInt(ARow[C::jcAudioSampleRate]);
  if (!ARow[C::jcAspect].empty())
    ARecord.FrameAspectRatio = ARow[C::jcAspect];
  // Only the exact text "True" disables video; "true" or "1" leave it enabled.
  ARecord.DisableVideo = ARow[C::jcDisableVideo] == "True";
  SetTarget(ARecord, ARow[C::jcTargetType], ARow[C::jcNormType]);
  KeepTags(ARecord);
}
