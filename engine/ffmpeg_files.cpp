/*
 * Opens the inputs of a transcoding job built on the FFmpeg libraries, records their stream
 * settings in the engine's state, and builds each output's format context with its video, audio,
 * subtitle and cover-art streams. Later calls create, settle and close the output files. Per-input
 * and per-stream option fields (codec names, copy flags, languages, pending rules) are used up and
 * cleared by the call they belong to, so they must be set before the matching OpenInputFile or
 * OpenOutputFile call. Output bookkeeping sits in vectors indexed by output file (Foutput_files,
 * Foutput_identity, Foutput_part, Foutput_rules, Foutput_streams), which OpenOutputFile grows
 * together and shrinks together on failure. The calls run in this order: OpenInputFile,
 * OpenOutputFile, CreateOutputFiles when the run starts, SettleOutputs after writing, and
 * CloseFiles to free everything and record the names the outputs ended up with.
 */
#include "ffmpeg_transcoder.h"
#include "ff_compat.h"

#include "display_turn.h"
#include "ff_logger.h"
#include "ffmpeg_loader.h"
#include "timing_rules.h"
#include "unicode_protocol.h"
#include "video_rules.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Marked noreturn so that callers can use it in place of a return on a failing branch; every
// failure it reports reaches the caller as an FFmpegException.
[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// Runs a clean-up on every way out of a scope unless dismissed.
template <class F> class TScopeExit {
public:
  // The callable is stored by value; class template argument deduction lets a lambda be passed
  // directly, as OpenInputFile does.
  explicit TScopeExit(F AFn) : FFn(std::move(AFn)) {}
  // Runs the clean-up only while still active. A destructor is noexcept by default, so a clean-up
  // that throws ends the program.
  ~TScopeExit() {
    if (FActive)
      FFn();
  }
  // After Dismiss, leaving the scope runs nothing.
  void Dismiss() { FActive = false; }
  // Copying is removed so that no second object can run the same clean-up a second time.
  TScopeExit(const TScopeExit &) = delete;
  TScopeExit &operator=(const TScopeExit &) = delete;

private:
  F FFn;
  // Cleared only by Dismiss.
  bool FActive = true;
};

// The sample aspect ratio that gives the display aspect AAspect at AWidth x AHeight, as the
// nearest fraction with terms up to 255.
AVRational SampleAspectOf(float AAspect, int AWidth, int AHeight) {
  // SAR = display aspect × height / width. Example: 16:9 at 720x576 gives 1.7778 × 576 / 720 =
  // 1.4222. The product is taken in 64 bits so that large sizes cannot overflow. With a zero side,
  // the SAR is worked out as if the frame were 4:3 in shape, so an aspect of 4/3 gives 1.
  const double sar = static_cast<int64_t>(AWidth) * AHeight != 0
                         ? static_cast<double>(AAspect) * AHeight / AWidth
                         : static_cast<double>(AAspect) * 3.0 / 4.0;
  // Rounds to the nearest fraction with terms up to 255; 1.4222 becomes 64/45.
  return av_d2q(sar, 255);
}

// Names of encoders this library build lacks, and what serves them: the native AAC encoder for
// "libfaac", the engine's own AMR-NB encoder for "libopencore_amrnb" (a decoder of that name is
// served by the native one).
constexpr const char *FAACName = "libfaac";
constexpr const char *AMRNBName = "libopencore_amrnb";

// Looks up an encoder by name, serving "libfaac" with the native AAC encoder when the library has
// no encoder of that name.
const AVCodec *EncoderByName(const std::string &AName) {
  // c_str() would cut the name at an embedded NUL, and the shorter name could then match another
  // encoder; such a name matches nothing.
  if (AName.find('\0') != std::string::npos)
    return nullptr;
  if (const AVCodec *codec = avcodec_find_encoder_by_name(AName.c_str()))
    return codec;
  // The fallback applies only when the exact name is missing. Example: "libfaac" in a build
  // without it gives the "aac" encoder; any other unknown name gives nullptr.
  return AName == FAACName ? avcodec_find_encoder_by_name("aac") : nullptr;
}

// The decoder counterpart: an unknown "libopencore_amrnb" falls back to the native "amrnb"
// decoder.
const AVCodec *DecoderByName(const std::string &AName) {
  if (AName.find('\0') != std::string::npos)
    return nullptr;
  if (const AVCodec *codec = avcodec_find_decoder_by_name(AName.c_str()))
    return codec;
  return AName == AMRNBName ? avcodec_find_decoder_by_name("amrnb") : nullptr;
}

// The name asks for the engine's AMR-NB encoder (the library has no encoder of that name).
bool IsOwnAMRNBEncoder(const std::string &AName) {
  // True only for the exact name and only while the library has no encoder of that name; a build
  // that has one uses its own instead.
  return AName == AMRNBName && avcodec_find_encoder_by_name(AMRNBName) == nullptr;
}

// The name asked for when another encoder serves it; empty otherwise.
std::string SubstitutedName(const std::string &AName) {
  // Reports which requested name another encoder is serving. Example: "libfaac" without a library
  // encoder of that name gives "libfaac", and "aac" gives "". new_audio_stream stores the result
  // in the stream setup.
  if (IsOwnAMRNBEncoder(AName))
    return AName;
  return AName == FAACName && avcodec_find_encoder_by_name(FAACName) == nullptr ? AName
                                                                                : std::string();
}

// The QuickTime family: its text subtitles are mov_text, which its muxers do not name.
bool IsMovFamily(const AVOutputFormat *AFormat) {
  // Compares the muxer's short name exactly; AFormat must not be null. ChooseStreamKinds and
  // ChooseSubtitleWay use this so that these formats count as taking subtitles even when their
  // muxer names no subtitle codec.
  for (const char *name : {"mp4", "mov", "3gp", "3g2"})
    if (std::strcmp(AFormat->name, name) == 0)
      return true;
  return false;
}

// Keeps AFormat when the encoder lists it, or when there is no encoder or no list. Otherwise it
// takes the first listed format. Example: s16 asked of an encoder listing only fltp gives fltp.
AVSampleFormat ChooseSampleFormat(const AVCodec *ACodec, AVSampleFormat AFormat) {
  const AVSampleFormat *formats = ACodec != nullptr ? CodecSampleFormats(ACodec) : nullptr;
  if (formats == nullptr)
    return AFormat;
  for (const AVSampleFormat *p = formats; *p != AV_SAMPLE_FMT_NONE; ++p)
    if (*p == AFormat)
      return AFormat;
  return formats[0];
}

// The listed rate nearest to ARate (the first of equally near ones); ARate when none is listed.
int ChooseSampleRate(const AVCodec *ACodec, int ARate) {
  // The list ends at 0. Example: 44100 asked of {48000, 32000, 16000} gives differences of 3900,
  // 12100 and 28100, so the result is 48000.
  const int *rates = ACodec != nullptr ? CodecSampleRates(ACodec) : nullptr;
  if (rates == nullptr)
    return ARate;
  int best = 0;
  int64_t bestDiff = INT64_MAX;
  for (const int *p = rates; *p != 0; ++p) {
    // The subtraction is done in 64 bits so that extreme int values cannot overflow.
    const int64_t diff = std::llabs(static_cast<int64_t>(*p) - ARate);
    // A strict comparison, so that of two equally near rates the earlier one stays.
    if (diff < bestDiff) {
      bestDiff = diff;
      best = *p;
    }
  }
  return best;
}

// A layout with AChannels channels: AMask when it has that many, else the default one; then,
// when the encoder lists layouts, a listed layout with that many channels.
void ChooseChannelLayout(const AVCodec *ACodec, int64_t AMask, int AChannels,
                         AVChannelLayout &ALayout) {
  // Frees whatever ALayout held before, including an allocated custom channel map, before it is
  // overwritten.
  av_channel_layout_uninit(&ALayout);
  // The mask is used only when its bit count matches the channel count. Example: mask 0x3 with 2
  // channels gives that two-channel layout; the same mask with 6 channels gives the default
  // 6-channel layout.
  if (AMask != 0 && std::popcount(static_cast<uint64_t>(AMask)) == AChannels)
    av_channel_layout_from_mask(&ALayout, static_cast<uint64_t>(AMask));
  else
    av_channel_layout_default(&ALayout, AChannels);
  const AVChannelLayout *layouts = ACodec != nullptr ? CodecChannelLayouts(ACodec) : nullptr;
  if (layouts == nullptr)
    return;
  // Encoder lists end at an entry with zero channels. An exact match keeps the layout just built.
  for (const AVChannelLayout *l = layouts; l->nb_channels != 0; ++l)
    if (av_channel_layout_compare(l, &ALayout) == 0)
      return;
  // Otherwise the first listed layout with the same channel count is taken. If none has that
  // count, the built layout stays even though the encoder does not list it.
  for (const AVChannelLayout *l = layouts; l->nb_channels != 0; ++l)
    if (l->nb_channels == AChannels) {
      av_channel_layout_copy(&ALayout, l);
      return;
    }
}

// "start,end,q" entries separated by "/"; a negative q is a quality factor in percent.
bool ParseRcOverride(const std::string &AText, AVCodecContext *ACtx) {
  // Empty text leaves the context untouched and counts as success.
  if (AText.empty())
    return true;
  std::vector<RcOverride> entries;
  size_t pos = 0;
  // The condition allows pos to equal the size, so a trailing "/" yields an empty item; sscanf
  // cannot read three numbers from it, and the whole text fails.
  while (pos <= AText.size()) {
    const size_t slash = AText.find('/', pos);
    const std::string item =
        AText.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    int start = 0, end = 0, q = 0;
    char tail = 0;
    // The trailing %c catches extra characters: "1,2,3x" converts four items instead of three and
    // fails. Because the context is touched only after every item parses, a failure leaves its
    // previous overrides in place.
    if (std::sscanf(item.c_str(), "%d,%d,%d%c", &start, &end, &q, &tail) != 3)
      return false;
    RcOverride o{};
    o.start_frame = start;
    o.end_frame = end;
    // Example: "0,100,2/101,200,-50" gives frames 0-100 at qscale 2 with factor 1.0, and frames
    // 101-200 at qscale 0 with quality factor 0.5.
    if (q > 0) {
      o.qscale = q;
      o.quality_factor = 1.0f;
    } else {
      o.qscale = 0;
      o.quality_factor = -q / 100.0f;
    }
    entries.push_back(o);
    if (slash == std::string::npos)
      break;
    pos = slash + 1;
  }
  // Allocated with the library's allocator to match the av_freep that releases the previous array
  // and the one the codec context uses when freed.
  auto *array = static_cast<RcOverride *>(av_malloc_array(entries.size(), sizeof(RcOverride)));
  if (array == nullptr)
    throw std::bad_alloc();
  std::copy(entries.begin(), entries.end(), array);
  av_freep(&ACtx->rc_override);
  ACtx->rc_override = array;
  ACtx->rc_override_count = static_cast<int>(entries.size());
  return true;
}

uint16_t *MatrixCopy(const TQuantMatrix &AMatrix) {
  // Room for the 64 entries of an 8x8 matrix, allocated with av_malloc because the codec context
  // takes ownership of the pointer. The copy assumes AMatrix holds no more than 64 values.
  auto *m = static_cast<uint16_t *>(av_malloc(sizeof(uint16_t) * 64));
  if (m == nullptr)
    throw std::bad_alloc();
  std::copy(AMatrix.begin(), AMatrix.end(), m);
  return m;
}

// The folder part of APath ("." for a bare name, "/" for a file at the root).
std::string FolderOf(const std::string &APath) {
  // Examples: "a.mp4" gives "."; "/x.mp4" has its slash at 0, which max raises to 1, giving "/";
  // "/a/b/c.mp4" gives "/a/b".
  const size_t slash = APath.rfind('/');
  return slash == std::string::npos ? std::string(".")
                                    : APath.substr(0, std::max<size_t>(slash, 1));
}

// Whether a file could be made under ALocal (a local output file; "" passes) without making
// it: 0, or the error its creation would meet. An unnamed file in the folder answers for the
// folder, so nothing shows up there even for a moment. With AMakeFolders, missing folders are
// to be made first: the nearest one that exists answers.
int CheckOutputWritable(const std::string &ALocal, bool AMakeFolders) {
  if (ALocal.empty())
    return 0;
  struct stat st {};
  // An existing path is not touched: a directory is refused, and a file answers through access(),
  // which checks write permission without opening it.
  if (::stat(ALocal.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return AVERROR(EISDIR);
    return ::access(ALocal.c_str(), W_OK) == 0 ? 0 : AVERROR(errno);
  }
  // Walks up while folders are missing. Example: "/out/new/sub/f.mp4" with only /out existing
  // probes "/out/new/sub", then "/out/new", then "/out". Any stat error other than ENOENT, such as
  // EACCES, stops the walk, and the open below reports it.
  std::string folder = FolderOf(ALocal);
  while (AMakeFolders && folder != "." && folder != "/" && ::stat(folder.c_str(), &st) != 0 &&
         errno == ENOENT)
    folder = FolderOf(folder);
  // O_TMPFILE makes a file with no name in the folder, and closing it discards it. Without
  // AMakeFolders a missing folder fails here with ENOENT.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    ::close(fd);
    return 0;
  }
  // Saved at once, because the access() call below may overwrite errno.
  const int error = errno;
  // File systems without unnamed files: the permission bits have to do.
  if (error == EOPNOTSUPP || error == EISDIR)
    return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : AVERROR(errno);
  return AVERROR(error);
}

// The local file behind a URL, or "" when it is not a local file.
std::string LocalFileOfURL(const std::string &url) {
  // A URL that IsUnicodeURL accepts is turned back into a file name by URLToFileName without a
  // protocol lookup.
  if (IsUnicodeURL(url))
    return URLToFileName(url);
  // The library names the protocol it would use; a bare path counts as "file".
  const char *protocol = avio_find_protocol_name(url.c_str());
  if (protocol == nullptr || std::strcmp(protocol, "file") != 0)
    return std::string();
  // Strips only the "file:" prefix: "file:/tmp/a.mp4" gives "/tmp/a.mp4", and a plain "/tmp/a.mp4"
  // is returned as it is.
  return url.compare(0, 5, "file:") == 0 ? url.substr(5) : url;
}

// The local file behind an output, or "" when it is not a local file.
std::string LocalFileOf(const AVFormatContext *AOutput) {
  // Formats flagged AVFMT_NOFILE do their own I/O and have no file, and a context built only
  // partly gives "" rather than a bad read.
  if (AOutput == nullptr || AOutput->url == nullptr || AOutput->oformat == nullptr ||
      (AOutput->oformat->flags & AVFMT_NOFILE))
    return std::string();
  return LocalFileOfURL(AOutput->url);
}

// The same for an input.
std::string LocalFileOfInput(const AVFormatContext *AInput) {
  if (AInput == nullptr || AInput->url == nullptr || AInput->iformat == nullptr ||
      (AInput->iformat->flags & AVFMT_NOFILE))
    return std::string();
  return LocalFileOfURL(AInput->url);
}

} // namespace

