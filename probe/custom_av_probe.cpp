/*
 * Loads the libraries, opens a file under a deadline or binds a format context the caller owns,
 * and reports file, stream and tag information as values or as a text listing. LoadFile opens and
 * probes the input, then RefreshInfo fills the file size, the stream counts and the first stream
 * index of each kind, which the stream lookups below rely on. Most queries first check that a
 * handle is present; failures go through ReportError, which logs the message and keeps it in
 * FLastErrMsg. CloseFile drops an owned context and resets every count to -1, and the destructor
 * ends with it.
 */
#include "custom_av_probe.h"

#include "ff_error.h"
#include "ff_logger.h"
#include "ff_utils.h"
#include "ffmpeg_loader.h"
#include "probe_text.h"
#include "unicode_protocol.h"

#include <cctype>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

extern "C" {
#include <libavutil/parseutils.h>
}

namespace {

// The warning a query reports when no handle is present; ReportError also keeps it as the last
// error.
const char *const FileNotLoaded = "file not loaded.";

// Looks the key up with flags 0, so the whole key must match, ignoring case; an absent entry or a
// null value gives an empty string.
std::string TagValue(const AVDictionary *AMetadata, const char *AKey) {
  const AVDictionaryEntry *e = av_dict_get(AMetadata, AKey, nullptr, 0);
  return e && e->value ? std::string(e->value) : std::string();
}

// The leading number of a tag such as "2010-05-01" or "3/12"; 0 when there is none.
int LeadingNumber(const std::string &AText) {
  // Spaces are skipped, then digits are read until the first other character: "2010-05-01" gives
  // 2010 and "3/12" gives 3. Reading stops once v reaches 100000000, so the result is at most
  // 999999999 and fits in an int.
  size_t i = 0;
  while (i < AText.size() && std::isspace(static_cast<unsigned char>(AText[i])))
    ++i;
  long v = 0;
  for (; i < AText.size() && std::isdigit(static_cast<unsigned char>(AText[i])) && v < 100000000;
       ++i)
    v = v * 10 + (AText[i] - '0');
  return static_cast<int>(v);
}

// Converts a stream time to microseconds, or -1 for an unknown time: 90000 at a time base of
// 1/90000 gives 1000000.
int64_t ScaledTime(int64_t ATime, AVRational ATimeBase) {
  return ATime == AV_NOPTS_VALUE ? -1 : av_rescale_q(ATime, ATimeBase, AVRational{1, 1000000});
}

} // namespace

TCustomAVProbe::TCustomAVProbe(void *AOwner) : TFFBaseComponent(AOwner) {}

// The qualified call runs this class's CloseFile; during destruction a derived override can no
// longer be reached anyway.
TCustomAVProbe::~TCustomAVProbe() {
  TCustomAVProbe::CloseFile();
}

bool TCustomAVProbe::AVLibLoaded() const {
  return FFLoader().Loaded(ProbeLibraries);
}

