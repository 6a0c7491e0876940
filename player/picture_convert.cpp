/*
 * Converts decoded frames to and from QImage through libswscale, and works out where a picture
 * sits on a screen. ToImage and FromImage each keep their own cached scaler context, FTo and
 * FFrom, which sws_getCachedContext rebuilds only when a size or format changes. Both share one
 * growable row buffer, FRows, which sits between the scaler and the image's own rows.
 * FlippedPlanes gives either direction a bottom-up view by pointing at each plane's last row with
 * a negated line size. Reset drops both scalers and the buffer. DisplayRect stands apart and only
 * does geometry.
 */
#include "picture_convert.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Only these three QImage formats are supported. Every other format yields AV_PIX_FMT_NONE, which
// both conversions treat as a refusal.
AVPixelFormat PixelFormatOf(QImage::Format AFormat) {
  switch (AFormat) {
  case QImage::Format_RGB32:
  case QImage::Format_ARGB32:
    return AV_PIX_FMT_RGB32; // native-endian 0xAARRGGBB, as QImage keeps it
  case QImage::Format_RGB888:
    return AV_PIX_FMT_RGB24;
  default:
    return AV_PIX_FMT_NONE;
  }
}

// The scaler's vector code reads and writes whole blocks past a row's last byte, and past the
// last row: pictures go through rows padded for it, never straight into an image's tight rows.
int PaddedStride(int ARowBytes) {
  // Row bytes plus 64, rounded up to a multiple of 64. For example, RGB888 at width 101 has 303
  // row bytes: 303 + 64 = 367, which rounds up to 384.
  return FFALIGN(ARowBytes + 64, 64);
}

uint8_t *PaddedRows(std::vector<uint8_t> &ABuffer, int AStride, int AHeight) {
  // Adds 64 spare bytes after the last row. The buffer only grows here, so repeated conversions at
  // the same size reuse it without reallocating.
  const size_t size = size_t(AStride) * size_t(AHeight) + 64;
  if (ABuffer.size() < size)
    ABuffer.resize(size);
  return ABuffer.data();
}

} // namespace

QRect DisplayRect(QSize AScreen, int AWidth, int AHeight, AVRational ASampleAspect,
                  float AAspectRatio) {
  const int sw = AScreen.width(), sh = AScreen.height();
  // An empty screen or an empty picture gives a null QRect.
  if (sw <= 0 || sh <= 0 || AWidth <= 0 || AHeight <= 0)
    return QRect();
  double aspect;
  if (AAspectRatio > 0) {
    aspect = AAspectRatio;
  } else if (AAspectRatio < 0) {
    // A negative ratio takes the screen's own shape, so the rectangle fills the whole screen.
    aspect = double(sw) / sh;
  } else {
    double sar = 1.0;
    // A sample aspect with a zero or negative part counts as square pixels.
    if (ASampleAspect.num > 0 && ASampleAspect.den > 0)
      sar = av_q2d(ASampleAspect);
    aspect = sar * AWidth / AHeight;
  }
  int h = sh;
  // Starts at full screen height and clears the low bit of the width to make it even. Example: a
  // 1920x1080 screen with a 720x576 picture at SAR 16/15 gives aspect 768/576, about 1.333. Then w
  // = 1440, and the rectangle is (240, 0, 1440, 1080).
  int w = int(std::lrint(h * aspect)) & ~1;
  // The picture is too wide, so width becomes the limit. Example: a 1024x768 screen at aspect 16/9
  // first gives w = 1364, which exceeds 1024. So w becomes 1024, h becomes 576, and the rectangle
  // is (0, 96, 1024, 576).
  if (w > sw) {
    w = sw & ~1;
    h = int(std::lrint(w / aspect)) & ~1;
  }
  // Keeps each side at least 2, or at the screen's size when the screen is smaller, so an extreme
  // aspect cannot shrink the rectangle to nothing.
  w = std::max(w, std::min(sw, 2));
  h = std::max(h, std::min(sh, 2));
  return QRect((sw - w) / 2, (sh - h) / 2, w, h);
}

void FlippedPlanes(const AVFrame *AFrame, uint8_t *AData[4], int ALineSize[4]) {
  const AVPixFmtDescriptor *desc = av_pix_fmt_desc_get(AVPixelFormat(AFrame->format));
  // In paletted formats, plane 1 holds the palette rather than rows, so it is passed through
  // unchanged.
  const bool paletted = desc && (desc->flags & AV_PIX_FMT_FLAG_PAL);
  for (int i = 0; i < 4; i++) {
    AData[i] = AFrame->data[i];
    ALineSize[i] = AFrame->linesize[i];
    if (AFrame->data[i] == nullptr || (paletted && i > 0))
      continue;
    int h = AFrame->height;
    // Chroma planes of non-RGB formats have fewer rows. AV_CEIL_RSHIFT rounds up, so a 481-row
    // picture in a 4:2:0 layout has 241 chroma rows, and the last one is kept.
    if (desc && (i == 1 || i == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB))
      h = AV_CEIL_RSHIFT(h, desc->log2_chroma_h);
    // Starts at the plane's last row and negates the stride so the scaler walks upwards. Plane 3
    // uses the full height.
    AData[i] = AFrame->data[i] + ptrdiff_t(AFrame->linesize[i]) * (h - 1);
    ALineSize[i] = -AFrame->linesize[i];
  }
}

