/*
 * Seeks and decodes one video stream of an open file, frame by frame or key frame by key frame,
 * and keeps the latest picture in FPicture. FPicture owns its pixels in a padded buffer and its
 * time is in microseconds from the stream's start. A file must be loaded first. SelectDecodeStream
 * picks the stream, Seek flushes the decoder and clears the picture, and Decode reads packets
 * until one picture is stored. FEOF, FDraining, FLastPTS and FLastPos carry over between calls;
 * the stepping methods use the last two as their reference when no picture is held. CopyToBitmap
 * converts the stored picture and needs one to be Ready.
 */
#include "av_probe.h"
#include "ff_compat.h"

#include "ff_error.h"
#include "ff_logger.h"
#include "ffmpeg_loader.h"
#include "probe_text.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdint>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// The unit of every time this class takes or hands out, so a PTS of 1500000 is 1.5 s.
constexpr AVRational MicroSeconds{1, 1000000};

// A step back that never finds an earlier picture gives up after this many frame durations (or
// the prober's time-out), so a file with a bogus duration or no working seek cannot hold the
// caller.
constexpr int64_t MaxPreviousKeyFrameSteps = 1000;

// Decoders that keep failing while they are drained are given up on after this many errors.
constexpr int MaxDrainErrors = 32;

// Row alignment of the stored picture and extra bytes after it; StorePicture says why both are
// needed.
constexpr int PictureAlign = 32;
constexpr size_t PicturePadding = 64;

// Clamps instead of wrapping. SatAdd(INT64_MAX, 1) gives INT64_MAX. The low end stops at INT64_MIN
// + 1, so a clamped time never equals AV_NOPTS_VALUE, which is INT64_MIN.
int64_t SatAdd(int64_t A, int64_t B) {
  int64_t r;
  if (__builtin_add_overflow(A, B, &r))
    return B > 0 ? INT64_MAX : INT64_MIN + 1;
  return r;
}

// Same clamping for subtraction: subtracting a negative B can only overflow upward, so that case
// gives INT64_MAX.
int64_t SatSub(int64_t A, int64_t B) {
  int64_t r;
  if (__builtin_sub_overflow(A, B, &r))
    return B < 0 ? INT64_MAX : INT64_MIN + 1;
  return r;
}

// True only when P points into ABuffer's bytes. A null P is false, and so is any P when ABuffer is
// empty, because the range is then empty.
bool Within(const uint8_t *P, const std::vector<uint8_t> &ABuffer) {
  const auto p = reinterpret_cast<uintptr_t>(P);
  const auto b = reinterpret_cast<uintptr_t>(ABuffer.data());
  return P != nullptr && p >= b && p < b + ABuffer.size();
}

} // namespace

// Goes through the assignment so the plane pointers are moved onto the new buffer in one place.
TFrameInfo::TFrameInfo(const TFrameInfo &AOther) {
  *this = AOther;
}

// A plain copy would leave the planes pointing into AOther's buffer. Each plane inside
// AOther.Buffer is moved to the same offset in this Buffer, so offset 100 there becomes
// Buffer.data() + 100 here. Planes pointing elsewhere are kept as they are.
TFrameInfo &TFrameInfo::operator=(const TFrameInfo &AOther) {
  if (this == &AOther)
    return *this;
  PixFmt = AOther.PixFmt;
  Width = AOther.Width;
  Height = AOther.Height;
  IsKeyFrame = AOther.IsKeyFrame;
  PictureType = AOther.PictureType;
  PTS = AOther.PTS;
  OriginalDTS = AOther.OriginalDTS;
  OriginalPTS = AOther.OriginalPTS;
  StreamIndex = AOther.StreamIndex;
  Position = AOther.Position;
  Ready = AOther.Ready;
  // Buffer is copied before the planes so the rebased pointers land in memory that now holds the
  // same bytes.
  Buffer = AOther.Buffer;
  Size = AOther.Size;
  for (int i = 0; i < 4; ++i) {
    Picture.linesize[i] = AOther.Picture.linesize[i];
    Picture.data[i] = Within(AOther.Picture.data[i], AOther.Buffer)
                          ? Buffer.data() + (AOther.Picture.data[i] - AOther.Buffer.data())
                          : AOther.Picture.data[i];
  }
  return *this;
}

