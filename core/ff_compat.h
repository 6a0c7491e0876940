// Where the media libraries' interface differs between the releases this program builds with
// (FFmpeg 5.1 to 7.1), decided here once by the libraries' own version macros: the rest of the
// code calls these and never tests a version itself. Each newer form is taken from the release
// that brings it, so that no call the libraries mark as going away is made where its
// replacement exists.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

#include <cstddef>
#include <cstdint>

// AVFrame.duration replaced pkt_duration in libavutil 57.30 (after FFmpeg 5.1).
inline int64_t FrameDuration(const AVFrame *AFrame) {
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
  return AFrame->duration;
#else
  return AFrame->pkt_duration;
#endif
}

// AVCodecContext.frame_num replaced frame_number in libavcodec 60.2 (FFmpeg 6.0).
inline int64_t CodecFrameCount(const AVCodecContext *AContext) {
#if LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 2, 100)
  return AContext->frame_num;
#else
  return AContext->frame_number;
#endif
}

// The frame flags replaced interlaced_frame, top_field_first and key_frame in libavutil 58.7
// (FFmpeg 6.1).
#define LC_FRAME_FLAGS (LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100))

inline bool FrameInterlaced(const AVFrame *AFrame) {
#if LC_FRAME_FLAGS
  return (AFrame->flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
  return AFrame->interlaced_frame != 0;
#endif
}

inline bool FrameTopFieldFirst(const AVFrame *AFrame) {
#if LC_FRAME_FLAGS
  return (AFrame->flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
  return AFrame->top_field_first != 0;
#endif
}

inline bool FrameIsKey(const AVFrame *AFrame) {
#if LC_FRAME_FLAGS
  return (AFrame->flags & AV_FRAME_FLAG_KEY) != 0;
#else
  return AFrame->key_frame != 0;
#endif
}

inline void SetFrameFields(AVFrame *AFrame, bool AInterlaced, bool ATopFieldFirst) {
#if LC_FRAME_FLAGS
  AFrame->flags &= ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST);
  if (AInterlaced)
    AFrame->flags |= AV_FRAME_FLAG_INTERLACED;
  if (ATopFieldFirst)
    AFrame->flags |= AV_FRAME_FLAG_TOP_FIELD_FIRST;
#else
  AFrame->interlaced_frame = AInterlaced ? 1 : 0;
  AFrame->top_field_first = ATopFieldFirst ? 1 : 0;
#endif
}

// What an encoder takes: avcodec_get_supported_config replaced the AVCodec lists in
// libavcodec 61.13 (FFmpeg 7.1). Each list ends as the old one did; nullptr where the codec
// takes anything.
#define LC_SUPPORTED_CONFIG (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(61, 13, 100))

#if LC_SUPPORTED_CONFIG
template <typename T> const T *SupportedConfig(const AVCodec *ACodec, AVCodecConfig AConfig) {
  const void *list = nullptr;
  if (avcodec_get_supported_config(nullptr, ACodec, AConfig, 0, &list, nullptr) < 0)
    return nullptr;
  return static_cast<const T *>(list);
}
#endif

inline const AVPixelFormat *CodecPixelFormats(const AVCodec *ACodec) {
#if LC_SUPPORTED_CONFIG
  return SupportedConfig<AVPixelFormat>(ACodec, AV_CODEC_CONFIG_PIX_FORMAT);
#else
  return ACodec->pix_fmts;
#endif
}

inline const AVSampleFormat *CodecSampleFormats(const AVCodec *ACodec) {
#if LC_SUPPORTED_CONFIG
  return SupportedConfig<AVSampleFormat>(ACodec, AV_CODEC_CONFIG_SAMPLE_FORMAT);
#else
  return ACodec->sample_fmts;
#endif
}

inline const int *CodecSampleRates(const AVCodec *ACodec) {
#if LC_SUPPORTED_CONFIG
  return SupportedConfig<int>(ACodec, AV_CODEC_CONFIG_SAMPLE_RATE);
#else
  return ACodec->supported_samplerates;
#endif
}

inline const AVRational *CodecFrameRates(const AVCodec *ACodec) {
#if LC_SUPPORTED_CONFIG
  return SupportedConfig<AVRational>(ACodec, AV_CODEC_CONFIG_FRAME_RATE);
#else
  return ACodec->supported_framerates;
#endif
}

inline const AVChannelLayout *CodecChannelLayouts(const AVCodec *ACodec) {
#if LC_SUPPORTED_CONFIG
  return SupportedConfig<AVChannelLayout>(ACodec, AV_CODEC_CONFIG_CHANNEL_LAYOUT);
#else
  return ACodec->ch_layouts;
#endif
}

// A stream's side data moved to its codec parameters in libavcodec 60.30 / libavformat 60.15
// (FFmpeg 6.1).
#define LC_CODECPAR_SIDE_DATA (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(60, 30, 100))

inline const uint8_t *StreamSideData(const AVStream *AStream, AVPacketSideDataType AType,
                                     size_t *ASize) {
#if LC_CODECPAR_SIDE_DATA
  const AVPacketSideData *sd = av_packet_side_data_get(
      AStream->codecpar->coded_side_data, AStream->codecpar->nb_coded_side_data, AType);
  if (sd == nullptr)
    return nullptr;
  if (ASize != nullptr)
    *ASize = sd->size;
  return sd->data;
#else
  return av_stream_get_side_data(AStream, AType, ASize);
#endif
}

// New side data of ASize bytes on the stream, or nullptr when there is no memory.
inline uint8_t *NewStreamSideData(AVStream *AStream, AVPacketSideDataType AType, size_t ASize) {
#if LC_CODECPAR_SIDE_DATA
  AVPacketSideData *sd = av_packet_side_data_new(
      &AStream->codecpar->coded_side_data, &AStream->codecpar->nb_coded_side_data, AType, ASize, 0);
  return sd != nullptr ? sd->data : nullptr;
#else
  return av_stream_new_side_data(AStream, AType, ASize);
#endif
}

// The I/O write callback takes a constant buffer from libavformat 61 (FFmpeg 7.0).
#if LIBAVFORMAT_VERSION_MAJOR >= 61
using TAVIOWriteBuffer = const uint8_t *;
#else
using TAVIOWriteBuffer = uint8_t *;
#endif

// The file position of the packet a decoded picture came from. AVFrame.pkt_pos is going; from
// libavcodec 59.63 (FFmpeg 6.0) a decoder hands each packet's opaque value on to its pictures,
// which then carries the position.
#define LC_OPAQUE_POSITION (LIBAVCODEC_VERSION_INT >= AV_VERSION_INT(59, 63, 100))

// Before the decoder opens.
inline void KeepPacketPositions(AVCodecContext *ADecoder) {
#if LC_OPAQUE_POSITION
  ADecoder->flags |= AV_CODEC_FLAG_COPY_OPAQUE;
#else
  (void)ADecoder;
#endif
}

// Before the packet goes to the decoder.
inline void MarkPacketPosition(AVPacket *APacket) {
#if LC_OPAQUE_POSITION
  // -1 (unknown) travels as 0: the pictures read it back as unknown.
  APacket->opaque = reinterpret_cast<void *>(static_cast<intptr_t>(APacket->pos + 1));
#else
  (void)APacket;
#endif
}

inline int64_t FramePacketPosition(const AVFrame *AFrame) {
#if LC_OPAQUE_POSITION
  return static_cast<int64_t>(reinterpret_cast<intptr_t>(AFrame->opaque)) - 1;
#else
  return AFrame->pkt_pos;
#endif
}

// The codec time base of a demuxed stream, which libavformat 61 (FFmpeg 7.0) keeps to itself:
// there the codec's own frame rate, read from the stream, stands for it (one tick a picture);
// {0, 1} where that is unknown too.
inline AVRational StreamCodecTimeBase(const AVStream *AStream) {
#if LIBAVFORMAT_VERSION_MAJOR >= 61
  const AVRational rate = AStream->codecpar->framerate;
  return rate.num > 0 && rate.den > 0 ? av_inv_q(rate) : AVRational{0, 1};
#else
  return av_stream_get_codec_timebase(AStream);
#endif
}