// ---------------------------------------------------------------------------------------------

bool TCustomFFmpeg::NeedsNumber(const AVOutputFormat *AFormat) const {
  // A muxer that declares it numbers its files needs a numbered name.
  if (AFormat->flags & AVFMT_NEEDNUMBER)
    return true;
  // The picture-sequence muxer no longer says so, but numbers its files unless told to keep
  // rewriting one.
  if (std::strcmp(AFormat->name, "image2") != 0)
    return false;
  // With no options object there is no "update" entry, so image2 still counts as numbering.
  const AVDictionaryEntry *update =
      FOptions ? av_dict_get(FOptions->format_private_opts.get(), "update", nullptr, 0) : nullptr;
  // Example: no "update" option, or update "0", gives true; update "1" gives false.
  return update == nullptr || std::strcmp(update->value, "0") == 0;
}

// Bounded by Fnb_output_files rather than by the context count. In join mode that count equals the
// number of inputs while a single context exists, so every entry from 0 to n-1 maps to context 0.
AVFormatContext *TCustomFFmpeg::OutputFile(int AEntry) const {
  if (Foutput_files.empty() || AEntry < 0 || AEntry >= Fnb_output_files)
    return nullptr;
  return Foutput_files[FJoinMode ? 0 : static_cast<size_t>(AEntry)].get();
}

// Uses the same entry-to-file mapping as OutputFile; a stream index outside that file's stream
// list gives nullptr.
TOutputStreamSetup *TCustomFFmpeg::OutputStreamSetup(int AEntry, int AStream) const {
  if (OutputFile(AEntry) == nullptr)
    return nullptr;
  const auto &streams = Foutput_streams[FJoinMode ? 0 : static_cast<size_t>(AEntry)];
  return AStream >= 0 && AStream < static_cast<int>(streams.size()) ? streams[AStream].get()
                                                                    : nullptr;
}

AVCodecContext *TCustomFFmpeg::StreamTemplate(AVMediaType AType) const {
  // OptionMediaIndex gives a negative index for a media type that has no option template; the
  // result is then nullptr, as it is when no options object exists yet.
  const int t = OptionMediaIndex(AType);
  return FOptions && t >= 0 ? FOptions->avcodec_opts[t].get() : nullptr;
}

bool TCustomFFmpeg::FindCodecByName(const std::string &AName, AVMediaType AType,
                                    AVCodecID &ACodecID, int AStrict, bool AEncoder) {
  // Cleared first, so every false return, and an empty name, leaves AV_CODEC_ID_NONE. The empty
  // name means that nothing is forced and counts as success.
  ACodecID = AV_CODEC_ID_NONE;
  if (AName.empty())
    return true;
  const char *word = AEncoder ? "encoder" : "decoder";
  const AVCodec *codec = AEncoder ? EncoderByName(AName) : DecoderByName(AName);
  // The engine's own AMR-NB encoder has no AVCodec, so only its media type can be checked. It is
  // accepted for audio with the AMR_NB id.
  if (codec == nullptr && AEncoder && IsOwnAMRNBEncoder(AName)) {
    if (AType != AVMEDIA_TYPE_AUDIO) {
      FLastErrMsg = Format("Invalid %s type '%s'", word, AName.c_str());
      return false;
    }
    ACodecID = AV_CODEC_ID_AMR_NB;
    return true;
  }
  if (codec == nullptr) {
    FLastErrMsg = Format("Unknown %s '%s'", word, AName.c_str());
    return false;
  }
  // A codec found under a name of another media type, such as a video name given for audio, is
  // refused.
  if (codec->type != AType) {
    FLastErrMsg = Format("Invalid %s type '%s'", word, AName.c_str());
    return false;
  }
  // A strictness above FF_COMPLIANCE_EXPERIMENTAL refuses experimental codecs. The message names
  // the default codec for the same id when that codec is not experimental, as an alternative.
  if ((codec->capabilities & AV_CODEC_CAP_EXPERIMENTAL) && AStrict > FF_COMPLIANCE_EXPERIMENTAL) {
    FLastErrMsg = Format("%s '%s' is experimental and might produce bad results.\r\nAdd '-strict "
                         "experimental' if you want to use it.",
                         word, codec->name);
    const AVCodec *other =
        AEncoder ? avcodec_find_encoder(codec->id) : avcodec_find_decoder(codec->id);
    if (other != nullptr && !(other->capabilities & AV_CODEC_CAP_EXPERIMENTAL))
      FLastErrMsg += Format("\r\nOr use the non experimental %s '%s'.", word, other->name);
    return false;
  }
  ACodecID = codec->id;
  return true;
}

int TCustomFFmpeg::InterruptCallback(void *AOpaque) {
  // The library polls this during blocking I/O and aborts the operation on a nonzero answer.
  // FBroken is atomic because another thread sets it.
  return static_cast<TCustomFFmpeg *>(AOpaque)->FBroken.load() ? 1 : 0;
}