// Allocation failures are not checked here; Decode refuses to run when any of the three is null.
TAVProbe::TAVProbe(void *AOwner)
    : TCustomAVProbe(AOwner), FFrame(av_frame_alloc()), FUprightFrame(av_frame_alloc()),
      FPacket(av_packet_alloc()) {}

TAVProbe::~TAVProbe() {
  TAVProbe::CloseFile();
}

// Seeks and start times follow the first video stream, else the first audio stream. FStartTime is
// in that stream's time base, or in microseconds for the whole file when there is no such stream,
// which matches the units Seek passes to av_seek_frame. A missing start time counts as 0.
void TAVProbe::RefreshInfo() {
  TCustomAVProbe::RefreshInfo();
  FSeekIndex = FFirstVideoStreamIndex >= 0 ? FFirstVideoStreamIndex : FFirstAudioStreamIndex;
  if (FFileHandle != nullptr) {
    const int64_t start =
        FSeekIndex >= 0 ? FFileHandle->streams[FSeekIndex]->start_time : FFileHandle->start_time;
    FStartTime = start == AV_NOPTS_VALUE ? 0 : start;
  }
}

void TAVProbe::CloseFile() {
  FSeekIndex = -1;
  FStartTime = -1;
  FDecodeIndex = -1;
  FEOF = false;
  ResetPicture();
  // ResetPicture has just copied the old picture's time and position into FLastPTS and FLastPos;
  // these lines discard them so nothing leaks into the next file.
  FLastPTS = AV_NOPTS_VALUE;
  FLastPos = -1;
  CloseDecoder();
  FRGBContext.ResetRGBContext();
  TCustomAVProbe::CloseFile();
}

// Before clearing, saves the picture's time and position, so stepping back still has a reference
// after a seek. The buffer is kept for reuse; only the picture and its fields are cleared.
void TAVProbe::ResetPicture() {
  if (FPicture.PTS != AV_NOPTS_VALUE)
    FLastPTS = FPicture.PTS;
  if (FPicture.Position != -1)
    FLastPos = FPicture.Position;
  FPicture.PixFmt = FPicture.Width = FPicture.Height = FPicture.StreamIndex = -1;
  FPicture.Position = -1;
  FPicture.IsKeyFrame = FPicture.Ready = false;
  FPicture.PictureType = ptUnknown;
  FPicture.PTS = FPicture.OriginalDTS = FPicture.OriginalPTS = AV_NOPTS_VALUE;
  FPicture.Picture = TPicture();
}

// Unlike Position, reports no error and gives -1 when there is no file or no I/O context.
int64_t TAVProbe::IOPosition() const {
  return FFileHandle && FFileHandle->pb ? avio_tell(FFileHandle->pb) : -1;
}

int64_t TAVProbe::Position() {
  if (!CheckFileLoaded())
    return -1;
  if (FFileHandle->pb == nullptr) {
    ReportError(AV_LOG_WARNING, "cannot get position");
    return -1;
  }
  return avio_tell(FFileHandle->pb);
}

// The format name is compared in lower case. A null name becomes empty and never matches.
bool TAVProbe::IsStillImage() const {
  if (FFileHandle == nullptr || FFileHandle->iformat == nullptr)
    return false;
  std::string name = FFileHandle->iformat->name ? FFileHandle->iformat->name : "";
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Single pictures open as "image2" or, by their content, as one of the "<codec>_pipe" readers.
  return name == "image2" || name == "image2pipe" ||
         (name.size() > 5 && name.compare(name.size() - 5, 5, "_pipe") == 0);
}

// Returns false only when CheckFileLoaded fails; a handle this object does not own throws
// EAVProbeError instead.
bool TAVProbe::CheckSeekable() {
  if (!CheckFileLoaded())
    return false;
  if (!FOwnHandle) {
    const char *msg = "file cannot be seeked, handle is readonly.";
    ReportError(AV_LOG_WARNING, msg);
    throw EAVProbeError(msg);
  }
  return true;
}

bool TAVProbe::CanSeek() {
  if (!CheckSeekable())
    return false;
  if (IsStillImage()) {
    ReportError(AV_LOG_INFO, "\"image2\" format cannot to be seeked.");
    return false;
  }
  return true;
}

