/*
 * Turns per-file option records to and from text and pushes them into a TCustomFFmpeg before its
 * input or output is opened. Input records go through ApplyInputOptions. Output records go through
 * PrepareOutput, which first gathers codec, preset, size and filter choices into a TDefaultsList
 * as "def_" entries plus pending lines. It then sets codecs and presets from that list, applies
 * the option text and the record's fields, and keeps the list so ApplyNewStreams can later give
 * each new audio, video or subtitle stream its pending values. ResumeKeyOf condenses the fields
 * that shape encoding into one text, and RecordingTimestampOf turns a local day-count date into
 * Unix seconds.
 */
#include "option_records.h"

#include "ff_error.h"
#include "ffmpeg_transcoder.h"

#include <chrono>
#include <cmath>
#include <ctime>
#include <type_traits>

namespace {

// Exact, case-sensitive match against a short list, so callers lower-case the name before asking.
bool OneOf(const std::string &AName, std::initializer_list<const char *> ANames) {
  for (const char *n : ANames)
    if (AName == n)
      return true;
  return false;
}

// A 64-bit number, or AV_NOPTS_VALUE when the text is none.
int64_t TimeValue(const std::string &AText) {
  // Any text that StrToInt64 rejects with EConvertError reads as "no time" (AV_NOPTS_VALUE)
  // instead of failing the whole parse.
  try {
    return StrToInt64(AText);
  } catch (const EConvertError &) {
    return AV_NOPTS_VALUE;
  }
}

// Rebuilds the name=value line with a newline, so lines that are not recognised pile up in
// ExtOptions in their original order and can be split again later.
void AppendLine(std::string &AText, const TOptionLine &ALine) {
  AText += ALine.Name + "=" + ALine.Value + "\n";
}

} // namespace

void InitInputOptions(TInputOptions &AOptions) {
  // Resets every member to its default initialiser, e.g. TimeStart back to AV_NOPTS_VALUE and
  // ProgramID to -1.
  AOptions = TInputOptions();
}

void InitOutputOptions(TOutputOptions &AOptions) {
  AOptions = TOutputOptions();
}

TInputOptions InputOptionsFromText(const std::string &AText) {
  TInputOptions r;
  InitInputOptions(r);
  // Only TimeStart is recognised, by a SameText name compare; every other line, whatever its name,
  // goes to ExtOptions, and with repeated TimeStart lines the last one wins.
  for (const TOptionLine &line : SplitOptionText(AText)) {
    if (SameText(line.Name, "TimeStart"))
      r.TimeStart = TimeValue(line.Value);
    else
      AppendLine(r.ExtOptions, line);
  }
  return r;
}

std::string ResumeKeyOf(const TOutputOptions &AOptions) {
  const TOutputOptions &o = AOptions;
  // The library versions head the key, so a different libavcodec or libavformat gives a different
  // key even when every option is equal.
  std::string key = Format("libavcodec=%u libavformat=%u\n", avcodec_version(), avformat_version());
  // Appends one name=value line: text fields go in as they are, numbers through std::to_string,
  // and bools promote to int, so true is written as 1.
  const auto add = [&key](const char *AName, const auto &AValue) {
    key += AName;
    key += '=';
    // decltype of the parameter is a const reference type, and is_convertible still selects the
    // text branch for the std::string fields.
    if constexpr (std::is_convertible_v<decltype(AValue), std::string>)
      key += AValue;
    else
      key += std::to_string(AValue);
    key += '\n';
  };
  // Fields such as the languages, MuxDelay, MuxPreload and the metadata in Info are not in the
  // key, so changing only them leaves the key equal.
  add("format", o.FileFormat);
  add("acodec", o.AudioCodec);
  add("apreset", o.AudioPreset);
  add("an", o.DisableAudio);
  add("vol", o.AudioVolume);
  add("ac", o.AudioChannels);
  add("ar", o.AudioSampleRate);
  add("ab", o.AudioBitrate);
  add("abt", o.AudioBitRateTolerance);
  add("async", o.AudioSyncMethod);
  add("atag", o.AudioTag);
  add("vcodec", o.VideoCodec);
  add("vpreset", o.VideoPreset);
  add("vn", o.DisableVideo);
  add("r", o.FrameRate);
  add("s", o.FrameSize);
  add("aspect", o.FrameAspectRatio);
  // The four crop sides share one line; e.g. top 8 with the others unset gives crop=8,-1,-1,-1.
  add("crop", Format("%d,%d,%d,%d", o.CropTop, o.CropBottom, o.CropLeft, o.CropRight));
  add("g", o.GroupPictureSize);
  add("b", o.VideoBitrate);
  add("maxrate", o.VideoMaxRate);
  add("minrate", o.VideoMinRate);
  add("bt", o.VideoBitRateTolerance);
  add("bufsize", o.VideoBufSize);
  add("vsync", o.VideoSyncMethod);
  add("vtag", o.VideoTag);
  add("vf", o.VideoFilters);
  add("scodec", o.SubtitleCodec);
  add("spreset", o.SubtitlePreset);
  add("sn", o.DisableSubtitle);
  add("isync", o.InputSync);
  add("copyts", o.CopyTimestamp);
  add("ss", o.TimeStart);
  add("t", o.TimeLength);
  // The enums are written as their numbers; e.g. SVCD, PAL, default NTSC gives target=2,1,2.
  add("target", Format("%d,%d,%d", o.TargetType, o.NormType, o.NormDefault));
  add("hook", o.CustomHook);
  add("join", o.Join);
  add("packetsize", o.PacketSize);
  add("muxrate", o.MuxRate);
  // The whole option text goes in as it is, and its own newlines make it span several lines of the
  // key, so any change to it changes the key.
  add("options", o.ExtOptions);
  return key;
}