int TCustomFFmpeg::OutputInterruptCallback(void *AOpaque) {
  auto *self = static_cast<TCustomFFmpeg *>(AOpaque);
  // Output I/O is not cut off while FOutputWriting is set, so a break stops the output only
  // between writes.
  return self->FBroken.load() && !self->FOutputWriting.load() ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Inputs

bool TCustomFFmpeg::OpenInputFile(const std::string &AFileName) {
  // Created on first use with the scaler flags, whether an input or an output comes first.
  if (!FOptions)
    FOptions = std::make_unique<TFFOptions>(Fsws_flags);
  if (Fnb_input_files >= FMaxFiles) {
    FLastErrMsg = Format("max input files %d reached", FMaxFiles);
    return false;
  }
  // Taken before the context exists. An unknown name raises here, so the pending codec names are
  // not cleared on that path.
  const AVInputFormat *format = TakeAskedInputFormat();

  AVFormatContext *ic = avformat_alloc_context();
  if (ic == nullptr)
    Raise("avformat_alloc_context failed");
  // The pending per-input settings are used up whatever happens from here on.
  TScopeExit clearPending([this] {
    Fvideo_codec_name.clear();
    Faudio_codec_name.clear();
    Fsubtitle_codec_name.clear();
    Fvideo_channel = 0;
  });
  // Owns the context until FFOpenInput is called; each early return before that frees it.
  InputFormatContextPtr owner(ic);
  ic->interrupt_callback = AVIOInterruptCB{InterruptCallback, this};
  // Applies the format-level options that are flagged for decoding.
  FOptions->ApplyFormatOptions(ic, AV_OPT_FLAG_DECODING_PARAM);
  TDictionary params = InputOpenParameters();
  TForcedDecoders decoders{};
  // A forced codec name that does not resolve stops the input. The error text is already in
  // FLastErrMsg.
  if (!ForceDecoders(ic, decoders))
    return false;

  // FFOpenInput frees the context on failure.
  owner.release();
  const int ret = FFOpenInput(&ic, FileNameToURL(AFileName), format, params.Ref());
  if (ret < 0) {
    FLastErrMsg = FormatLibraryError(AFileName, ret);
    return false;
  }
  // Takes the context that FFOpenInput left in ic again, so every later failure frees it.
  owner.reset(ic);

  // A failure here frees the input, and nothing is added to the engine's state.
  if (!SelectProgram(ic) || !FindStreamInfo(ic, AFileName))
    return false;
  const int64_t timestamp = SeekInputStart(ic, AFileName);
  // Per stream: the decoder context and the forced decoder, kept only when the input is added.
  std::vector<CodecContextPtr> contexts;
  std::vector<const AVCodec *> codecs;
  // OpenInputStream may throw; the contexts built so far and the input are then freed by their
  // owners, and nothing is added.
  for (unsigned s = 0; s < ic->nb_streams; ++s) {
    const AVCodec *named = nullptr;
    CodecContextPtr dec = OpenInputStream(ic, s, decoders, AFileName, named);
    // Every stream has its entry, so that the entries stay in step with the stream indices.
    codecs.push_back(named);
    contexts.push_back(std::move(dec));
  }
  // The input is kept only at this point, so either all of it joins the lists or none of it does.
  AddInput(std::move(owner), AFileName, timestamp, codecs, contexts);
  return true;
}

const AVInputFormat *TCustomFFmpeg::TakeAskedInputFormat() {
  if (Flast_asked_format.empty())
    return nullptr;
  // Cleared before the lookup, so a format asked once applies to one input, and an unknown name is
  // not tried again on the next input.
  const std::string name = Flast_asked_format;
  Flast_asked_format.clear();
  // A name with an embedded NUL is not looked up, because c_str() would cut it short.
  const AVInputFormat *format =
      name.find('\0') == std::string::npos ? av_find_input_format(name.c_str()) : nullptr;
  if (format == nullptr)
    Raise(Format("Unknown input format: \"%s\"", name.c_str()));
  return format;
}

TDictionary TCustomFFmpeg::InputOpenParameters() const {
  // What the raw and capture demuxers take as open parameters.
  TDictionary params = FOptions->FormatPrivateOptions();
  // The sample rate and channel count are always set, whatever their values; the other keys only
  // when given.
  av_dict_set_int(params.Ref(), "sample_rate", Faudio_sample_rate, 0);
  av_dict_set_int(params.Ref(), "channels", Faudio_channels, 0);
  // Example: a rate of 30000/1001 is passed as the text "30000/1001".
  if (Fframe_rate.num > 0 && Fframe_rate.den > 0)
    av_dict_set(params.Ref(), "framerate",
                Format("%d/%d", Fframe_rate.num, Fframe_rate.den).c_str(), 0);
  if (Fframe_width > 0 && Fframe_height > 0)
    av_dict_set(params.Ref(), "video_size", Format("%dx%d", Fframe_width, Fframe_height).c_str(),
                0);
  if (Fframe_pix_fmt != AV_PIX_FMT_NONE)
    av_dict_set(params.Ref(), "pixel_format", av_get_pix_fmt_name(Fframe_pix_fmt), 0);
  if (Fvideo_channel != 0)
    av_dict_set_int(params.Ref(), "channel", Fvideo_channel, 0);
  if (!Fvideo_standard.empty())
    av_dict_set(params.Ref(), "standard", Fvideo_standard.c_str(), 0);
  if (Floop_input)
    av_dict_set(params.Ref(), "loop", "1", 0);
  return params;
}

bool TCustomFFmpeg::ForceDecoders(AVFormatContext *AInput, TForcedDecoders &ADecoders) {
  // The order video, audio, subtitle fixes indices 0 to 2, which OpenInputStream uses through its
  // kind value. The fields are held by reference, so the current pending names are read.
  const struct {
    const std::string &Name;
    AVMediaType Type;
  } forced[] = {{Fvideo_codec_name, AVMEDIA_TYPE_VIDEO},
                {Faudio_codec_name, AVMEDIA_TYPE_AUDIO},
                {Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE}};
  for (int k = 0; k < 3; ++k) {
    AVCodecID id = AV_CODEC_ID_NONE;
    // Strictness comes from the option template of each kind. A name that fails returns before the
    // context is changed.
    if (!FindCodecByName(forced[k].Name, forced[k].Type, id,
                         StreamTemplate(forced[k].Type)->strict_std_compliance, false))
      return false;
    // Only kinds with a name get a decoder; the others stay null, leaving the choice to the
    // demuxer.
    if (id != AV_CODEC_ID_NONE)
      ADecoders[k] = DecoderByName(forced[k].Name);
  }
  // The ids and codecs on the context make the demuxer and stream probing use the forced decoders.
  AInput->video_codec_id = ADecoders[0] ? ADecoders[0]->id : AV_CODEC_ID_NONE;
  AInput->audio_codec_id = ADecoders[1] ? ADecoders[1]->id : AV_CODEC_ID_NONE;
  AInput->subtitle_codec_id = ADecoders[2] ? ADecoders[2]->id : AV_CODEC_ID_NONE;
  AInput->video_codec = ADecoders[0];
  AInput->audio_codec = ADecoders[1];
  AInput->subtitle_codec = ADecoders[2];
  AInput->flags |= AVFMT_FLAG_NONBLOCK;
  // Applied last, so it overrides any forced video decoder id.
  if (Fpgmyuv_compatibility_hack)
    AInput->video_codec_id = AV_CODEC_ID_PGMYUV;
  return true;
}

bool TCustomFFmpeg::SelectProgram(AVFormatContext *AInput) {
  // Zero means no program was asked for.
  if (Fopt_programid == 0)
    return true;
  bool found = false;
  // Every stream is discarded first, then only the streams of the matching program are enabled
  // again; other programs are marked discarded as well.
  for (unsigned s = 0; s < AInput->nb_streams; ++s)
    AInput->streams[s]->discard = AVDISCARD_ALL;
  for (unsigned p = 0; p < AInput->nb_programs; ++p) {
    AVProgram *program = AInput->programs[p];
    if (program->id != Fopt_programid) {
      program->discard = AVDISCARD_ALL;
      continue;
    }
    found = true;
    // If several programs share the id, the streams of each of them are enabled.
    for (unsigned k = 0; k < program->nb_stream_indexes; ++k)
      AInput->streams[program->stream_index[k]]->discard = AVDISCARD_NONE;
  }
  if (!found) {
    FLastErrMsg = "Specified program id not found";
    return false;
  }
  // Cleared only on success, so the choice applies to one input.
  Fopt_programid = 0;
  return true;
}

bool TCustomFFmpeg::FindStreamInfo(AVFormatContext *AInput, const std::string &AFileName) {
  // Not under the library lock: the decoders that probing opens are the libraries' own, which
  // serialise the set-ups that are not thread-safe themselves, and tasks and added files are
  // examined on several threads at once.
  const int ret = avformat_find_stream_info(AInput, nullptr);
  // With Fverbose below zero a failure is not reported, and the input is kept without full stream
  // information.
  if (ret < 0 && Fverbose >= 0) {
    FLastErrMsg = AFileName + ": could not find codec parameters";
    Log(llVerbose, FLastErrMsg);
    return false;
  }
  return true;
}

int64_t TCustomFFmpeg::SeekInputStart(AVFormatContext *AInput, const std::string &AFileName) {
  // Fstart_time is in AV_TIME_BASE units and is offset by the container's own start. Example: a
  // start of 10 s on a file that begins at 1.4 s seeks to 11.4 s.
  int64_t timestamp = Fstart_time;
  if (AInput->start_time != AV_NOPTS_VALUE)
    timestamp += AInput->start_time;
  // Seeks only when a start was asked. AVSEEK_FLAG_BACKWARD lands on a key point at or before the
  // target. A failed seek is only logged, and decoding then starts from where the file is.
  if (Fstart_time != 0 && av_seek_frame(AInput, -1, timestamp, AVSEEK_FLAG_BACKWARD) < 0 &&
      Fverbose > 0)
    GetLogger()->LogFmt(this, llVerbose, "%s: could not seek to position %0.3f", AFileName.c_str(),
                        static_cast<double>(timestamp) / AV_TIME_BASE);
  // Cleared so that the start applies to this input only. The returned timestamp becomes this
  // input's offset in AddInput.
  Fstart_time = 0;
  return timestamp;
}

CodecContextPtr TCustomFFmpeg::OpenInputStream(AVFormatContext *AInput, unsigned AStream,
                                               const TForcedDecoders &ADecoders,
                                               const std::string &AFileName,
                                               const AVCodec *&ANamed) {
  AVStream *st = AInput->streams[AStream];
  const AVMediaType type = st->codecpar->codec_type;
  // A codec type outside the library's known range raises rather than being used as an index.
  if (type < AVMEDIA_TYPE_UNKNOWN || type > AVMEDIA_TYPE_ATTACHMENT)
    Raise("invalid codec_type");
  // Maps the media type to the same 0 to 2 order that ForceDecoders fills; other types take no
  // forced decoder.
  const int kind = type == AVMEDIA_TYPE_VIDEO      ? 0
                   : type == AVMEDIA_TYPE_AUDIO    ? 1
                   : type == AVMEDIA_TYPE_SUBTITLE ? 2
                                                   : -1;
  const AVCodec *named = kind >= 0 ? ADecoders[kind] : nullptr;
  // The default decoder may be null for an unsupported codec. avcodec_alloc_context3 then builds a
  // generic context that still carries the parameters.
  const AVCodec *decoder = named ? named : avcodec_find_decoder(st->codecpar->codec_id);
  CodecContextPtr dec(avcodec_alloc_context3(decoder));
  if (!dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0)
    throw std::bad_alloc();
  // Tells the decoder in what unit the packet timestamps of this stream count.
  dec->pkt_timebase = st->time_base;
  dec->thread_count = Fthread_count;

  switch (type) {
  case AVMEDIA_TYPE_VIDEO:
    FOptions->ApplyCodecOptions(dec.get(), type,
                                AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    if (dec->pix_fmt == AV_PIX_FMT_NONE)
      dec->pix_fmt = AV_PIX_FMT_YUV420P;
    // Cover art is no picture of the film: the output's picture comes from the others.
    if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
      TakeInputPicture(st, dec.get(), AFileName);
    break;
  case AVMEDIA_TYPE_AUDIO:
    FOptions->ApplyCodecOptions(dec.get(), type,
                                AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_DECODING_PARAM);
    // Only a native-order layout has a channel mask; other orders give 0, which makes
    // ChooseChannelLayout use the default layout for the channel count.
    Fchannel_layout = dec->ch_layout.order == AV_CHANNEL_ORDER_NATIVE
                          ? static_cast<int64_t>(dec->ch_layout.u.mask)
                          : 0;
    // Each audio stream overwrites these pending values, so the last audio stream read sets the
    // defaults that later outputs use.
    Faudio_channels = dec->ch_layout.nb_channels;
    Faudio_sample_rate = dec->sample_rate;
    Faudio_sample_fmt = dec->sample_fmt;
    if (Faudio_disable)
      st->discard = AVDISCARD_ALL;
    break;
  case AVMEDIA_TYPE_SUBTITLE:
    if (Fsubtitle_disable)
      st->discard = AVDISCARD_ALL;
    break;
  default:
    break;
  }
  // ANamed is set only once the context is complete, so a throw leaves the caller's value
  // untouched.
  ANamed = named;
  return dec;
}

void TCustomFFmpeg::TakeInputPicture(AVStream *AStream, const AVCodecContext *ADec,
                                     const std::string &AFileName) {
  // These overwrite the pending picture settings, so the last video stream read sets the defaults
  // that outputs use.
  Fframe_height = ADec->height;
  Fframe_width = ADec->width;
  // The stream's sample aspect wins, and the decoder's is used when the stream states none.
  const AVRational sar = AStream->sample_aspect_ratio.num != 0 ? AStream->sample_aspect_ratio
                                                               : ADec->sample_aspect_ratio;
  float ratio = sar.den != 0 ? static_cast<float>(av_q2d(sar)) : 0.0f;
  // Display aspect = SAR × width / height. Example: 720x576 with SAR 64/45 gives 1.4222 × 1.25 =
  // 1.7778; with no SAR, 1920x1080 gives 1.7778 from its size alone. With no size the SAR alone
  // stays, and with neither the aspect is 4:3.
  if (static_cast<int64_t>(ADec->width) * ADec->height != 0) {
    const float shape = static_cast<float>(ADec->width) / static_cast<float>(ADec->height);
    ratio = ratio != 0 ? ratio * shape : shape;
  } else if (ratio == 0) {
    ratio = 4.0f / 3.0f;
  }
  Fframe_aspect_ratio = ratio;
  Fframe_pix_fmt = ADec->pix_fmt;
  // Cleared so that later code can tell that the pixel format came from the input rather than from
  // the user.
  Fframe_pix_fmt_asked = false;
  // Low-resolution decoding halves each side per step: 1920x1080 at lowres 1 gives 960x540.
  if (ADec->lowres > 0) {
    Fframe_width >>= ADec->lowres;
    Fframe_height >>= ADec->lowres;
  }
  // Every size and aspect rule sees the picture as it is shown: upright.
  const TDisplayTurn turn = DisplayTurnOf(AStream);
  // Example: 1920x1080 with aspect 1.7778 turned by a quarter gives 1080x1920 with aspect 0.5625.
  if (turn.SwapsSides()) {
    std::swap(Fframe_width, Fframe_height);
    Fframe_aspect_ratio = 1.0f / Fframe_aspect_ratio;
  }
  if (turn.Unsupported)
    GetLogger()->LogFmt(this, llInfo, "%s: stream #%u is %s; it is converted as it is stored",
                        AFileName.c_str(), static_cast<unsigned>(AStream->index),
                        DisplayTurnText(turn).c_str());
  // Kept apart from Fframe_aspect_ratio, which the user may later change; new_video_stream and
  // BoxFixedFrame read this to know the picture's real shape.
  Finput_upright_aspect = Fframe_aspect_ratio;
  Fframe_aspect_asked = false;
  LogFrameRateMismatch(AStream);
  // A rate that is a clock tick (Windows Media states 1000 where it knows none) would make
  // every output keeping the rate repeat each picture dozens of times.
  if (!IsPlausibleFrameRate(AStream->r_frame_rate) &&
      !IsPlausibleFrameRate(AStream->avg_frame_rate)) {
    const AVRational rate = TrueFrameRate(AStream->r_frame_rate, AStream->avg_frame_rate,
                                          MeasureFrameRate(AFileName, AStream->index));
    if (av_cmp_q(rate, AStream->r_frame_rate) != 0) {
      GetLogger()->LogFmt(this, llInfo,
                          "%s: stream #%d states %d/%d frames a second; its timestamps say %d/%d",
                          AFileName.c_str(), AStream->index, AStream->r_frame_rate.num,
                          AStream->r_frame_rate.den, rate.num, rate.den);
      AStream->r_frame_rate = rate;
    }
  }
  // The corrected rate becomes the pending frame rate for outputs.
  Fframe_rate = AStream->r_frame_rate;
  if (Fvideo_disable)
    AStream->discard = AVDISCARD_ALL;
  else if (Fvideo_discard != 0)
    AStream->discard = static_cast<AVDiscard>(Fvideo_discard);
}

float TCustomFFmpeg::BoxFixedFrame(TOutputStreamSetup *ASetup, AVPixelFormat AFormat, bool AH263,
                                   int AWidth, int AHeight) {
  // H.263's frames have 12:11 pixels, 4:3 on screen; disc and DV frames flag 4:3 or 16:9.
  const std::vector<double> shapes =
      AH263 ? std::vector<double>{4.0 / 3} : std::vector<double>{4.0 / 3, 16.0 / 9};
  // The input's upright shape is used when known; otherwise the pending aspect.
  const double picture = Finput_upright_aspect > 0 ? Finput_upright_aspect : Fframe_aspect_ratio;
  // The frame aspect is whichever allowed shape lies nearest to the aspect the user asked for, or
  // otherwise to the picture. For H.263 only 4:3 is allowed.
  const double frame =
      NearestFrameAspect(Fframe_aspect_asked ? Fframe_aspect_ratio : picture, shapes);
  // Bar edges are aligned to at least 2 pixels, and to the chroma step of the pixel format: 2 for
  // yuv420p, 4 horizontally for yuv410p.
  int alignW = 2, alignH = 2;
  if (const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AFormat)) {
    alignW = std::max(alignW, 1 << d->log2_chroma_w);
    alignH = std::max(alignH, 1 << d->log2_chroma_h);
  }
  const TFrameBox box = BoxInFrame(AWidth, AHeight, frame, picture, alignW, alignH);
  // When the picture is placed inside the frame with bars, the box is stored on the stream setup,
  // and the message names the bars: side bars when the box is narrower than the frame.
  if (box.Boxed) {
    ASetup->box = box;
    GetLogger()->LogFmt(this, llInfo,
                        "The picture (%.3g:1 on screen) keeps its shape in the %dx%d frame (%s): "
                        "%dx%d with %s bars",
                        picture, AWidth, AHeight, frame > 1.5 ? "16:9" : "4:3", box.Width,
                        box.Height, box.Width < AWidth ? "side" : "top and bottom");
  }
  // Returned so that the caller derives the sample aspect from the frame's shape rather than from
  // the picture's.
  return static_cast<float>(frame);
}

void TCustomFFmpeg::AddInput(InputFormatContextPtr AInput, const std::string &AFileName,
                             int64_t ATimestamp, const std::vector<const AVCodec *> &ACodecs,
                             std::vector<CodecContextPtr> &AContexts) {
  AVFormatContext *ic = AInput.get();
  // Keeps the longest duration of any input as the expected output duration; FinishOutput replaces
  // it with the sum in join mode.
  if (ic->duration != AV_NOPTS_VALUE && ic->duration > FTotalOutputDuration)
    FTotalOutputDuration = ic->duration;

  // Unless timestamps are copied, the start is subtracted so that output times begin near zero.
  // Example: a 0 offset and a start at 11.4 s give an offset of -11.4 s.
  Finput_files_ts_offset.push_back(Finput_ts_offset - (Fcopy_ts ? 0 : ATimestamp));
  if (Fverbose >= 0)
    av_dump_format(ic, Fnb_input_files, AFileName.c_str(), 0);
  Finput_files.push_back(std::move(AInput));
  // Decoder entries of all inputs go into one flat list, in stream order file after file. ACodecs
  // is as long as AContexts because OpenInputFile fills both in step.
  for (size_t i = 0; i < AContexts.size(); ++i) {
    Finput_codecs.push_back(ACodecs[i]);
    Finput_codec_contexts.push_back(std::move(AContexts[i]));
  }
  Fnb_icodecs = static_cast<int>(Finput_codecs.size());
  ++Fnb_input_files;
}

void TCustomFFmpeg::check_audio_video_sub_inputs(bool &AHasVideo, bool &AHasAudio, bool AFirstOnly,
                                                 bool &AHasSubtitle) {
  bool video = false, audio = false, subtitle = false;
  // With AFirstOnly (join mode) only the first input is inspected, and none at all when there are
  // no inputs.
  const int files = AFirstOnly ? std::min(1, Fnb_input_files) : Fnb_input_files;
  for (int f = 0; f < files; ++f) {
    const AVFormatContext *ic = Finput_files[f].get();
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      switch (ic->streams[s]->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        // Cover art alone makes no video output.
        video = video || !(ic->streams[s]->disposition & AV_DISPOSITION_ATTACHED_PIC);
        break;
      case AVMEDIA_TYPE_AUDIO:
        audio = true;
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        subtitle = true;
        break;
      case AVMEDIA_TYPE_UNKNOWN:
      case AVMEDIA_TYPE_DATA:
      case AVMEDIA_TYPE_ATTACHMENT:
        break;
      default:
        // A codec type outside the known set raises, and ChooseStreamKinds turns that into an
        // error message.
        Raise("invalid codec_type of input file");
      }
    }
  }
  // The arguments arrive as "wanted" and leave as "wanted and present in the inputs".
  AHasVideo = AHasVideo && video;
  AHasAudio = AHasAudio && audio;
  AHasSubtitle = AHasSubtitle && subtitle;
}