// The path is set before loading; on failure the loader's message becomes the last error.
bool TCustomAVProbe::LoadAVLib(const std::string &APath) {
  FFLoader().SetLibraryPath(APath);
  if (FFLoader().Load(ProbeLibraries))
    return true;
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

void TCustomAVProbe::UnloadAVLib() {
  FFLoader().Unload(ProbeLibraries);
}

// Throws naming the first library that is not loaded, checked in the order codec, format, util,
// scale.
void TCustomAVProbe::CheckLibraries() const {
  static const struct {
    TLibrary Lib;
    const char *Msg;
  } checks[] = {{avCodec, "LibAVCodec not loaded."},
                {avFormat, "LibAVFormat not loaded."},
                {avUtil, "LibAVUtil not loaded."},
                {swScale, "LibSwScale not loaded."}};
  for (const auto &c : checks)
    if (!FFLoader().Loaded(c.Lib))
      throw EAVProbeError(c.Msg);
}

// The library's level is mapped to the logger's level; the message also becomes FLastErrMsg.
void TCustomAVProbe::ReportError(int ALibraryLevel, const std::string &AMsg) {
  GetLogger()->Log(this, LogLevelFromLibrary(ALibraryLevel), AMsg);
  FLastErrMsg = AMsg;
}

bool TCustomAVProbe::CheckFileLoaded() {
  if (FFileHandle != nullptr)
    return true;
  ReportError(AV_LOG_WARNING, FileNotLoaded);
  return false;
}

// FTimeout is counted from this call; DeadlinePassed is true only once the clock is strictly past
// it.
void TCustomAVProbe::StartDeadline() {
  FDeadline = std::chrono::steady_clock::now() + FTimeout;
}

bool TCustomAVProbe::DeadlinePassed() const {
  return std::chrono::steady_clock::now() > FDeadline;
}

// AOpaque is the prober set in LoadFile; returning 1 makes the library give up the blocking
// operation it is in.
int TCustomAVProbe::InterruptCallback(void *AOpaque) {
  return static_cast<TCustomAVProbe *>(AOpaque)->DeadlinePassed() ? 1 : 0;
}

// CheckLibraries may throw before the current file is closed. An unknown format name fails without
// logging, and only FLastErrMsg is set.
bool TCustomAVProbe::LoadFile(const std::string &AFileName, const std::string &AFormatName) {
  CheckLibraries();
  CloseFile();
  const AVInputFormat *format = nullptr;
  if (!AFormatName.empty()) {
    format = av_find_input_format(AFormatName.c_str());
    if (format == nullptr) {
      FLastErrMsg = "Unknown input format: " + AFormatName;
      return false;
    }
  }
  AVFormatContext *ctx = avformat_alloc_context();
  if (ctx == nullptr) {
    ReportError(AV_LOG_ERROR, FormatLibraryError(AFileName, AVERROR(ENOMEM)));
    return false;
  }
  // A damaged or endless input must not hold the caller (the window adds files on its thread).
  ctx->interrupt_callback = AVIOInterruptCB{InterruptCallback, this};
  // Started once, just before opening; it is not restarted, so opening and the stream-info probe
  // below share one timeout.
  StartDeadline();
  const int ret = FFOpenInput(&ctx, FileNameToURL(AFileName), format, nullptr);
  if (ret < 0) {
    ReportError(AV_LOG_ERROR, FormatLibraryError(AFileName, ret));
    // Nothing is stored yet, so this only resets the fields and counts.
    CloseFile();
    return false;
  }
  // From here FOwnedContext owns the context and frees it on reset; FFileHandle is the pointer
  // every query reads.
  FOwnedContext.reset(ctx);
  FFileHandle = ctx;
  FOwnHandle = true;
  // Not under the library lock, so that files are examined on every core at once: the decoders
  // that probing opens are the libraries' own, which serialise the set-ups that are not
  // thread-safe themselves.
  const int probed = avformat_find_stream_info(ctx, nullptr);
  // A failed probe closes the file, which frees the context that is now owned.
  if (probed < 0) {
    FLastErrMsg = AFileName + ": could not find codec parameters";
    CloseFile();
    return false;
  }
  RefreshInfo();
  // Set last, because CloseFile clears it and it should name the format only after a successful
  // load.
  FForceFormat = AFormatName;
  return true;
}

// The caller keeps ownership: FOwnedContext stays empty, so a later CloseFile only forgets the
// pointer.
void TCustomAVProbe::BindFileHandle(AVFormatContext *AContext) {
  CheckLibraries();
  CloseFile();
  FFileHandle = AContext;
  FOwnHandle = false;
  RefreshInfo();
}

// RefreshInfo runs with a null handle and so sets the size and all counts and indexes to -1.
void TCustomAVProbe::CloseFile() {
  FForceFormat.clear();
  FOwnedContext.reset();
  FFileHandle = nullptr;
  FOwnHandle = false;
  RefreshInfo();
}

void TCustomAVProbe::RefreshInfo() {
  FFileSize = -1;
  FStreamCount = FProgramCount = -1;
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = -1;
  FFirstAudioStreamIndex = FFirstVideoStreamIndex = FFirstSubtitleStreamIndex = -1;
  if (FFileHandle == nullptr)
    return;
  AVFormatContext *ctx = FFileHandle;
  // A positive size from the I/O layer wins. Otherwise the URL's file is examined: a regular file
  // gives its size, any other kind -1; if that fails, an I/O size of 0 is kept and any negative
  // one becomes -1.
  const int64_t ioSize = ctx->pb ? avio_size(ctx->pb) : -1;
  if (ioSize > 0) {
    FFileSize = ioSize;
  } else {
    struct stat st;
    const std::string name = ctx->url ? URLToFileName(ctx->url) : std::string();
    if (!name.empty() && stat(name.c_str(), &st) == 0)
      FFileSize = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
    else
      FFileSize = ioSize < 0 ? -1 : ioSize;
  }
  FStreamCount = static_cast<int>(ctx->nb_streams);
  FProgramCount = static_cast<int>(ctx->nb_programs);
  // With a file, counts start at 0; a stream sets its kind's first index only when that count was
  // still 0, so a file with audio in streams 1 and 3 gets index 1.
  FAudioStreamCount = FVideoStreamCount = FSubtitleStreamCount = 0;
  for (int i = 0; i < FStreamCount; ++i) {
    switch (ctx->streams[i]->codecpar->codec_type) {
    case AVMEDIA_TYPE_AUDIO:
      if (FAudioStreamCount++ == 0)
        FFirstAudioStreamIndex = i;
      break;
    case AVMEDIA_TYPE_VIDEO:
      if (FVideoStreamCount++ == 0)
        FFirstVideoStreamIndex = i;
      break;
    case AVMEDIA_TYPE_SUBTITLE:
      if (FSubtitleStreamCount++ == 0)
        FFirstSubtitleStreamIndex = i;
      break;
    default:
      break;
    }
  }
}

std::string TCustomAVProbe::FileName() {
  if (!CheckFileLoaded())
    return "";
  return FFileHandle->url ? URLToFileName(FFileHandle->url) : std::string();
}

std::string TCustomAVProbe::FormatName() {
  if (!CheckFileLoaded())
    return "";
  const AVInputFormat *f = FFileHandle->iformat;
  return f && f->name ? f->name : "";
}

std::string TCustomAVProbe::FormatLongName() {
  if (!CheckFileLoaded())
    return "";
  const AVInputFormat *f = FFileHandle->iformat;
  return f && f->long_name ? f->long_name : "";
}

// Start time and duration are in microseconds, or -1 when unknown. TimeStamp is in seconds, taken
// from a positive "creation_time" tag parsed as a date, and stays 0 otherwise.
TFileStreamInfo TCustomAVProbe::FileStreamInfo() {
  TFileStreamInfo info;
  if (!CheckFileLoaded())
    return info;
  const AVFormatContext *ctx = FFileHandle;
  const AVDictionary *m = ctx->metadata;
  info.StartTime = ctx->start_time == AV_NOPTS_VALUE ? -1 : ctx->start_time;
  info.Duration = ctx->duration == AV_NOPTS_VALUE ? -1 : ctx->duration;
  info.BitRate = ctx->bit_rate;
  info.TimeStamp = 0;
  const std::string created = TagValue(m, "creation_time");
  int64_t created_us = 0;
  if (!created.empty() && av_parse_time(&created_us, created.c_str(), 0) == 0 && created_us > 0)
    info.TimeStamp = created_us / 1000000;
  // Without a "year" tag the "date" tag is used; "2010-05-01" gives 2010.
  std::string year = TagValue(m, "year");
  if (year.empty())
    year = TagValue(m, "date");
  info.Year = LeadingNumber(year);
  info.Track = LeadingNumber(TagValue(m, "track"));
  info.Title = TagValue(m, "title");
  info.Author = TagValue(m, "author");
  info.Copyright = TagValue(m, "copyright");
  info.Comment = TagValue(m, "comment");
  info.Album = TagValue(m, "album");
  info.Genre = TagValue(m, "genre");
  return info;
}

// Mends a zero time-base denominator in place so that later rescales never see it: 1/0 becomes 1/1
// and 0/0 becomes 0/1. The index must already be valid.
AVStream *TCustomAVProbe::StreamAt(int AStreamIndex) {
  AVStream *st = FFileHandle->streams[AStreamIndex];
  if (st->time_base.den == 0)
    st->time_base.den = st->time_base.num != 0 ? st->time_base.num : 1;
  return st;
}

// A negative index picks the first stream of the kind; the index is checked against both the
// stored count and the context's count.
int TCustomAVProbe::StreamIndexOfKind(int AStreamIndex, AVMediaType AType, const char *AKindName,
                                      int AFirstIndex) {
  if (!CheckFileLoaded())
    return -1;
  int index = AStreamIndex;
  if (index < 0) {
    index = AFirstIndex;
    if (index < 0) {
      ReportError(AV_LOG_ERROR, Format("no %s stream.", AKindName));
      return -1;
    }
  }
  if (index >= FStreamCount || index >= static_cast<int>(FFileHandle->nb_streams)) {
    ReportError(AV_LOG_ERROR, Format("stream index #%d is invalid.", index));
    return -1;
  }
  if (FFileHandle->streams[index]->codecpar->codec_type != AType) {
    ReportError(AV_LOG_ERROR, Format("stream #%d is not %s stream.", index, AKindName));
    return -1;
  }
  return index;
}

TAudioStreamInfo TCustomAVProbe::AudioStreamInfo(int AStreamIndex) {
  TAudioStreamInfo info;
  const int index =
      StreamIndexOfKind(AStreamIndex, AVMEDIA_TYPE_AUDIO, "audio", FFirstAudioStreamIndex);
  if (index < 0)
    return info;
  AVStream *st = StreamAt(index);
  const AVCodecParameters *par = st->codecpar;
  info.Language = TagValue(st->metadata, "language");
  info.CodecName = CodecDisplayName(par);
  info.StartTime = st->start_time;
  info.StartTimeScaled = ScaledTime(st->start_time, st->time_base);
  info.Duration = st->duration;
  info.DurationScaled = ScaledTime(st->duration, st->time_base);
  info.BitRate = par->bit_rate;
  info.Channels = par->ch_layout.nb_channels;
  info.SampleRate = par->sample_rate;
  info.SampleFormat = par->format;
  return info;
}

TVideoStreamInfo TCustomAVProbe::VideoStreamInfo(int AStreamIndex) {
  TVideoStreamInfo info;
  const int index =
      StreamIndexOfKind(AStreamIndex, AVMEDIA_TYPE_VIDEO, "video", FFirstVideoStreamIndex);
  if (index < 0)
    return info;
  AVStream *st = StreamAt(index);
  const AVCodecParameters *par = st->codecpar;
  info.Language = TagValue(st->metadata, "language");
  info.CodecName = CodecDisplayName(par);
  info.StartTime = st->start_time;
  info.StartTimeScaled = ScaledTime(st->start_time, st->time_base);
  info.Duration = st->duration;
  info.DurationScaled = ScaledTime(st->duration, st->time_base);
  info.BitRate = par->bit_rate;
  info.Height = par->height;
  info.Width = par->width;
  const AVRational sar = par->sample_aspect_ratio;
  // An unknown ratio (0, or a zero denominator) or an empty picture gives 0.
  info.AspectRatio =
      sar.num == 0 || sar.den == 0 || par->height == 0
          ? 0.0f
          : static_cast<float>(par->width * (static_cast<double>(sar.num) / sar.den) / par->height);
  info.PixFmt = par->format;
  info.FrameRate = st->r_frame_rate;
  info.DisplayTurn = DisplayTurnOf(st);
  return info;
}

TSubtitleStreamInfo TCustomAVProbe::SubtitleStreamInfo(int AStreamIndex) {
  TSubtitleStreamInfo info;
  const int index =
      StreamIndexOfKind(AStreamIndex, AVMEDIA_TYPE_SUBTITLE, "subtitle", FFirstSubtitleStreamIndex);
  if (index < 0)
    return info;
  // Reads the stream directly, as nothing here needs a time base.
  const AVStream *st = FFileHandle->streams[index];
  info.Language = TagValue(st->metadata, "language");
  info.CodecName = CodecDisplayName(st->codecpar);
  return info;
}

// Unlike StreamIndexOfKind, a negative index is reported as invalid here rather than picking a
// first stream.
bool TCustomAVProbe::IsStreamOfKind(int AStreamIndex, AVMediaType AType) {
  if (!CheckFileLoaded())
    return false;
  if (AStreamIndex < 0 || AStreamIndex >= FStreamCount ||
      AStreamIndex >= static_cast<int>(FFileHandle->nb_streams)) {
    ReportError(AV_LOG_ERROR, Format("stream index #%d is invalid.", AStreamIndex));
    return false;
  }
  return FFileHandle->streams[AStreamIndex]->codecpar->codec_type == AType;
}

bool TCustomAVProbe::IsAudioStream(int AStreamIndex) {
  return IsStreamOfKind(AStreamIndex, AVMEDIA_TYPE_AUDIO);
}

bool TCustomAVProbe::IsVideoStream(int AStreamIndex) {
  return IsStreamOfKind(AStreamIndex, AVMEDIA_TYPE_VIDEO);
}

bool TCustomAVProbe::IsSubtitleStream(int AStreamIndex) {
  return IsStreamOfKind(AStreamIndex, AVMEDIA_TYPE_SUBTITLE);
}

// Builds one listing line, e.g. a time base of 2/50 is shown reduced to 1/25.
std::string TCustomAVProbe::StreamLine(int AStreamIndex) {
  AVStream *st = StreamAt(AStreamIndex);
  const AVCodecParameters *par = st->codecpar;
  std::string line = Format("Stream #%d", AStreamIndex);
  if (FFileHandle->iformat && (FFileHandle->iformat->flags & AVFMT_SHOW_IDS))
    line += Format("[0x%x]", static_cast<unsigned>(st->id));
  const std::string language = TagValue(st->metadata, "language");
  if (!language.empty())
    line += "(" + language + ")";
  const AVRational tb = st->time_base;
  int g = static_cast<int>(av_gcd(tb.num, tb.den));
  if (g == 0)
    g = 1;
  line += Format(", %d/%d", tb.num / g, tb.den / g);

  // The codec text stays empty when the context cannot be allocated or filled from the parameters.
  char desc[256] = "";
  CodecContextPtr cc(avcodec_alloc_context3(nullptr));
  if (cc && avcodec_parameters_to_context(cc.get(), par) >= 0)
    avcodec_string(desc, sizeof(desc), cc.get(), 0);
  line += ": ";
  line += desc;

  const AVRational par_sar = st->sample_aspect_ratio;
  // Shown only when the stream's ratio is set and differs from the codec parameters' ratio:
  // 720x576 at 16:15 gives 11520:8640, reduced to DAR 4:3.
  if (par_sar.num != 0 && av_cmp_q(par_sar, par->sample_aspect_ratio) != 0) {
    AVRational dar;
    av_reduce(&dar.num, &dar.den, static_cast<int64_t>(par->width) * par_sar.num,
              static_cast<int64_t>(par->height) * par_sar.den, 1024 * 1024);
    line += Format(", PAR %d:%d DAR %d:%d", par_sar.num, par_sar.den, dar.num, dar.den);
  }
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    const auto rate = [&line](AVRational r, const char *unit) {
      if (r.num != 0 && r.den != 0)
        line += RateText(av_q2d(r), unit);
    };
    rate(st->avg_frame_rate, "fps");
    rate(st->r_frame_rate, "tbr");
    // The inverse time base: 1/90000 shows as 90000 tbn.
    rate(AVRational{tb.den, tb.num}, "tbn");
    // Today's streams carry no codec time base; a codec context filled from the stream's
    // parameters has none either, so "tbc" is left out.
    const std::string turn = DisplayTurnText(DisplayTurnOf(st));
    if (!turn.empty())
      line += ", " + turn;
  }
  if (st->start_time != AV_NOPTS_VALUE)
    line += ", StartTime: " + StartTimeText(ScaledTime(st->start_time, tb));
  line +=
      ", Duration: " + (st->duration != AV_NOPTS_VALUE ? DurationText(ScaledTime(st->duration, tb))
                                                       : std::string("N/A"));
  return line;
}