// A negative index means the stream already being decoded, or else the first video stream. The
// index must fit both the counted streams and the file's own streams. Moving to another stream
// drops the picture of the old one.
bool TAVProbe::SelectDecodeStream(int AStreamIndex) {
  if (!CheckSeekable())
    return false;
  int index = AStreamIndex;
  if (index < 0) {
    index = FDecodeIndex >= 0 ? FDecodeIndex : FFirstVideoStreamIndex;
    if (index < 0) {
      ReportError(AV_LOG_ERROR, "no video stream.");
      return false;
    }
  }
  if (index >= FStreamCount || index >= static_cast<int>(FFileHandle->nb_streams)) {
    ReportError(AV_LOG_ERROR, Format("stream index #%d is invalid.", index));
    return false;
  }
  if (FFileHandle->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    ReportError(AV_LOG_ERROR, Format("stream #%d is not video stream.", index));
    return false;
  }
  if (index != FDecodeIndex)
    ResetPicture();
  FDecodeIndex = index;
  return true;
}

// The decoder is freed under the library lock, as it is opened under it. The turn is cleared so a
// later stream without rotation is not turned.
void TAVProbe::CloseDecoder() {
  if (FCodec) {
    TLibraryLockGuard lock;
    FCodec.reset();
  }
  FCodecIndex = -1;
  FDraining = false;
  FUpright.SetTurn(TDisplayTurn());
}

// The frame size is checked even when the decoder for this stream is already open and would be
// reused.
bool TAVProbe::OpenDecoder(int AStreamIndex) {
  AVStream *st = StreamAt(AStreamIndex);
  const AVCodecParameters *par = st->codecpar;
  if (par->width <= 0 || par->height <= 0) {
    ReportError(AV_LOG_ERROR, "frame size of codec is invalid.");
    return false;
  }
  if (FCodec && FCodecIndex == AStreamIndex)
    return true;
  CloseDecoder();
  const AVCodec *codec = avcodec_find_decoder(par->codec_id);
  if (codec == nullptr) {
    ReportError(AV_LOG_ERROR, Format("Unsupported codec (id=%d) for input file stream #%d",
                                     static_cast<int>(par->codec_id), AStreamIndex));
    return false;
  }
  CodecContextPtr ctx(avcodec_alloc_context3(codec));
  // A failed allocation is reported as ENOMEM through the same error path as a failed parameter
  // copy.
  int ret = ctx ? avcodec_parameters_to_context(ctx.get(), par) : AVERROR(ENOMEM);
  if (ret >= 0) {
    ctx->pkt_timebase = st->time_base;
    // One thread: each picture comes out of the packet that completes it, which is what the
    // picture's time is taken from, and nothing is held back in other threads.
    ctx->thread_count = 1;
    TLibraryLockGuard lock;
    ret = avcodec_open2(ctx.get(), codec, nullptr);
    if (ret < 0)
      ctx.reset();
  }
  if (ret < 0) {
    ReportError(AV_LOG_ERROR,
                Format("Error while opening codec for input file stream #%d", AStreamIndex));
    return false;
  }
  FCodec = std::move(ctx);
  FCodecIndex = AStreamIndex;
  FDraining = false;
  FUpright.SetTurn(DisplayTurnOf(st));
  return true;
}

// One frame's duration in microseconds from the stream's frame rate. For 30000/1001 it is 1000000
// * 1001 / 30000 = 33366. Without a usable rate it is 40000, one frame at 25 per second.
int64_t TAVProbe::FrameDuration(int AStreamIndex) {
  const AVRational r = FFileHandle->streams[AStreamIndex]->r_frame_rate;
  if (r.num <= 0 || r.den <= 0)
    return 40000;
  // At least 1 µs, so that stepping back by frame durations always moves.
  return std::max<int64_t>(1, 1000000LL * r.den / r.num);
}