TOutputOptions OutputOptionsFromText(const std::string &AText) {
  TOutputOptions r;
  InitOutputOptions(r);
  // The checks run in order and the first matching name wins; a line matching none keeps its
  // original name and value in ExtOptions.
  for (const TOptionLine &line : SplitOptionText(AText)) {
    if (SameText(line.Name, "Hook") || SameText(line.Name, "CustomHook"))
      r.CustomHook = true;
    else if (SameText(line.Name, "Join"))
      r.Join = true;
    else if (SameText(line.Name, "TimeStart"))
      r.TimeStart = TimeValue(line.Value);
    else if (SameText(line.Name, "TimeLength"))
      r.TimeLength = TimeValue(line.Value);
    else
      AppendLine(r.ExtOptions, line);
  }
  return r;
}

// ---------------------------------------------------------------------------------------------

std::string TDefaultsList::Value(const std::string &AName) const {
  // Linear, case-insensitive search that returns the first line with that name, which can also be
  // a line added by AddPending.
  for (const TOptionLine &l : FLines)
    if (SameText(l.Name, AName))
      return l.Value;
  // An absent name reads as empty, and callers treat that as "not set".
  return std::string();
}

void TDefaultsList::SetValue(const std::string &AName, const std::string &AValue) {
  for (auto it = FLines.begin(); it != FLines.end(); ++it)
    if (SameText(it->Name, AName)) {
      // An empty value deletes the line; erase invalidates the iterator, hence the immediate
      // return.
      if (AValue.empty())
        FLines.erase(it);
      else
        it->Value = AValue;
      return;
    }
  // Setting an absent name to empty adds nothing, so SetValue never stores an empty value.
  if (!AValue.empty())
    FLines.push_back({AName, AValue});
}

// No lookup here: duplicate names are kept, one line per occurrence, and TakeLine consumes them
// front to back.
void TDefaultsList::AddPending(const std::string &AName, const std::string &AValue) {
  FLines.push_back({AName, AValue});
}