// Lines end in CR LF. Streams named by a program are listed under it first and the rest
// afterwards; a stream in two programs appears under both, and out-of-range indexes are skipped.
std::string TCustomAVProbe::FileInfoText() {
  if (!CheckFileLoaded())
    return "";
  const AVFormatContext *ctx = FFileHandle;
  std::vector<std::string> lines;
  lines.push_back("File Name: " + FileName());
  lines.push_back("Format Name: " + FormatName());
  lines.push_back("Format Long Name: " + FormatLongName());
  lines.push_back("File Size: " + SizeText(FFileSize));
  lines.push_back("Duration: " + (ctx->duration == AV_NOPTS_VALUE || ctx->duration < 0
                                      ? std::string("N/A")
                                      : DurationText(ctx->duration)));
  if (ctx->start_time != AV_NOPTS_VALUE && ctx->start_time >= 0)
    lines.push_back("StartTime: " + StartTimeText(ctx->start_time));
  // Shown in whole kb/s, truncated: 1499999 b/s gives 1499.
  lines.push_back(ctx->bit_rate < 1 ? std::string("Bit Rate: N/A")
                                    : Format("Bit Rate: %lld kb/s",
                                             static_cast<long long>(ctx->bit_rate / 1000)));
  // Parses the tags again through FileStreamInfo; a zero or absent time stamp adds no line.
  const int64_t timeStamp = FileStreamInfo().TimeStamp;
  if (timeStamp > 0)
    lines.push_back("Time Stamp: " + TimeStampText(timeStamp));
  MetadataListing(ctx->metadata, "", lines);

  const int streams = static_cast<int>(ctx->nb_streams);
  std::vector<bool> listed(static_cast<size_t>(streams), false);
  for (unsigned p = 0; p < ctx->nb_programs; ++p) {
    const AVProgram *prog = ctx->programs[p];
    // Today's readers name these tags "service_provider" and "service_name".
    std::string provider = TagValue(prog->metadata, "provider_name");
    if (provider.empty())
      provider = TagValue(prog->metadata, "service_provider");
    std::string name = TagValue(prog->metadata, "name");
    if (name.empty())
      name = TagValue(prog->metadata, "service_name");
    lines.push_back(Format("Program %d %s@%s", prog->id,
                           provider.empty() ? "N/A" : provider.c_str(),
                           name.empty() ? "N/A" : name.c_str()));
    MetadataListing(prog->metadata, "  ", lines);
    for (unsigned k = 0; k < prog->nb_stream_indexes; ++k) {
      const int index = static_cast<int>(prog->stream_index[k]);
      if (index < 0 || index >= streams)
        continue;
      lines.push_back(StreamLine(index));
      MetadataListing(ctx->streams[index]->metadata, "  ", lines);
      listed[static_cast<size_t>(index)] = true;
    }
  }
  for (int i = 0; i < streams; ++i) {
    if (listed[static_cast<size_t>(i)])
      continue;
    lines.push_back(StreamLine(i));
    MetadataListing(ctx->streams[i]->metadata, "  ", lines);
  }

  std::string text;
  for (const std::string &l : lines)
    text += l + "\r\n";
  return text;
}