// APTS is in microseconds, or in bytes with sfByte. A time is converted to the seek stream's time
// base and moved by its start time. With time base 1/90000 and start 900, 2 s becomes 180000 + 900
// = 180900.
bool TAVProbe::Seek(int64_t APTS, TSeekFlags ASeekFlags) {
  if (!CanSeek())
    return false;
  StartDeadline();
  GetLogger()->LogFmt(this, llDebug, "currunt position %lld bytes",
                      static_cast<long long>(IOPosition()));
  int64_t target = APTS < 0 ? 0 : APTS;
  if (!ASeekFlags.Contains(sfByte)) {
    if (FSeekIndex >= 0)
      target = av_rescale_q(target, MicroSeconds, StreamAt(FSeekIndex)->time_base);
    if (FStartTime > 0)
      target = SatAdd(target, FStartTime);
  }
  // Without the flush, pictures decoded before the seek would come out first.
  if (FCodec)
    avcodec_flush_buffers(FCodec.get());
  FDraining = false;
  FEOF = false;
  ResetPicture();

  int ret;
  // A positive time seeks to it. Otherwise it seeks backward to 0, and if that fails, forward to
  // APTS itself.
  if (APTS > 0) {
    ret = av_seek_frame(FFileHandle, FSeekIndex, target, ASeekFlags.Bits());
  } else {
    ret = av_seek_frame(FFileHandle, FSeekIndex, 0, ASeekFlags.With(sfBackward).Bits());
    if (ret < 0)
      ret = av_seek_frame(FFileHandle, FSeekIndex, APTS, ASeekFlags.Without(sfBackward).Bits());
  }
  bool result = true;
  if (ret < 0) {
    ReportError(AV_LOG_ERROR,
                ASeekFlags.Contains(sfByte)
                    ? Format("could not seek to position %lld bytes", static_cast<long long>(APTS))
                    : "could not seek to position " +
                          FixedText(static_cast<double>(APTS) / 1000000, 3) + " seconds");
    result = false;
  }
  GetLogger()->LogFmt(this, llDebug, "seek to position %lld bytes",
                      static_cast<long long>(IOPosition()));
  // Ending at the end of input counts as failure even after a successful seek. FEOF then makes
  // Decode refuse until the next Seek clears it.
  if (FFileHandle->pb && avio_feof(FFileHandle->pb)) {
    if (ret >= 0)
      ReportError(AV_LOG_INFO, "stream eof reached.");
    FEOF = true;
    result = false;
  }
  return result;
}

// Asks the decoder for a picture before reading each packet, so pictures it still holds come out
// first. Read errors other than EAGAIN start draining. The loop ends with a stored picture, at the
// end of input, at the deadline, or after too many errors while draining; all but the first set
// FEOF.
bool TAVProbe::Decode(int AStreamIndex) {
  if (!SelectDecodeStream(AStreamIndex))
    return false;
  // A still image has only one picture, so once it is Ready it is returned again without reading.
  if (FPicture.Ready && IsStillImage())
    return true;
  if (FEOF) {
    ReportError(AV_LOG_INFO, "stream eof reached.");
    return false;
  }
  if (!OpenDecoder(FDecodeIndex))
    return false;
  if (!FFrame || !FUprightFrame || !FPacket) {
    ReportError(AV_LOG_ERROR, LibraryErrorText(AVERROR(ENOMEM)));
    return false;
  }
  StartDeadline();
  // The byte position before the packets that make the picture are read. It is stored as the
  // picture's Position, which stepping back compares against.
  const int64_t startPos = IOPosition();
  AVCodecContext *dec = FCodec.get();
  int drainErrors = 0;
  for (;;) {
    int ret = avcodec_receive_frame(dec, FFrame.get());
    if (ret >= 0) {
      GetLogger()->LogFmt(
          this, llDebug, "pkt.st_idx=%d, dts=%lld, pts=%lld, flags=%d, pict_type=%d", FDecodeIndex,
          static_cast<long long>(FLastPacketDTS), static_cast<long long>(FLastPacketPTS),
          FLastPacketFlags, static_cast<int>(FFrame->pict_type));
      const AVFrame *picture = FFrame.get();
      if (FUpright.Active()) {
        const int turned = FUpright.TurnPicture(FFrame.get(), FUprightFrame.get());
        if (turned >= 0)
          picture = FUprightFrame.get();
        else
          ReportError(AV_LOG_WARNING, "picture kept as stored, it cannot be turned upright: " +
                                          LibraryErrorText(turned));
      }
      const bool stored = StorePicture(FFrame.get(), picture, startPos);
      av_frame_unref(FUprightFrame.get());
      av_frame_unref(FFrame.get());
      return stored;
    }
    if (ret == AVERROR_EOF || DeadlinePassed())
      break;
    if (FDraining) {
      // Errors while draining skip a picture; EAGAIN cannot happen once drained.
      if (ret == AVERROR(EAGAIN) || ++drainErrors > MaxDrainErrors)
        break;
      continue;
    }
    ret = av_read_frame(FFileHandle, FPacket.get());
    if (ret == AVERROR(EAGAIN))
      continue;
    if (ret < 0) {
      // End of input: the decoder hands out the pictures it still holds before the end counts.
      avcodec_send_packet(dec, nullptr);
      FDraining = true;
      continue;
    }
    // Packets of other streams are only released.
    if (FPacket->stream_index == FDecodeIndex) {
      FLastPacketDTS = FPacket->dts;
      FLastPacketPTS = FPacket->pts;
      FLastPacketFlags = FPacket->flags;
      // A packet the decoder refuses is skipped; the next one is read.
      avcodec_send_packet(dec, FPacket.get());
    }
    av_packet_unref(FPacket.get());
  }
  ReportError(AV_LOG_INFO, "stream eof reached.");
  FEOF = true;
  return false;
}