bool TDefaultsList::TakeLine(const std::string &AName, std::string &AValue) {
  for (auto it = FLines.begin(); it != FLines.end(); ++it)
    if (it->Name == AName) {
      AValue = it->Value;
      FLines.erase(it);
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------------------------

void ApplyExtOptions(TCustomFFmpeg &ATask, const std::string &AText, bool AInputSide) {
  // Names are lower-cased both for matching and for the ParseOption call.
  for (const TOptionLine &line : SplitOptionText(AText)) {
    const std::string name = LowerCaseText(line.Name);
    // New-stream lines are left to ApplyNewStreams after the output opens; presets and filters
    // reach the task through the "def_" entries in PrepareOutput.
    if (OneOf(name,
              {"newvideo", "newaudio", "newsubtitle", "apre", "vpre", "spre", "vfilters", "vf"}))
      continue;
    // On the output side, codecs and size come from the "def_" entries in PrepareOutput and the
    // pending lines in ApplyNewStreams, so they are skipped here.
    if (!AInputSide && OneOf(name, {"acodec", "vcodec", "scodec", "s"}))
      continue;
    ATask.ParseOption(name, line.Value);
  }
}

void ApplyInputOptions(TCustomFFmpeg &ATask, TInputOptions &AOptions,
                       const std::string &AFileName) {
  // The record is updated in place, so the caller sees the file name that was actually used.
  if (AOptions.FileName.empty())
    AOptions.FileName = AFileName;
  ApplyExtOptions(ATask, AOptions.ExtOptions, true);
  ATask.SetFileFormat(AOptions.FileFormat);
  ATask.SetStartTime(AOptions.TimeStart);
  ATask.SetProgramID(AOptions.ProgramID);
}

void CollectStreamDefaults(const TOutputOptions &AOptions, TDefaultsList &ADefaults) {
  // An empty record field removes any existing entry of that name, because SetValue erases on an
  // empty value.
  ADefaults.SetValue("def_acodec", AOptions.AudioCodec);
  ADefaults.SetValue("def_vcodec", AOptions.VideoCodec);
  ADefaults.SetValue("def_scodec", AOptions.SubtitleCodec);
  ADefaults.SetValue("def_apre", AOptions.AudioPreset);
  ADefaults.SetValue("def_vpre", AOptions.VideoPreset);
  ADefaults.SetValue("def_spre", AOptions.SubtitlePreset);
  ADefaults.SetValue("def_s", AOptions.FrameSize);
  ADefaults.SetValue("def_vf", AOptions.VideoFilters);
  for (const TOptionLine &line : SplitOptionText(AOptions.ExtOptions)) {
    std::string name = LowerCaseText(line.Name);
    // Only stream-related lines that carry a value count; e.g. "vcodec=" is ignored.
    if (line.Value.empty() ||
        !OneOf(name, {"acodec", "vcodec", "scodec", "apre", "vpre", "spre", "s", "vfilters", "vf"}))
      continue;
    // vfilters is folded into vf, so both spellings feed the same def_vf entry and the same
    // pending vf lines.
    if (name == "vfilters")
      name = "vf";
    // A text line fills the default only when the record field left it empty. E.g. an empty
    // VideoCodec with the lines vcodec=a and vcodec=b gives def_vcodec=a, and pending vcodec lines
    // a then b.
    if (ADefaults.Value("def_" + name).empty())
      ADefaults.SetValue("def_" + name, line.Value);
    // Every such line, including the one that seeded the default, is queued for TakePending.
    ADefaults.AddPending(name, line.Value);
  }
}

bool RecordingTimestampOf(double ADateTime, int64_t &ASeconds) {
  // Zero means now: the system clock's seconds since the epoch, rounded to a whole second.
  if (ADateTime == 0) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double seconds = std::chrono::duration<double>(now).count();
    ASeconds = static_cast<int64_t>(std::nearbyint(seconds));
    return true;
  }
  // Days 1 to 2958465 are the years up to 9999.
  if (!(ADateTime > 0 && ADateTime < 2958466))
    return false;
  // 25569 is the day number of 1970-01-01 in this count. E.g. 45000.5 gives (45000.5 - 25569) *
  // 86400 = 1678881600, which is the local wall-clock time still lacking the zone offset.
  const double local = (ADateTime - 25569.0) * 86400.0; // wall-clock seconds, read as UTC
  // The fraction of a second is split off because time_t only carries whole seconds through the
  // round trip; it is added back before rounding.
  const double whole = std::floor(local);
  const time_t wall = static_cast<time_t>(whole);
  struct tm tm {};
  // gmtime_r spreads the wall-clock seconds into calendar fields without any zone shift, and
  // mktime below reads those same fields as local time, which yields the true UTC seconds.
  if (gmtime_r(&wall, &tm) == nullptr)
    return false;
  // The zone's offset on that date, daylight saving included: a summer date converted with the
  // standard offset alone would be an hour off.
  tm.tm_isdst = -1;
  tzset();
  time_t utc = mktime(&tm);
  // If mktime fails, the zone's standard offset is used instead: POSIX timezone is seconds west of
  // UTC, so adding it turns local time into UTC, but without daylight saving.
  if (utc == static_cast<time_t>(-1))
    utc = wall + timezone;
  ASeconds = static_cast<int64_t>(std::nearbyint(static_cast<double>(utc) + (local - whole)));
  return true;
}

// Most fields are applied only when set (a positive number or non-empty text). The languages,
// InputSync, both sync methods, TimeStart and TimeLength are always passed, so their defaults
// reach the task too.
void ApplyOutputRecord(TCustomFFmpeg &ATask, const TOutputOptions &AOptions) {
  const TOutputOptions &o = AOptions;
  if (!o.FileFormat.empty())
    ATask.SetFileFormat(o.FileFormat);
  if (o.PacketSize > 0)
    ATask.SetCodecOptionInt("packetsize", o.PacketSize);
  if (o.MuxRate > 0)
    ATask.SetCodecOptionInt("muxrate", o.MuxRate);
  if (o.MuxDelay > 0)
    ATask.SetMuxMaxDelay(o.MuxDelay);
  if (o.MuxPreload > 0)
    ATask.SetMuxPreload(o.MuxPreload);
  // The disable and copy-timestamp flags are only ever raised here; a false field leaves whatever
  // the task already had.
  if (o.DisableAudio)
    ATask.Faudio_disable = true;
  // Unlike the other numbers, a volume of 0 is applied.
  if (o.AudioVolume >= 0)
    ATask.SetAudioVolume(o.AudioVolume);
  if (o.AudioChannels > 0)
    ATask.SetAudioChannels(o.AudioChannels);
  if (o.AudioSampleRate > 0)
    ATask.SetAudioSampleRate(o.AudioSampleRate);
  if (o.AudioBitrate > 0)
    ATask.SetCodecOptionInt("ab", o.AudioBitrate);
  if (o.AudioBitRateTolerance > 0)
    ATask.SetCodecOptionInt("abt", o.AudioBitRateTolerance);
  ATask.Faudio_language = o.AudioLanguage;
  ATask.SetAudioSyncMethod(o.AudioSyncMethod);
  if (!o.AudioTag.empty())
    ATask.SetAudioTag(o.AudioTag);
  if (o.DisableVideo)
    ATask.Fvideo_disable = true;
  if (!o.FrameRate.empty())
    ATask.SetFrameRate(o.FrameRate);
  if (!o.FrameAspectRatio.empty())
    ATask.SetFrameAspectRatio(o.FrameAspectRatio);
  if (o.CropTop > 0)
    ATask.SetCropTop(o.CropTop);
  if (o.CropBottom > 0)
    ATask.SetCropBottom(o.CropBottom);
  if (o.CropLeft > 0)
    ATask.SetCropLeft(o.CropLeft);
  if (o.CropRight > 0)
    ATask.SetCropRight(o.CropRight);
  if (o.GroupPictureSize > 0)
    ATask.SetCodecOptionInt("g", o.GroupPictureSize);
  if (o.VideoBitrate > 0)
    ATask.SetCodecOptionInt("vb", o.VideoBitrate);
  if (o.VideoMaxRate > 0)
    ATask.SetCodecOptionInt("maxrate", o.VideoMaxRate);
  if (o.VideoMinRate > 0)
    ATask.SetCodecOptionInt("minrate", o.VideoMinRate);
  if (o.VideoBitRateTolerance > 0)
    ATask.SetCodecOptionInt("bt", o.VideoBitRateTolerance);
  if (o.VideoBufSize > 0)
    ATask.SetCodecOptionInt("bufsize", o.VideoBufSize);
  ATask.SetVideoSyncMethod(o.VideoSyncMethod);
  if (!o.VideoTag.empty())
    ATask.SetVideoTag(o.VideoTag);
  ATask.Fvideo_language = o.VideoLanguage;
  if (o.DisableSubtitle)
    ATask.Fsubtitle_disable = true;
  ATask.Fsubtitle_language = o.SubtitleLanguage;
  ATask.Finput_sync = o.InputSync;
  if (o.CopyTimestamp)
    ATask.Fcopy_ts = true;
  ATask.SetStartTime(o.TimeStart);
  ATask.SetRecordingTime(o.TimeLength);
  int64_t stamp = 0;
  // A negative TimeStamp means none, and a value RecordingTimestampOf rejects leaves
  // Frecording_timestamp as it was.
  if (o.Info.TimeStamp >= 0 && RecordingTimestampOf(o.Info.TimeStamp, stamp))
    ATask.Frecording_timestamp = stamp;
  if (o.Info.Year > 0)
    ATask.AddMetadata("year", std::to_string(o.Info.Year));
  if (o.Info.Track > 0)
    ATask.AddMetadata("track", std::to_string(o.Info.Track));
  // Pointers into the record, paired with metadata keys; empty texts add no metadata.
  const std::pair<const char *, const std::string *> texts[] = {
      {"title", &o.Info.Title},     {"author", &o.Info.Author}, {"copyright", &o.Info.Copyright},
      {"comment", &o.Info.Comment}, {"album", &o.Info.Album},   {"genre", &o.Info.Genre}};
  for (const auto &[key, value] : texts)
    if (!value->empty())
      ATask.AddMetadata(key, *value);
}

void PrepareOutput(TCustomFFmpeg &ATask, TOutputOptions &AOptions, TDefaultsList &ADefaults,
                   const std::string &AFileName) {
  // ADefaults must start empty: entries left from another output would be read as this output's
  // defaults, and its pending lines would be handed to this output's streams.
  if (AOptions.FileName.empty())
    AOptions.FileName = AFileName;
  CollectStreamDefaults(AOptions, ADefaults);
  // Only VCD, SVCD and DVD set a target; TargetType indexes the table directly, e.g. ttSVCD (2)
  // gives "svcd".
  if (AOptions.TargetType >= ttVCD && AOptions.TargetType <= ttDVD) {
    static const char *const targets[] = {"", "vcd", "svcd", "dvd"};
    // ntAuto gives "auto". For the default norm, anything other than ntPAL gives "ntsc".
    const char *norm = AOptions.NormType == ntPAL    ? "pal"
                       : AOptions.NormType == ntNTSC ? "ntsc"
                                                     : "auto";
    ATask.SetTarget(targets[AOptions.TargetType], norm,
                    AOptions.NormDefault == ntPAL ? "pal" : "ntsc");
  }
  ATask.SetAudioCodec(ADefaults.Value("def_acodec"));
  ATask.SetVideoCodec(ADefaults.Value("def_vcodec"));
  ATask.SetSubtitleCodec(ADefaults.Value("def_scodec"));
  ATask.ApplyPreset("apre", ADefaults.Value("def_apre"));
  ATask.ApplyPreset("vpre", ADefaults.Value("def_vpre"));
  ATask.ApplyPreset("spre", ADefaults.Value("def_spre"));
  ApplyExtOptions(ATask, AOptions.ExtOptions, false);
  ApplyOutputRecord(ATask, AOptions);
  ATask.SetFrameSize(ADefaults.Value("def_s"));
  ATask.SetVideoFilters(ADefaults.Value("def_vf"));
}

// Each pending line is used once; after they run out, every further stream of that kind gets the
// def_ value, which reads empty when absent.
void TakePending(TCustomFFmpeg &ATask, TDefaultsList &ADefaults, const std::string &AName) {
  std::string value;
  if (!ADefaults.TakeLine(AName, value))
    value = ADefaults.Value("def_" + AName);
  ATask.ParseOption(AName, value);
}

void ApplyNewStreams(TCustomFFmpeg &ATask, const std::string &AExtOptions,
                     TDefaultsList &ADefaults) {
  for (const TOptionLine &line : SplitOptionText(AExtOptions)) {
    const std::string name = LowerCaseText(line.Name);
    // Each new-stream line first sets that stream's codec and preset, plus size and filters for
    // video, and only then passes the new-stream line itself to ParseOption. E.g. two newaudio
    // lines with only acodec=a pending: the first stream gets a, the second gets def_acodec.
    if (name == "newaudio") {
      TakePending(ATask, ADefaults, "acodec");
      TakePending(ATask, ADefaults, "apre");
    } else if (name == "newvideo") {
      TakePending(ATask, ADefaults, "vcodec");
      TakePending(ATask, ADefaults, "vpre");
      TakePending(ATask, ADefaults, "s");
      TakePending(ATask, ADefaults, "vf");
    } else if (name == "newsubtitle") {
      TakePending(ATask, ADefaults, "scodec");
      TakePending(ATask, ADefaults, "spre");
    } else {
      // All other lines were already applied by ApplyExtOptions or PrepareOutput.
      continue;
    }
    ATask.ParseOption(name, line.Value);
  }
}