// ---------------------------------------------------------------------------------------------
// Outputs

int TCustomFFmpeg::OpenOutputFile(const std::string &AFileName, bool AJoinMode) {
  // A joined output must be the only output: no output may follow it, and an output cannot be
  // joined once another exists while several inputs are open. Failures return -1 with the message
  // in FLastErrMsg; success returns the new output-entry count.
  if (FJoinMode || (AJoinMode && Fnb_input_files > 1 && !Foutput_files.empty())) {
    FLastErrMsg = "Cannot join more than one output file.";
    return -1;
  }
  if (static_cast<int>(Foutput_files.size()) >= FMaxFiles) {
    FLastErrMsg = Format("max output files %d reached", FMaxFiles);
    return -1;
  }
  if (!FOptions)
    FOptions = std::make_unique<TFFOptions>(Fsws_flags);
  // Filtering is on exactly when a video filter text is set at the time the output is opened.
  FEnableFilter = !Fvfilters.empty();
  AVFormatContext *oc = avformat_alloc_context();
  if (oc == nullptr)
    Raise("avformat_alloc_context failed");
  OutputFormatContextPtr owner(oc);
  // The output variant of the interrupt callback, so that a break does not cut off a write under
  // way.
  oc->interrupt_callback = AVIOInterruptCB{OutputInterruptCallback, this};
  // On failure the owner frees the context, and no list has grown yet.
  const AVOutputFormat *format = OutputFormatFor(AFileName);
  if (format == nullptr)
    return -1;
  oc->oformat = format;
  // Duplicated with the library's allocator because the context frees url itself.
  oc->url = av_strdup(FileNameToURL(AFileName).c_str());
  if (oc->url == nullptr)
    throw std::bad_alloc();

  // The output joins the list now, so that new_*_stream find its stream list; a failure takes
  // it out again and removes a file it created.
  Foutput_files.push_back(std::move(owner));
  // A (0, 0) identity means that no file has been recorded as made for this output.
  Foutput_identity.emplace_back(0, 0);
  Foutput_part.emplace_back();
  // Takes the pending rules for this output and leaves fresh ones for the next.
  Foutput_rules.push_back(std::exchange(FNextOutputRules, TOutputFileRules()));
  Foutput_streams.emplace_back();
  // Each new stream increases Fnb_ocodecs, so the count is restored if the output is dropped.
  const int savedOcodecs = Fnb_ocodecs;
  // Undoes every push above. The stream setups go before the context they were made for, and the
  // message is left in FLastErrMsg.
  const auto fail = [&](const std::string &AMessage) {
    FLastErrMsg = AMessage;
    Foutput_streams.pop_back();
    Foutput_files.pop_back();
    Foutput_identity.pop_back();
    Foutput_part.pop_back();
    Foutput_rules.pop_back();
    Fnb_ocodecs = savedOcodecs;
    return -1;
  };
  try {
    if (std::string error; !AddOutputStreams(oc, AFileName, AJoinMode, error))
      return fail(error);
    // A numbered muxer needs a pattern such as %d in the name. Example: "out.png" for image2
    // without "update" 1 fails with EDOM.
    if (NeedsNumber(format) && av_filename_number_test(AFileName.c_str()) == 0)
      return fail(FormatLibraryError(AFileName, AVERROR(EDOM)));
    // The file itself is made when the run starts (CreateOutputFiles): a job that never runs
    // leaves nothing under its name. Here only whether it could be made.
    if (const int ret = CheckOutputWritable(LocalFileOf(oc), Foutput_rules.back().MakeFolders);
        ret < 0)
      return fail(FormatLibraryError(AFileName, ret));
  } catch (...) {
    // Any exception rolls the output back before it leaves, so the vectors keep equal lengths.
    fail(std::string());
    throw;
  }
  // Only reached when the streams were built and the file could be made.
  return FinishOutput(oc, AJoinMode);
}

const AVOutputFormat *TCustomFFmpeg::OutputFormatFor(const std::string &AFileName) {
  const AVOutputFormat *format = nullptr;
  // A format asked by name wins over guessing from the file name; it is cleared only once it is
  // found.
  if (!Flast_asked_format.empty()) {
    if (Flast_asked_format.find('\0') == std::string::npos)
      format = av_guess_format(Flast_asked_format.c_str(), nullptr, nullptr);
    if (format == nullptr) {
      FLastErrMsg = Format("Requested output format '%s' is not a suitable output format",
                           Flast_asked_format.c_str());
      return nullptr;
    }
    Flast_asked_format.clear();
  } else {
    // Guessed from the file name's extension; a name with an embedded NUL is not looked up.
    if (AFileName.find('\0') == std::string::npos)
      format = av_guess_format(nullptr, AFileName.c_str(), nullptr);
    if (format == nullptr) {
      FLastErrMsg = Format("Unable to find a suitable output format for '%s'", AFileName.c_str());
      return nullptr;
    }
  }
  return format;
}

bool TCustomFFmpeg::AddOutputStreams(AVFormatContext *AOutput, const std::string &AFileName,
                                     bool AJoinMode, std::string &AError) {
  const AVOutputFormat *format = AOutput->oformat;
  // An "ffm" output at an http address takes its streams from what the feed declares, instead of
  // from the pending options.
  if (std::strcmp(format->name, "ffm") == 0 && AFileName.compare(0, 5, "http:") == 0) {
    const int ret = ReadFeedStreams(AOutput, AFileName);
    if (ret < 0) {
      AError = FormatLibraryError(AFileName, ret);
      return false;
    }
    return true;
  }
  bool video = false, audio = false, subtitle = false;
  if (!ChooseStreamKinds(format, AJoinMode, video, audio, subtitle, AError))
    return false;
  // Pointers to members keep the order video, audio, subtitle, and add each kind the same way. An
  // exception from one kind becomes an error message naming the function.
  const struct {
    bool Wanted;
    void (TCustomFFmpeg::*Add)(AVFormatContext *);
    const char *Name;
  } kinds[] = {{video, &TCustomFFmpeg::new_video_stream, "new_video_stream"},
               {audio, &TCustomFFmpeg::new_audio_stream, "new_audio_stream"},
               {subtitle, &TCustomFFmpeg::new_subtitle_stream, "new_subtitle_stream"}};
  for (const auto &k : kinds) {
    if (!k.Wanted)
      continue;
    try {
      (this->*k.Add)(AOutput);
    } catch (const std::exception &e) {
      AError = std::string(k.Name) + " fail: " + e.what();
      return false;
    }
  }
  // Cover art is added only to outputs without video, from inputs, and when no explicit stream
  // maps are set.
  if (!video && Fnb_input_files > 0 && Fstream_maps.empty()) {
    try {
      AddCoverArt(AOutput);
    } catch (const std::exception &e) {
      AError = std::string("AddCoverArt fail: ") + e.what();
      return false;
    }
  }
  // Runs only on success, so the pending metadata stays for another try when streams fail.
  SetOutputMetadata(AOutput);
  return true;
}

