#include "ff_ptr.h"
#include "ff_compat.h"

#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace {

// Ends the stream of an open encoder that needs it before it is closed: a black picture when it
// has had none, then the end of the stream. What it still gives is dropped; whoever wanted its
// output has drained it before.
void EndStream(AVCodecContext *AEncoder) {
  if (CodecFrameCount(AEncoder) == 0) {
    FramePtr picture(av_frame_alloc());
    if (!picture)
      return;
    picture->format = AEncoder->pix_fmt;
    picture->width = AEncoder->width;
    picture->height = AEncoder->height;
    picture->pts = 0;
    if (av_frame_get_buffer(picture.get(), 0) < 0)
      return;
    ptrdiff_t linesizes[4];
    for (int i = 0; i < 4; ++i)
      linesizes[i] = picture->linesize[i];
    av_image_fill_black(picture->data, linesizes, AEncoder->pix_fmt, AEncoder->color_range,
                        AEncoder->width, AEncoder->height);
    if (avcodec_send_frame(AEncoder, picture.get()) < 0)
      return;
  }
  // AVERROR_EOF: the stream has ended before.
  if (avcodec_send_frame(AEncoder, nullptr) < 0)
    return;
  PacketPtr packet(av_packet_alloc());
  if (!packet)
    return;
  while (avcodec_receive_packet(AEncoder, packet.get()) == 0)
    av_packet_unref(packet.get());
}

} // namespace

bool EndsStreamBeforeClose(const AVCodecContext *AEncoder) {
  return AEncoder != nullptr && AEncoder->codec != nullptr &&
         av_codec_is_encoder(AEncoder->codec) &&
         std::strcmp(AEncoder->codec->name, "libsvtav1") == 0;
}

void CodecContextDeleter::operator()(AVCodecContext *c) const {
  if (EndsStreamBeforeClose(c) && avcodec_is_open(c))
    EndStream(c);
  avcodec_free_context(&c);
}