// ADecoded gives the key flag, type and times. APicture, which may be the turned copy, gives the
// pixels, format and size.
bool TAVProbe::StorePicture(const AVFrame *ADecoded, const AVFrame *APicture, int64_t APosition) {
  const auto fmt = static_cast<AVPixelFormat>(APicture->format);
  // Rows aligned and the buffer padded: the scaler's vector code reads whole blocks past a
  // row's last pixel.
  const int size = av_image_get_buffer_size(fmt, APicture->width, APicture->height, PictureAlign);
  if (size <= 0) {
    ReportError(AV_LOG_ERROR, "frame size of codec is invalid.");
    return false;
  }
  // The buffer only grows, so a later smaller picture reuses it.
  if (FPicture.Buffer.size() < static_cast<size_t>(size) + PicturePadding)
    FPicture.Buffer.resize(static_cast<size_t>(size) + PicturePadding);
  FPicture.Size = size;
  FPicture.PixFmt = APicture->format;
  FPicture.Width = APicture->width;
  FPicture.Height = APicture->height;
  FPicture.IsKeyFrame = FrameIsKey(ADecoded);
  const int type = static_cast<int>(ADecoded->pict_type);
  // Values outside the known picture types become ptUnknown.
  FPicture.PictureType =
      type >= ptUnknown && type <= ptBI ? static_cast<TPictureType>(type) : ptUnknown;

  // The decode time of the packet the picture came out of, else the presentation time the
  // decoder carried along with it, else that of the last packet sent.
  int64_t time = ADecoded->pkt_dts;
  if (time == AV_NOPTS_VALUE)
    time = ADecoded->pts;
  if (time == AV_NOPTS_VALUE)
    time = FLastPacketPTS;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    FLastPTS = FPicture.PTS;
  if (time == AV_NOPTS_VALUE) {
    FPicture.PTS = AV_NOPTS_VALUE;
  } else {
    const AVStream *st = StreamAt(FDecodeIndex);
    // The time is made relative to the stream's start, then converted to microseconds. With dts
    // 183600, start 3600 and time base 1/90000, this gives 180000 and then 2000000 µs.
    if (st->start_time != AV_NOPTS_VALUE)
      time = SatSub(time, st->start_time);
    FPicture.PTS = av_rescale_q(time, st->time_base, MicroSeconds);
    av_log(nullptr, AV_LOG_DEBUG, "decode PTS: %0.3f\n",
           static_cast<double>(FPicture.PTS) / 1000000);
  }
  FPicture.OriginalDTS = ADecoded->pkt_dts;
  FPicture.OriginalPTS = ADecoded->pts;
  FPicture.StreamIndex = FDecodeIndex;
  if (FPicture.Position != -1)
    FLastPos = FPicture.Position;
  FPicture.Position = APosition;

  uint8_t *data[4];
  int linesize[4];
  // The planes are laid out in FPicture's own buffer, so the picture stays valid after both frames
  // are unreffed.
  av_image_fill_arrays(data, linesize, FPicture.Buffer.data(), fmt, APicture->width,
                       APicture->height, PictureAlign);
  // An upside-down turn may hand out the planes read bottom-up (negative line sizes).
  av_image_copy(data, linesize, const_cast<const uint8_t **>(APicture->data), APicture->linesize,
                fmt, APicture->width, APicture->height);
  for (int i = 0; i < 4; ++i) {
    FPicture.Picture.data[i] = data[i];
    FPicture.Picture.linesize[i] = linesize[i];
  }
  FPicture.Ready = true;
  return true;
}