bool TCustomFFmpeg::ChooseStreamKinds(const AVOutputFormat *AFormat, bool AJoinMode, bool &AVideo,
                                      bool &AAudio, bool &ASubtitle, std::string &AError) {
  // A kind is wanted when it is copied, named, or has a default codec in the format. Subtitles are
  // also wanted for the QuickTime family.
  AVideo =
      Fvideo_stream_copy || !Fvideo_codec_name.empty() || AFormat->video_codec != AV_CODEC_ID_NONE;
  AAudio =
      Faudio_stream_copy || !Faudio_codec_name.empty() || AFormat->audio_codec != AV_CODEC_ID_NONE;
  ASubtitle = Fsubtitle_stream_copy || !Fsubtitle_codec_name.empty() ||
              AFormat->subtitle_codec != AV_CODEC_ID_NONE || IsMovFamily(AFormat);
  if (Fnb_input_files > 0) {
    try {
      // Narrows each wanted kind to what the inputs contain; in join mode only the first input
      // counts.
      check_audio_video_sub_inputs(AVideo, AAudio, AJoinMode, ASubtitle);
    } catch (const std::exception &e) {
      AError = std::string("check_audio_video_sub_inputs fail: ") + e.what();
      return false;
    }
  }
  // A disabled kind is dropped even when the inputs have it.
  AVideo = AVideo && !Fvideo_disable;
  AAudio = AAudio && !Faudio_disable;
  ASubtitle = ASubtitle && !Fsubtitle_disable;
  // Without inputs no subtitle source exists, so the choice is made only when inputs are open.
  if (ASubtitle && Fnb_input_files > 0) {
    switch (ChooseSubtitleWay(AFormat)) {
    case TSubtitleWay::swNone:
      ASubtitle = false;
      break;
    case TSubtitleWay::swCopy:
      Fsubtitle_stream_copy = 1;
      break;
    case TSubtitleWay::swEncode:
      // Example: an mp4 output from a file with subrip subtitles encodes them, and with no name
      // and no format default the codec becomes mov_text.
      if (Fsubtitle_codec_name.empty() && AFormat->subtitle_codec == AV_CODEC_ID_NONE)
        Fsubtitle_codec_name = "mov_text";
      break;
    }
  }
  return true;
}

void TCustomFFmpeg::SetOutputMetadata(AVFormatContext *AOutput) {
  // Zero means that no recording time was set. The seconds are shown in UTC with zero fractional
  // digits. A time that gmtime_r cannot convert sets nothing.
  if (Frecording_timestamp != 0) {
    const time_t t = static_cast<time_t>(Frecording_timestamp);
    struct tm utc {};
    char text[64];
    if (gmtime_r(&t, &utc) != nullptr &&
        std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S.000000Z", &utc) > 0)
      av_dict_set(&AOutput->metadata, "creation_time", text, 0);
  }
  // Last pair first, each replacing an earlier value of its key.
  for (auto it = Fmetadata.rbegin(); it != Fmetadata.rend(); ++it)
    av_dict_set(&AOutput->metadata, it->first.c_str(), it->second.c_str(), 0);
  // Cleared so that the metadata applies to this output only.
  Fmetadata.clear();
}

int TCustomFFmpeg::FinishOutput(AVFormatContext *AOutput, bool AJoinMode) {
  // max_delay is an int in microseconds, so a larger mux delay is clamped to INT_MAX.
  AOutput->max_delay = static_cast<int>(std::min<int64_t>(MuxMaxDelay_us(), INT_MAX));
  AOutput->flags |= AVFMT_FLAG_NONBLOCK;
  FOptions->ApplyFormatOptions(AOutput, AV_OPT_FLAG_ENCODING_PARAM);
  // Cleared after the streams took their ids, so stream ids asked for apply to one output.
  Fstreamid_map.fill(0);

  // Join mode needs more than one input; with a single input the output is an ordinary one.
  if (AJoinMode && Fnb_input_files > 1) {
    FJoinMode = true;
    // Sums only the positive, known durations. Example: three inputs of 60 s give 180 s; when none
    // is known the total is -1.
    int64_t total = 0;
    for (const InputFormatContextPtr &input : Finput_files)
      if (input->duration != AV_NOPTS_VALUE && input->duration > 0)
        total += input->duration;
    FTotalOutputDuration = total != 0 ? total : -1;
    // Each input counts as one output entry, and OutputFile maps every entry to this single
    // context.
    Fnb_output_files = Fnb_input_files;
  } else {
    ++Fnb_output_files;
  }
  return Fnb_output_files;
}

void TCustomFFmpeg::SetupNewStream(AVFormatContext *AOutput, AVMediaType AType,
                                   TOutputStreamSetup *&ASetup, AVStream *&AStream) {
  // Finds the output's position by pointer; a context that is not in the list raises.
  size_t file = 0;
  while (file < Foutput_files.size() && Foutput_files[file].get() != AOutput)
    ++file;
  if (file == Foutput_files.size())
    Raise("Could not alloc stream");
  auto setup = std::make_unique<TOutputStreamSetup>();
  // A generic codec context; new_*_stream replaces it with one for the chosen encoder when the
  // stream is encoded.
  setup->codec.reset(avcodec_alloc_context3(nullptr));
  // The stream is added to the context only when the codec context exists; if the codec context
  // allocation fails, no stream is made.
  AVStream *st = setup->codec ? avformat_new_stream(AOutput, nullptr) : nullptr;
  if (st == nullptr)
    Raise("Could not alloc stream");
  // Stream ids asked in Fstreamid_map apply only to indices below MAX_STREAMS; others keep the
  // library's id.
  if (st->index < MAX_STREAMS)
    st->id = Fstreamid_map[st->index];
  setup->codec->codec_type = AType;
  // Video and audio take their own chains; every other type, attachments included, takes the
  // subtitle chain.
  auto &chain = AType == AVMEDIA_TYPE_VIDEO   ? Fvideo_bitstream_filters
                : AType == AVMEDIA_TYPE_AUDIO ? Faudio_bitstream_filters
                                              : Fsubtitle_bitstream_filters;
  // The chain moves into the setup and is cleared, so a chain applies to the next stream of its
  // kind only.
  setup->bitstream_filters = std::move(chain);
  chain.clear();
  ASetup = setup.get();
  AStream = st;
  // The setup is stored last; a throw above frees it, while a stream already added stays in the
  // context.
  Foutput_streams[file].push_back(std::move(setup));
}

void TCustomFFmpeg::new_video_stream(AVFormatContext *AOutput) {
  TOutputStreamSetup *setup = nullptr;
  AVStream *st = nullptr;
  // If the stream cannot be made, the pending name is cleared before the error goes on, so it does
  // not carry over to a later output.
  try {
    SetupNewStream(AOutput, AVMEDIA_TYPE_VIDEO, setup, st);
  } catch (...) {
    Fvideo_codec_name.clear();
    throw;
  }
  const AVOutputFormat *format = AOutput->oformat;
  AVCodecContext *tmpl = StreamTemplate(AVMEDIA_TYPE_VIDEO);
  const AVCodec *codec = nullptr;
  if (!Fvideo_stream_copy) {
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!Fvideo_codec_name.empty()) {
      // An unknown, wrong-type or refused experimental name raises with the message
      // FindCodecByName left.
      if (!FindCodecByName(Fvideo_codec_name, AVMEDIA_TYPE_VIDEO, id, tmpl->strict_std_compliance,
                           true))
        Raise(FLastErrMsg);
      codec = EncoderByName(Fvideo_codec_name);
      setup->encoder = codec;
    } else {
      // Without a name, the codec is the one the format guesses for this URL, such as its default
      // video codec.
      id = av_guess_codec(format, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_VIDEO);
      codec = avcodec_find_encoder(id);
    }
    // Replaces the generic context with one carrying the encoder's defaults; a null encoder gives
    // plain defaults.
    setup->codec.reset(avcodec_alloc_context3(codec));
    if (!setup->codec)
      throw std::bad_alloc();
    setup->codec->codec_type = AVMEDIA_TYPE_VIDEO;
    setup->codec->codec_id = id;
  }
  AVCodecContext *c = setup->codec.get();
  c->thread_count = Fthread_count;
  if (Fvideo_codec_tag != 0)
    c->codec_tag = Fvideo_codec_tag;
  // Bit 1 of Fvideo_global_header forces global headers; 0 follows the format's
  // AVFMT_GLOBALHEADER. Bit 2 asks for local headers as well. Both are also set on the shared
  // video template.
  if ((Fvideo_global_header & 1) ||
      (Fvideo_global_header == 0 && (format->flags & AVFMT_GLOBALHEADER))) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    tmpl->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  if (Fvideo_global_header & 2) {
    c->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
    tmpl->flags2 |= AV_CODEC_FLAG2_LOCAL_HEADER;
  }

  if (Fvideo_stream_copy) {
    setup->stream_copy = true;
    // A copied stream keeps its coded data; only its sample aspect is set, from the pending
    // picture settings.
    st->sample_aspect_ratio = c->sample_aspect_ratio =
        SampleAspectOf(Fframe_aspect_ratio, Fframe_width, Fframe_height);
  } else {
    // 25 frames a second when no rate is known.
    AVRational rate =
        Fframe_rate.num != 0 && Fframe_rate.den != 0 ? Fframe_rate : AVRational{25, 1};
    FOptions->ApplyCodecOptions(c, AVMEDIA_TYPE_VIDEO,
                                AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    const AVRational *rates = codec != nullptr ? CodecFrameRates(codec) : nullptr;
    // Snaps to the nearest rate the encoder lists unless a forced rate was asked. Example: 24
    // asked of a list {25, 30} gives 25 and a warning.
    if (rates != nullptr && !Fforce_fps) {
      const AVRational chosen = rates[av_find_nearest_q_idx(rate, rates)];
      if (av_cmp_q(chosen, rate) != 0)
        GetLogger()->LogFmt(this, llWarning,
                            "Frame rate %d/%d unsupported by %s, using closest supported (%d/%d)",
                            rate.num, rate.den, codec->name, chosen.num, chosen.den);
      rate = chosen;
    }
    // Applied only when a target range is named and the options set a sane minimum and maximum.
    // Example: a range of 1,000,000 to 2,000,000 with a bit rate of 3,000,000 gives 2,000,000.
    if (!Ftarget_rate_range.empty() && c->rc_min_rate > 0 && c->rc_max_rate >= c->rc_min_rate &&
        (c->bit_rate < c->rc_min_rate || c->bit_rate > c->rc_max_rate)) {
      const int64_t wanted = c->bit_rate;
      c->bit_rate = std::clamp(c->bit_rate, c->rc_min_rate, c->rc_max_rate);
      GetLogger()->LogFmt(this, llInfo,
                          "Video bit rate %" PRId64 " is outside the %s target's range %" PRId64
                          "-%" PRId64 ", using %" PRId64,
                          wanted, Ftarget_rate_range.c_str(), c->rc_min_rate, c->rc_max_rate,
                          c->bit_rate);
    }
    // One tick a picture: 30000/1001 gives a time base of 1001/30000.
    c->time_base = av_inv_q(rate);
    c->framerate = rate;
    st->avg_frame_rate = rate;
    // An explicitly asked pixel format is passed as such; otherwise the input's format serves only
    // as a hint.
    c->pix_fmt =
        ChooseVideoPixelFormat(codec, Fframe_pix_fmt_asked ? Fframe_pix_fmt : AV_PIX_FMT_NONE,
                               Fframe_pix_fmt, c->strict_std_compliance);
    int width = Fframe_width, height = Fframe_height;
    float aspect = Fframe_aspect_ratio;
    // A portrait picture (by its shape on screen) keeps its resolution and shape: a landscape
    // size, and a landscape aspect asked for with it, are turned for it where the encoder
    // takes any size.
    const bool h263 = codec != nullptr && codec->id == AV_CODEC_ID_H263;
    const bool fixedSize = Ftarget_fixed_size || h263;
    // Example: an input whose upright aspect is 0.5625, asked for 1280x720 at 16:9, is encoded at
    // 720x1280 with aspect 9/16. This is not done for fixed-size targets or H.263.
    if (!fixedSize && Finput_upright_aspect > 0 && Finput_upright_aspect < 1 && width > height) {
      std::swap(width, height);
      if (aspect > 1)
        aspect = 1 / aspect;
      GetLogger()->LogFmt(this, llInfo, "Portrait picture: frame size %dx%d turned to %dx%d",
                          height, width, width, height);
    }
    const int askedWidth = width, askedHeight = height;
    // FitPictureSize changes the size to one the encoder takes; the log names the size asked for
    // and the one used.
    if (FitPictureSize(codec, c->pix_fmt, width, height))
      GetLogger()->LogFmt(this, llInfo, "Frame size %dx%d is not taken by %s: using %dx%d",
                          askedWidth, askedHeight, codec != nullptr ? codec->name : "the encoder",
                          width, height);
    // A fixed frame keeps the picture's shape with bars, and the frame's aspect then sets the
    // sample aspect.
    if (fixedSize)
      aspect = BoxFixedFrame(setup, c->pix_fmt, h263, width, height);
    c->width = width;
    c->height = height;
    st->sample_aspect_ratio = c->sample_aspect_ratio = SampleAspectOf(aspect, width, height);
    if (Fintra_only)
      c->gop_size = 0;
    // Lambda = FF_QP2LAMBDA (118) × scale: a scale of 4 gives 472. When only Fsame_quality is set,
    // the scale is 0.
    if (Fvideo_qscale != 0 || Fsame_quality) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      setup->quality = FF_QP2LAMBDA * Fvideo_qscale;
      c->global_quality = static_cast<int>(setup->quality);
    }
    if (Fintra_matrix)
      c->intra_matrix = MatrixCopy(*Fintra_matrix);
    if (Finter_matrix)
      c->inter_matrix = MatrixCopy(*Finter_matrix);
    if (!ParseRcOverride(Fvideo_rc_override_string, c))
      Raise("error parsing rc_override");
    // Defaults to three quarters of the buffer: 1,835,008 bits give 1,376,256.
    if (c->rc_initial_buffer_occupancy == 0)
      c->rc_initial_buffer_occupancy = c->rc_buffer_size * 3 / 4;
    // The field counts bits above 8: a precision of 8 gives 0, and 10 gives 2.
    c->intra_dc_precision = Fintra_dc_precision - 8;
    if (Fdo_psnr)
      c->flags |= AV_CODEC_FLAG_PSNR;
    if (Fdo_pass == 1)
      c->flags |= AV_CODEC_FLAG_PASS1;
    else if (Fdo_pass == 2)
      c->flags |= AV_CODEC_FLAG_PASS2;
  }

  // Counted for copied and encoded streams alike; OpenOutputFile restores the count if the output
  // is dropped.
  ++Fnb_ocodecs;
  if (!Fvideo_language.empty()) {
    av_dict_set(&st->metadata, "language", Fvideo_language.c_str(), 0);
    Fvideo_language.clear();
  }
  // The per-stream video options are reset so that the next output does not inherit them,
  // including the pending pixel format.
  Fvideo_disable = false;
  Fvideo_codec_name.clear();
  Fvideo_stream_copy = 0;
  Fframe_pix_fmt = AV_PIX_FMT_NONE;
  Fframe_pix_fmt_asked = false;
}