bool TPictureConverter::ToImage(const AVFrame *AFrame, QImage &AImage, QSize ASize,
                                QImage::Format AFormat, bool AFlip) {
  const AVPixelFormat dstFormat = PixelFormatOf(AFormat);
  if (AFrame == nullptr || AFrame->width <= 0 || AFrame->height <= 0 || ASize.isEmpty() ||
      dstFormat == AV_PIX_FMT_NONE)
    return false;
  // Ownership of the old context passes into the call and comes back in its result. A null result
  // leaves FTo empty and makes the conversion fail.
  SwsContext *ctx = sws_getCachedContext(
      FTo.release(), AFrame->width, AFrame->height, AVPixelFormat(AFrame->format), ASize.width(),
      ASize.height(), dstFormat, SWS_BICUBIC, nullptr, nullptr, nullptr);
  FTo.reset(ctx);
  if (ctx == nullptr)
    return false;
  // Reallocates only when the size or format differs. Otherwise the existing image's pixels are
  // overwritten.
  if (AImage.size() != ASize || AImage.format() != AFormat)
    AImage = QImage(ASize, AFormat);
  if (AImage.isNull())
    return false;
  uint8_t *src[4];
  int srcStride[4];
  if (AFlip) {
    FlippedPlanes(AFrame, src, srcStride);
  } else {
    for (int i = 0; i < 4; i++) {
      src[i] = AFrame->data[i];
      srcStride[i] = AFrame->linesize[i];
    }
  }
  // The tight byte width of one target row, which is also the number of bytes copied per row
  // below.
  const int rowBytes = av_image_get_linesize(dstFormat, ASize.width(), 0);
  const int stride = PaddedStride(rowBytes);
  uint8_t *dst[4] = {PaddedRows(FRows, stride, ASize.height()), nullptr, nullptr, nullptr};
  int dstStride[4] = {stride, 0, 0, 0};
  // The scaler writes into the padded buffer. sws_scale returns the number of rows it wrote, so
  // zero or less counts as a failure.
  if (sws_scale(ctx, src, srcStride, 0, AFrame->height, dst, dstStride) <= 0)
    return false;
  uchar *bits = AImage.bits(); // detaches when shared
  // Copies row by row because QImage pads each row to 32 bits, so bytesPerLine can exceed
  // rowBytes, for example with RGB888 at odd widths.
  for (int y = 0; y < ASize.height(); y++)
    std::memcpy(bits + ptrdiff_t(y) * AImage.bytesPerLine(), dst[0] + ptrdiff_t(y) * stride,
                size_t(rowBytes));
  return true;
}

bool TPictureConverter::FromImage(const QImage &AImage, AVFrame *AFrame, bool AFlip) {
  const AVPixelFormat srcFormat = PixelFormatOf(AImage.format());
  // There is no scaling in this direction, only a pixel format change, so the sizes must match.
  // AFrame is dereferenced without a null check.
  if (AImage.isNull() || srcFormat == AV_PIX_FMT_NONE || AImage.width() != AFrame->width ||
      AImage.height() != AFrame->height)
    return false;
  SwsContext *ctx = sws_getCachedContext(
      FFrom.release(), AImage.width(), AImage.height(), srcFormat, AFrame->width, AFrame->height,
      AVPixelFormat(AFrame->format), SWS_BICUBIC, nullptr, nullptr, nullptr);
  FFrom.reset(ctx);
  if (ctx == nullptr)
    return false;
  const int rowBytes = av_image_get_linesize(srcFormat, AImage.width(), 0);
  const int stride = PaddedStride(rowBytes);
  uint8_t *rows = PaddedRows(FRows, stride, AImage.height());
  // Copies the image's rows into the padded buffer so the scaler never reads the image's tight
  // rows directly.
  for (int y = 0; y < AImage.height(); y++)
    std::memcpy(rows + ptrdiff_t(y) * stride, AImage.constScanLine(y), size_t(rowBytes));
  const uint8_t *src[4] = {rows, nullptr, nullptr, nullptr};
  int srcStride[4] = {stride, 0, 0, 0};
  uint8_t *dst[4];
  int dstStride[4];
  if (AFlip) {
    FlippedPlanes(AFrame, dst, dstStride);
  } else {
    for (int i = 0; i < 4; i++) {
      dst[i] = AFrame->data[i];
      dstStride[i] = AFrame->linesize[i];
    }
  }
  // True once at least one row was written into the frame's planes.
  return sws_scale(ctx, src, srcStride, 0, AImage.height(), dst, dstStride) > 0;
}

void TPictureConverter::Reset() {
  FTo.reset();
  FFrom.reset();
  // Assigning an empty vector releases the buffer's memory, which clear() would keep.
  FRows = std::vector<uint8_t>();
}