bool TAVProbe::DecodeNextKeyFrame(int AStreamIndex) {
  if (!SelectDecodeStream(AStreamIndex))
    return false;
  int64_t target = FrameDuration(FDecodeIndex);
  // The target is one frame duration after the current picture, or just one frame duration when
  // there is no positive PTS. A PTS of 2000000 with 40000 per frame seeks to 2040000.
  if (FPicture.PTS != AV_NOPTS_VALUE && FPicture.PTS > 0)
    target = SatAdd(target, FPicture.PTS);
  // Without the backward flag the libraries go to a key frame at or after the target.
  return Seek(target, {}) && Decode(AStreamIndex);
}

// Seeks backward from the reference by 1, 2, 3 and more frame durations until a picture earlier
// than the reference, or at or before 0, is decoded. The reference is the current picture, the
// last one, or else the file's end. Seek results are not checked; the decoded picture's time
// decides.
bool TAVProbe::DecodePreviousKeyFrame(int AStreamIndex) {
  if (!SelectDecodeStream(AStreamIndex))
    return false;
  const int64_t d = FrameDuration(FDecodeIndex);
  int64_t ref = FPicture.PTS;
  if (ref == AV_NOPTS_VALUE)
    ref = FLastPTS;
  if (ref == AV_NOPTS_VALUE) {
    // No picture yet: the end of the file, so that the last key frame is found.
    const int64_t duration = FFileHandle->duration;
    ref = duration == AV_NOPTS_VALUE || duration < 0 ? 0 : duration;
  }
  const int64_t refPos = FPicture.Position != -1 ? FPicture.Position : FLastPos;
  const auto giveUp = std::chrono::steady_clock::now() + Timeout();
  for (int64_t h = 1; h <= MaxPreviousKeyFrameSteps && std::chrono::steady_clock::now() < giveUp;
       ++h) {
    const int64_t back = h * d;
    const int64_t before = IOPosition();
    Seek(SatSub(ref, back), {sfBackward});
    const int64_t after = IOPosition();
    // Readers that seek their byte stream at once show whether the seek went back far enough;
    // others move it only at the next read, and the decoded picture's time decides instead.
    if (after != before && after >= refPos && refPos > 0 && ref >= back)
      continue;
    if (Decode(AStreamIndex)) {
      if (FPicture.PTS < ref || FPicture.PTS <= 0)
        return true;
      continue;
    }
    // A failed decode after a step already past the reference's start means no earlier step can
    // find more.
    if (ref < back)
      break;
  }
  // The last error from the failed step is kept after this prefix.
  FLastErrMsg = "Could not seek to the previous key-frame. " + FLastErrMsg;
  return false;
}

// Goes to the key frame before the current picture, then decodes forward until a picture is later
// than the current time minus two frame durations. From 1000000 µs at 40000 per frame, r is
// 920000, so it stops at the picture near 960000, the one before. Without any known time, r is
// -2d.
bool TAVProbe::DecodePreviousFrame(int AStreamIndex) {
  if (!SelectDecodeStream(AStreamIndex))
    return false;
  const int64_t d2 = 2 * FrameDuration(FDecodeIndex);
  int64_t r = -d2;
  if (FPicture.PTS != AV_NOPTS_VALUE)
    r = SatSub(FPicture.PTS, d2);
  else if (FLastPTS != AV_NOPTS_VALUE)
    r = SatSub(FLastPTS, d2);
  if (!DecodePreviousKeyFrame(AStreamIndex))
    return false;
  while (FPicture.PTS == AV_NOPTS_VALUE || FPicture.PTS <= r) {
    // A still image has only the one picture.
    if (IsStillImage())
      return true;
    if (!Decode(AStreamIndex))
      return false;
  }
  return true;
}

// On a failed conversion ABitmap gets a black RGB888 picture of the stored size, or a null image
// when there is no size, and the call returns false.
bool TAVProbe::CopyToBitmap(QImage &ABitmap) {
  if (!FPicture.Ready) {
    ReportError(AV_LOG_ERROR, "picture not ready, please decode first");
    return false;
  }
  if (FRGBContext.PictureToBitmap(FPicture.Picture, FPicture.PixFmt, FPicture.Height,
                                  FPicture.Width)) {
    ABitmap = FRGBContext.Bitmap();
    return true;
  }
  ABitmap = FPicture.Width > 0 && FPicture.Height > 0
                ? QImage(FPicture.Width, FPicture.Height, QImage::Format_RGB888)
                : QImage();
  ABitmap.fill(0);
  av_log(nullptr, AV_LOG_ERROR, "convert picture to bitmap failed\n");
  return false;
}