void TCustomFFmpeg::new_audio_stream(AVFormatContext *AOutput) {
  TOutputStreamSetup *setup = nullptr;
  AVStream *st = nullptr;
  try {
    SetupNewStream(AOutput, AVMEDIA_TYPE_AUDIO, setup, st);
  } catch (...) {
    Faudio_codec_name.clear();
    throw;
  }
  const AVOutputFormat *format = AOutput->oformat;
  AVCodecContext *tmpl = StreamTemplate(AVMEDIA_TYPE_AUDIO);
  const AVCodec *codec = nullptr;
  if (!Faudio_stream_copy) {
    AVCodecID id = AV_CODEC_ID_NONE;
    if (!Faudio_codec_name.empty()) {
      if (!FindCodecByName(Faudio_codec_name, AVMEDIA_TYPE_AUDIO, id, tmpl->strict_std_compliance,
                           true))
        Raise(FLastErrMsg);
      codec = EncoderByName(Faudio_codec_name);
      setup->encoder = codec;
      // Records which requested name another encoder is serving and whether the engine's AMR-NB
      // encoder is used.
      setup->substituted_name = SubstitutedName(Faudio_codec_name);
      setup->use_amrnb = IsOwnAMRNBEncoder(Faudio_codec_name);
    } else {
      id = av_guess_codec(format, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_AUDIO);
      codec = avcodec_find_encoder(id);
      // The format's own AMR-NB has no library encoder here either.
      if (codec == nullptr && id == AV_CODEC_ID_AMR_NB && IsOwnAMRNBEncoder(AMRNBName)) {
        setup->use_amrnb = true;
        setup->substituted_name = AMRNBName;
      }
    }
    setup->codec.reset(avcodec_alloc_context3(codec));
    if (!setup->codec)
      throw std::bad_alloc();
    setup->codec->codec_type = AVMEDIA_TYPE_AUDIO;
    setup->codec->codec_id = id;
  }
  AVCodecContext *c = setup->codec.get();
  c->thread_count = Fthread_count;
  if (Faudio_codec_tag != 0)
    c->codec_tag = Faudio_codec_tag;
  // Global headers for audio follow only the format.
  if (format->flags & AVFMT_GLOBALHEADER) {
    c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    tmpl->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }

  // 44100 Hz when no rate is known.
  int rate = Faudio_sample_rate > 0 ? Faudio_sample_rate : 44100;
  if (Faudio_stream_copy) {
    setup->stream_copy = true;
    // A copied stream gets the default layout for the pending channel count, and the pending rate.
    av_channel_layout_default(&c->ch_layout, Faudio_channels);
    c->sample_rate = rate;
  } else {
    FOptions->ApplyCodecOptions(c, AVMEDIA_TYPE_AUDIO,
                                AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
    // Any value above -99999 counts as an asked scale; lambda = FF_QP2LAMBDA × scale.
    if (Faudio_qscale > -99999) {
      c->flags |= AV_CODEC_FLAG_QSCALE;
      setup->quality = FF_QP2LAMBDA * Faudio_qscale;
      c->global_quality = static_cast<int>(setup->quality);
    }
    int chosen;
    // The engine's AMR-NB encoder gets mono, its own sample format and its own rate; a different
    // pending rate then logs the warning below.
    if (setup->use_amrnb) {
      // The only sound the AMR-NB encoder takes.
      av_channel_layout_uninit(&c->ch_layout);
      c->ch_layout = AV_CHANNEL_LAYOUT_MONO;
      c->sample_fmt = TAMRNBEncoder::SampleFormat;
      chosen = TAMRNBEncoder::SampleRate;
    } else {
      // Other encoders get the nearest layout, sample format and rate they list.
      ChooseChannelLayout(codec, Fchannel_layout, Faudio_channels, c->ch_layout);
      c->sample_fmt = ChooseSampleFormat(codec, Faudio_sample_fmt);
      chosen = ChooseSampleRate(codec, rate);
    }
    if (chosen != rate)
      GetLogger()->LogFmt(this, llWarning,
                          "Requested sampling rate unsupported using closest supported (%d)",
                          chosen);
    // The time base follows the rate actually encoded: sample counts are its ticks.
    rate = chosen;
    c->sample_rate = rate;
  }
  // Example: 48000 Hz gives a time base of 1/48000, one tick a sample.
  c->time_base = AVRational{1, rate};

  // Counted for copied and encoded streams alike.
  ++Fnb_ocodecs;
  if (!Faudio_language.empty()) {
    av_dict_set(&st->metadata, "language", Faudio_language.c_str(), 0);
    Faudio_language.clear();
  }
  // The per-stream audio options are reset for the next output.
  Faudio_disable = false;
  Faudio_codec_name.clear();
  Faudio_stream_copy = 0;
}

void TCustomFFmpeg::new_subtitle_stream(AVFormatContext *AOutput) {
  TOutputStreamSetup *setup = nullptr;
  AVStream *st = nullptr;
  try {
    SetupNewStream(AOutput, AVMEDIA_TYPE_SUBTITLE, setup, st);
  } catch (...) {
    Fsubtitle_codec_name.clear();
    throw;
  }
  // A copied subtitle keeps the generic context that SetupNewStream made.
  if (Fsubtitle_stream_copy) {
    setup->stream_copy = true;
  } else {
    AVCodecID id = AV_CODEC_ID_NONE;
    const AVCodec *codec = nullptr;
    if (!Fsubtitle_codec_name.empty()) {
      // A bad name raises with FindCodecByName's message, so ChooseSubtitleWay's swEncode answer
      // for an unknown name ends here.
      if (!FindCodecByName(Fsubtitle_codec_name, AVMEDIA_TYPE_SUBTITLE, id,
                           StreamTemplate(AVMEDIA_TYPE_SUBTITLE)->strict_std_compliance, true))
        Raise(FLastErrMsg);
      codec = EncoderByName(Fsubtitle_codec_name);
      setup->encoder = codec;
    } else {
      // Without a name the format's own subtitle codec, as for video and audio: today's muxers
      // name one, and a stream with no codec at all could never be encoded.
      id = av_guess_codec(AOutput->oformat, nullptr, AOutput->url, nullptr, AVMEDIA_TYPE_SUBTITLE);
      codec = avcodec_find_encoder(id);
    }
    setup->codec.reset(avcodec_alloc_context3(codec));
    if (!setup->codec)
      throw std::bad_alloc();
    setup->codec->codec_type = AVMEDIA_TYPE_SUBTITLE;
    setup->codec->codec_id = id;
    // Subtitle times travel in microseconds.
    setup->codec->time_base = AV_TIME_BASE_Q;
    FOptions->ApplyCodecOptions(setup->codec.get(), AVMEDIA_TYPE_SUBTITLE,
                                AV_OPT_FLAG_SUBTITLE_PARAM | AV_OPT_FLAG_ENCODING_PARAM);
  }
  // A codec tag applies to copied and encoded subtitles alike.
  if (Fsubtitle_codec_tag != 0)
    setup->codec->codec_tag = Fsubtitle_codec_tag;

  ++Fnb_ocodecs;
  if (!Fsubtitle_language.empty()) {
    av_dict_set(&st->metadata, "language", Fsubtitle_language.c_str(), 0);
    Fsubtitle_language.clear();
  }
  // The per-stream subtitle options are reset for the next output.
  Fsubtitle_disable = false;
  Fsubtitle_codec_name.clear();
  Fsubtitle_stream_copy = 0;
}

void TCustomFFmpeg::LogFrameRateMismatch(const AVStream *AStream) const {
  // Stays quiet when output is silenced.
  if (Fverbose < 0)
    return;
  // The codec counts in ticks of its time base, a whole number of them a picture (two for
  // codecs that time fields, 1001 for MPEG-4 at 29.97): rates agree when that number is whole.
  const AVRational tb = StreamCodecTimeBase(AStream);
  const AVRational rate = AStream->r_frame_rate;
  if (tb.num <= 0 || tb.den <= 0 || rate.num <= 0 || rate.den <= 0)
    return;
  // Ticks per picture = tb.den × rate.den / (tb.num × rate.num). Example: a time base of 1/50 at
  // 25/1 gives 50 / 25 = 2, whole, so nothing is logged; 1/24 at 25/1 gives 24 < 25, which is
  // logged.
  const int64_t ticks = static_cast<int64_t>(tb.den) * rate.den;
  const int64_t picture = static_cast<int64_t>(tb.num) * rate.num;
  if (ticks >= picture && ticks % picture == 0)
    return;
  // The codec's rate is shown as tb.den/tb.num, one picture per tick.
  GetLogger()->LogFmt(this, llInfo,
                      "Seems stream %d codec frame rate differs from container frame rate: %2.2f "
                      "(%d/%d) -> %2.2f (%d/%d)",
                      AStream->index, static_cast<double>(tb.den) / tb.num, tb.den, tb.num,
                      av_q2d(rate), rate.num, rate.den);
}

TCustomFFmpeg::TSubtitleWay TCustomFFmpeg::ChooseSubtitleWay(const AVOutputFormat *AFormat) {
  // The stream the mapping will take: the library's best of the first input that has one.
  const AVStream *source = nullptr;
  // The loop's increment runs once more after a match, so the matching input is file - 1, as the
  // log below uses.
  int file = 0;
  for (; file < Fnb_input_files && source == nullptr; ++file) {
    AVFormatContext *ic = Finput_files[file].get();
    const int best = av_find_best_stream(ic, AVMEDIA_TYPE_SUBTITLE, -1, -1, nullptr, 0);
    // A best stream that SelectProgram or an earlier step discarded does not count.
    if (best >= 0 && ic->streams[best]->discard != AVDISCARD_ALL)
      source = ic->streams[best];
  }
  // With no source there is nothing to weigh; encoding then rests on the codec choice alone.
  if (source == nullptr)
    return TSubtitleWay::swEncode;
  const AVCodecID from = source->codecpar->codec_id;
  // avformat_query_codec answers 1 when the format stores the codec, 0 when it does not, and a
  // negative value when it cannot tell.
  const bool storable = avformat_query_codec(AFormat, from, FF_COMPLIANCE_NORMAL) == 1;
  const auto leaveOut = [&](const char *AReason) {
    const AVCodecDescriptor *d = avcodec_descriptor_get(from);
    GetLogger()->LogFmt(this, llInfo, "Subtitle stream #%d.%d (%s) is left out: %s", file - 1,
                        source->index, d != nullptr ? d->name : "unknown", AReason);
    return TSubtitleWay::swNone;
  };
  // A copy is left out only on a definite 0, so a format that cannot tell still copies.
  if (Fsubtitle_stream_copy)
    return avformat_query_codec(AFormat, from, FF_COMPLIANCE_NORMAL) == 0
               ? leaveOut("the output format cannot store it")
               : TSubtitleWay::swCopy;
  // The target is the named encoder's codec, otherwise the format's default, and for the QuickTime
  // family mov_text.
  AVCodecID to = AFormat->subtitle_codec;
  if (!Fsubtitle_codec_name.empty()) {
    const AVCodec *named = EncoderByName(Fsubtitle_codec_name);
    to = named != nullptr ? named->id : AV_CODEC_ID_NONE;
  } else if (to == AV_CODEC_ID_NONE && IsMovFamily(AFormat)) {
    to = AV_CODEC_ID_MOV_TEXT;
  }
  // No target and no name: the format takes no subtitles. A name that is not an encoder still
  // answers swEncode, so that new_subtitle_stream's lookup reports it.
  if (to == AV_CODEC_ID_NONE)
    return Fsubtitle_codec_name.empty() ? leaveOut("the output format stores no subtitles")
                                        : TSubtitleWay::swEncode;
  const AVCodecDescriptor *fromDesc = avcodec_descriptor_get(from);
  const AVCodecDescriptor *toDesc = avcodec_descriptor_get(to);
  const bool fromBitmap = fromDesc != nullptr && (fromDesc->props & AV_CODEC_PROP_BITMAP_SUB);
  const bool toBitmap = toDesc != nullptr && (toDesc->props & AV_CODEC_PROP_BITMAP_SUB);
  const bool decodable = avcodec_find_decoder(from) != nullptr;
  // Decoded subtitles can be encoded only between two text codecs or two bitmap codecs.
  if (decodable && fromBitmap == toBitmap)
    return TSubtitleWay::swEncode;
  // Matroska keeps what it cannot re-encode as it is.
  if (std::strcmp(AFormat->name, "matroska") == 0 && storable)
    return TSubtitleWay::swCopy;
  // Example: DVD bitmap subtitles into mp4 aim at mov_text, which is text, so they are left out
  // because pictures cannot become text subtitles.
  return leaveOut(!decodable   ? "it has no decoder"
                  : fromBitmap ? "pictures cannot become text subtitles"
                               : "text cannot become picture subtitles");
}

void TCustomFFmpeg::AddCoverArt(AVFormatContext *AOutput) {
  // Matroska stores cover art as an attachment; the listed formats store it as a picture stream;
  // any other format gets none.
  const char *name = AOutput->oformat->name;
  const bool attachment = std::strcmp(name, "matroska") == 0;
  bool picture = false;
  for (const char *f : {"mp3", "mp4", "mov", "ipod", "flac"})
    picture = picture || std::strcmp(name, f) == 0;
  if (!attachment && !picture)
    return;
  for (int f = 0; f < Fnb_input_files; ++f) {
    const AVFormatContext *ic = Finput_files[f].get();
    for (unsigned s = 0; s < ic->nb_streams; ++s) {
      const AVStream *in = ic->streams[s];
      // Only streams flagged as attached pictures count, and not discarded ones.
      if (!(in->disposition & AV_DISPOSITION_ATTACHED_PIC) || in->discard == AVDISCARD_ALL)
        continue;
      const AVCodecID id = in->codecpar->codec_id;
      // Only JPEG or PNG with picture data in attached_pic is taken; anything else is logged and
      // skipped.
      if ((id != AV_CODEC_ID_MJPEG && id != AV_CODEC_ID_PNG) || in->attached_pic.size <= 0) {
        const AVCodecDescriptor *d = avcodec_descriptor_get(id);
        GetLogger()->LogFmt(this, llInfo, "Cover art #%d.%u (%s) is left out: not a JPEG or PNG", f,
                            s, d != nullptr ? d->name : "unknown");
        continue;
      }
      TOutputStreamSetup *setup = nullptr;
      AVStream *st = nullptr;
      // The stream's type decides which bitstream-filter chain SetupNewStream gives it.
      SetupNewStream(AOutput, attachment ? AVMEDIA_TYPE_ATTACHMENT : AVMEDIA_TYPE_VIDEO, setup, st);
      if (avcodec_parameters_copy(st->codecpar, in->codecpar) < 0)
        throw std::bad_alloc();
      // Cleared so that the output muxer picks its own tag for the codec.
      st->codecpar->codec_tag = 0;
      st->time_base = in->time_base;
      // Records which input stream the cover came from.
      setup->cover_file = f;
      setup->cover_stream = static_cast<int>(s);
      if (attachment) {
        // Matroska keeps cover art as an attached file, which players show as the cover.
        const bool png = id == AV_CODEC_ID_PNG;
        AVCodecParameters *par = st->codecpar;
        par->codec_type = AVMEDIA_TYPE_ATTACHMENT;
        // The picture bytes go into extradata, zero-padded by av_mallocz as the library expects of
        // its input buffers.
        av_freep(&par->extradata);
        par->extradata = static_cast<uint8_t *>(
            av_mallocz(static_cast<size_t>(in->attached_pic.size) + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr)
          throw std::bad_alloc();
        std::memcpy(par->extradata, in->attached_pic.data, in->attached_pic.size);
        par->extradata_size = in->attached_pic.size;
        av_dict_set(&st->metadata, "filename", png ? "cover.png" : "cover.jpg", 0);
        av_dict_set(&st->metadata, "mimetype", png ? "image/png" : "image/jpeg", 0);
      } else {
        setup->stream_copy = true;
        // A copied video stream flagged as the attached picture, as these formats store their
        // cover.
        st->disposition = AV_DISPOSITION_ATTACHED_PIC;
      }
      // Only the first suitable cover of all inputs is added.
      return;
    }
  }
}

AVRational TCustomFFmpeg::MeasureFrameRate(const std::string &AFileName, int AStream) {
  // A second opening, so the input being converted is not moved; its first pictures suffice.
  // Only a regular file can be opened twice: a pipe or a stream would lose what is read here.
  constexpr int KPictures = 120, KPackets = 2000;
  // {0, 1} means no measurement; callers pass it on to TrueFrameRate.
  const std::string url = FileNameToURL(AFileName);
  const std::string local = LocalFileOfURL(url);
  struct stat st {};
  if (local.empty() || ::stat(local.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return {0, 1};
  AVFormatContext *ic = avformat_alloc_context();
  if (ic == nullptr)
    return {0, 1};
  ic->interrupt_callback = AVIOInterruptCB{InterruptCallback, this};
  // FFOpenInput frees the context on failure, so the return needs no clean-up.
  if (FFOpenInput(&ic, url, nullptr, nullptr) < 0)
    return {0, 1};
  InputFormatContextPtr input(ic);
  if (AStream < 0 || static_cast<unsigned>(AStream) >= ic->nb_streams)
    return {0, 1};
  PacketPtr pkt(av_packet_alloc());
  if (!pkt)
    return {0, 1};
  std::vector<int64_t> times;
  // Stops after 2000 packets of any stream or 120 timestamps of this one, whichever comes first.
  for (int read = 0; read < KPackets && static_cast<int>(times.size()) < KPictures; ++read) {
    if (av_read_frame(ic, pkt.get()) < 0)
      break;
    // pts when set, otherwise dts; empty packets and those without a time are skipped.
    const int64_t ts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
    if (pkt->stream_index == AStream && ts != AV_NOPTS_VALUE && pkt->size > 0)
      times.push_back(ts);
    av_packet_unref(pkt.get());
  }
  // RateOfTimestamps works in the stream's own time base. The input is closed when its owner goes
  // out of scope.
  return RateOfTimestamps(times, ic->streams[AStream]->time_base);
}

int TCustomFFmpeg::ReadFeedStreams(AVFormatContext *AOutput, const std::string &AFileName) {
  AVFormatContext *ic = avformat_alloc_context();
  if (ic == nullptr)
    return AVERROR(ENOMEM);
  ic->interrupt_callback = AVIOInterruptCB{InterruptCallback, this};
  TDictionary options;
  // A small probe of 4096 bytes, enough for the feed's stream declarations.
  av_dict_set(options.Ref(), "probesize", "4096", 0);
  const int ret = FFOpenInput(&ic, FileNameToURL(AFileName), nullptr, options.Ref());
  // A failed open returns the library's error code; later failures raise instead.
  if (ret < 0)
    return ret;
  InputFormatContextPtr feed(ic);
  bool bitexact = false;
  for (unsigned s = 0; s < ic->nb_streams; ++s) {
    const AVStream *in = ic->streams[s];
    TOutputStreamSetup *setup = nullptr;
    AVStream *st = nullptr;
    // Each feed stream becomes one output stream of the same type, carrying the feed's parameters
    // both in the codec context and in the stream.
    SetupNewStream(AOutput, in->codecpar->codec_type, setup, st);
    AVCodecContext *c = setup->codec.get();
    if (avcodec_parameters_to_context(c, in->codecpar) < 0 ||
        avcodec_parameters_copy(st->codecpar, in->codecpar) < 0)
      Raise("avcodec_alloc_context failed");
    st->time_base = in->time_base;
    if (c->codec_type == AVMEDIA_TYPE_AUDIO) {
      if (Faudio_stream_copy)
        setup->stream_copy = true;
      else
        c->sample_fmt = ChooseSampleFormat(avcodec_find_encoder(c->codec_id), c->sample_fmt);
    } else if (c->codec_type == AVMEDIA_TYPE_VIDEO) {
      if (Fvideo_stream_copy)
        setup->stream_copy = true;
      else
        c->pix_fmt = ChooseVideoPixelFormat(avcodec_find_encoder(c->codec_id), c->pix_fmt,
                                            c->pix_fmt, c->strict_std_compliance);
    }
    // A thread count of zero from the feed becomes 1.
    c->thread_count = std::max(1, c->thread_count);
    bitexact = bitexact || (c->flags & AV_CODEC_FLAG_BITEXACT);
    ++Fnb_ocodecs;
  }
  // The creation time is set to "now" unless any stream asks for bit-exact output.
  if (!bitexact)
    av_dict_set(&AOutput->metadata, "creation_time", "now", 0);
  return 0;
}

// ---------------------------------------------------------------------------------------------

void TCustomFFmpeg::CreateOutputFiles() {
  for (size_t i = 0; i < Foutput_files.size(); ++i) {
    AVFormatContext *oc = Foutput_files[i].get();
    // Formats with their own I/O are skipped, and so is an output that is already open, so a
    // second call opens nothing twice.
    if ((oc->oformat->flags & AVFMT_NOFILE) || oc->pb != nullptr)
      continue;
    // Outputs without stored rules fall back to the defaults.
    const TOutputFileRules rules = i < Foutput_rules.size() ? Foutput_rules[i] : TOutputFileRules();
    const std::string local = LocalFileOf(oc);
    struct stat st {};
    // A non-local output, or an existing path that is neither a regular file nor a directory (a
    // device, a pipe), is opened by the library; everything else goes through TOutputFile.
    const bool special = local.empty() || (::stat(local.c_str(), &st) == 0 &&
                                           !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode));
    if (!special) {
      // A file of ours: written as its ".part", which takes the final name only when whole.
      auto part = std::make_unique<TOutputFile>();
      std::vector<std::string> notes;
      // Journaling is planned with the local path of the input only when there is exactly one
      // input.
      const bool journaled = PlanJournal(
          i, Finput_files.size() == 1 ? LocalFileOfInput(Finput_files[0].get()) : std::string());
      // Create takes the final name, the root, the folder and overwrite rules and the journal
      // choice, and returns an error text, empty on success.
      const std::string error =
          part->Create({local, rules.Root, rules.MakeFolders, rules.Overwrite, journaled}, notes);
      for (const std::string &note : notes)
        Log(llWarning, note);
      if (!error.empty())
        Raise(error);
      // Kept from here on, so that a failure below still removes it.
      TOutputFile &made = *(Foutput_part[i] = std::move(part));
      // The journal is opened with the headers; the profile's file is made from it at the end.
      if (journaled) {
        // When an earlier run's part was taken over, its journal is examined before this run
        // writes.
        if (made.TookOver())
          ExamineEarlierJournal(i);
        continue;
      }
      // The library writes through its own duplicate of the descriptor, close-on-exec, so that
      // closing the I/O leaves the TOutputFile's descriptor open.
      const int fd = ::fcntl(made.Fd(), F_DUPFD_CLOEXEC, 0);
      const int ret = fd < 0 ? AVERROR(errno) : FFOpenOutputFd(oc, fd);
      if (ret < 0)
        Raise(FormatLibraryError(local, ret));
      // Muxers that read their file back open it by this name.
      av_free(oc->url);
      oc->url = av_strdup(FileNameToURL(made.PartPath()).c_str());
      if (oc->url == nullptr)
        throw std::bad_alloc();
      continue;
    }
    // Devices, pipes and remote outputs are opened by name through the library.
    const int ret = FFOpenOutputIO(oc, oc->url, nullptr);
    if (ret < 0)
      Raise(FormatLibraryError(URLToFileName(oc->url), ret));
    // Records the made file's device and inode, so that later checks recognise it even when
    // another file takes the name.
    if (::stat(local.c_str(), &st) == 0)
      Foutput_identity[i] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  }
}

std::string TCustomFFmpeg::MissingOutputFile(size_t AIndex) const {
  // A ".part"-managed output is missing when its file is gone; the final name is reported.
  if (AIndex < Foutput_part.size() && Foutput_part[AIndex])
    return Foutput_part[AIndex]->StillThere() ? std::string() : Foutput_part[AIndex]->FinalPath();
  // A (0, 0) identity means that no file was recorded, so nothing counts as missing.
  if (AIndex >= Foutput_identity.size() ||
      Foutput_identity[AIndex] == std::pair<uint64_t, uint64_t>{0, 0})
    return std::string();
  const std::string local = LocalFileOf(Foutput_files[AIndex].get());
  struct stat st {};
  if (local.empty())
    return std::string();
  // Example: another process replaced the file, so the inode differs and the path is returned as
  // missing.
  if (::stat(local.c_str(), &st) == 0 &&
      Foutput_identity[AIndex] == std::pair<uint64_t, uint64_t>{st.st_dev, st.st_ino})
    return std::string();
  return local;
}

void TCustomFFmpeg::SettleOutputs(bool AStopped) {
  // Never replaced, overwriting or not: the files being read.
  std::vector<std::pair<dev_t, ino_t>> inputs;
  // Inputs are recorded by device and inode, so that Settle never replaces a file being read,
  // whatever name leads to it.
  for (const auto &input : Finput_files) {
    struct stat st {};
    if (const std::string local = LocalFileOfInput(input.get());
        !local.empty() && ::stat(local.c_str(), &st) == 0)
      inputs.emplace_back(st.st_dev, st.st_ino);
  }
  // Foutput_finished and Foutput_written are read at the same index and must be at least as long.
  for (size_t i = 0; i < Foutput_files.size() && i < Foutput_part.size(); ++i) {
    TOutputFile *part = Foutput_part[i].get();
    AVFormatContext *oc = Foutput_files[i].get();
    // Stopped before anything was written: removed when the files are closed.
    if (part == nullptr || !Foutput_finished[i] || (AStopped && !Foutput_written[i]))
      continue;
    // Closed here, so that a failed last write is seen before the file counts as whole.
    if (oc->pb != nullptr) {
      // Flushed first so that the last write's error shows in pb->error before the I/O is closed.
      avio_flush(oc->pb);
      const int error = oc->pb->error;
      FFCloseIO(&oc->pb);
      if (error < 0)
        Raise(FormatLibraryError(part->FinalPath(), error));
    }
    // The file made from a journal takes the journal's place.
    if (const std::string error = part->CommitReplacement(); !error.empty())
      Raise(error);
    // Sync runs after any journal replacement, so the data is on disk before the file takes its
    // final name.
    if (const std::string error = part->Sync(); !error.empty())
      Raise(error);
    // A stopped file keeps its ".part" name: it plays, but it is not the whole conversion.
    if (AStopped)
      continue;
    std::vector<std::string> notes;
    // Settle gives the part its final name unless that would replace an input; its notes are
    // logged as warnings, and an error raises.
    const std::string error = part->Settle(inputs, notes);
    for (const std::string &note : notes)
      Log(llWarning, note);
    if (!error.empty())
      Raise(error);
  }
}

std::string TCustomFFmpeg::OutputFileNow(size_t AIndex) const {
  // Names recorded by the last CloseFilesNow that had outputs; "" for an index out of range or an
  // output not kept.
  return AIndex < Foutput_now.size() ? Foutput_now[AIndex] : std::string();
}

void TCustomFFmpeg::CloseFiles() {
  // Does nothing unless the libraries are loaded, since every step below calls into them.
  if (!FFLoader().Loaded(TaskListLibraries))
    return;
  CloseFilesNow();
}

void TCustomFFmpeg::CloseFilesNow() {
  // The order matters: options, journals, run tables and stream setups go before the format
  // contexts they refer to.
  FOptions.reset();
  // A journal not finished stays as the kill would leave it: readable up to its last packet.
  Foutput_journal.clear();
  // The run's records borrow from the files.
  FreeRunTables();
  Foutput_streams.clear();
  // The inputs are still open: the first one gives a kept date.
  const std::string input =
      Finput_files.empty() ? std::string() : LocalFileOfInput(Finput_files.front().get());
  std::vector<std::string> now(Foutput_files.size());
  for (size_t i = 0; i < Foutput_files.size(); ++i) {
    const std::string local = LocalFileOf(Foutput_files[i].get());
    const std::string given =
        Foutput_files[i]->url != nullptr ? URLToFileName(Foutput_files[i]->url) : std::string();
    const bool finished = i < Foutput_finished.size() && Foutput_finished[i];
    // Partial when partial outputs are to be deleted and this one did not finish, or when the run
    // broke before anything was written to it.
    const bool partial = (FDeletePartialOutputs && !finished) ||
                         (FBroken && i < Foutput_written.size() && !Foutput_written[i]);
    // The input's date is kept only on a finished run, for a finished output whose rules ask for
    // it.
    const bool keepDate = !partial && FFinished && finished && i < Foutput_rules.size() &&
                          Foutput_rules[i].KeepFileDate;
    struct stat source {};
    // The first input's modification time, read while the inputs are still open.
    const bool dated = keepDate && !input.empty() && ::stat(input.c_str(), &source) == 0;
    if (i < Foutput_part.size() && Foutput_part[i]) {
      // Closed first, so that the size on disk is final.
      Foutput_files[i].reset();
      TOutputFile &part = *Foutput_part[i];
      // A failed run keeps only what was already whole under its final name.
      if (partial || (FDeletePartialOutputs && !part.Settled()) || part.Size() == 0 ||
          !part.StillThere()) {
        part.Remove();
      } else {
        now[i] = part.Settled() ? part.FinalPath() : part.PartPath();
        // Only a settled file takes the input's date; a failure is logged and the file is kept.
        if (dated && part.Settled() && !part.SetModified(source.st_mtim))
          Log(llWarning,
              Format("Cannot keep the date of %s: %s", now[i].c_str(), std::strerror(errno)));
      }
      // The lock goes last: until then no other run takes the ".part" over.
      Foutput_part[i].reset();
      continue;
    }
    // Only the file this task made: another one may have taken its name meanwhile, and a task
    // that never ran made none.
    const bool ours = i < Foutput_identity.size() &&
                      Foutput_identity[i] != std::pair<uint64_t, uint64_t>{0, 0} &&
                      MissingOutputFile(i).empty();
    Foutput_files[i].reset();
    struct stat st {};
    // Only a regular file this task made is unlinked, when partial or empty.
    if (!local.empty() && ours && ::stat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (partial || st.st_size == 0)) {
      ::unlink(local.c_str());
    } else if (!local.empty() && ours && dated) {
      // Closed above, so no later write moves the time again.
      const timespec times[2] = {{0, UTIME_OMIT}, source.st_mtim};
      if (::utimensat(AT_FDCWD, local.c_str(), times, 0) != 0)
        Log(llWarning,
            Format("Cannot keep the date of %s: %s", local.c_str(), std::strerror(errno)));
    }
    // Not a file of ours (a device, a pipe): named as given once something went to it.
    if (!partial && (ours || local.empty()) && i < Foutput_written.size() && Foutput_written[i])
      now[i] = given;
  }
  // Replaced only when there were outputs, so a second call keeps the names from the first.
  if (!Foutput_files.empty())
    Foutput_now = std::move(now);
  // Every per-run list and pending option is reset, so the object can take a new job with no state
  // carried over.
  Foutput_files.clear();
  Foutput_identity.clear();
  Foutput_part.clear();
  Foutput_rules.clear();
  FNextOutputRules = TOutputFileRules();
  Foutput_started.clear();
  Foutput_finished.clear();
  Foutput_written.clear();
  Fnb_output_files = 0;
  Fnb_ocodecs = 0;
  FJoinMode = false;
  FDeletePartialOutputs = false;
  Finput_codec_contexts.clear();
  Finput_codecs.clear();
  Fnb_icodecs = 0;
  Finput_files.clear();
  Finput_files_ts_offset.clear();
  Fnb_input_files = 0;
  Fintra_matrix.reset();
  Finter_matrix.reset();
  Fvstats_filename.clear();
  Fvideo_codec_name.clear();
  Faudio_codec_name.clear();
  Fsubtitle_codec_name.clear();
  Fvideo_standard.clear();
  Fvideo_rc_override_string.clear();
  Fvideo_language.clear();
  Faudio_language.clear();
  Fsubtitle_language.clear();
  Fsubtitle_codec_tag = 0;
  ReleaseFrameHooks(&FFirstHook);
  FHookContext.Context.ResetRGBContext();
  FHookBuf.reset();
  ResetPostHooks();
}
