/*
 * Converts between a picture in a library pixel format and a 24-bit QImage. A picture that is
 * already RGB24 is copied row by row; any other format goes through a cached scaler context and a
 * padded intermediate buffer. The bitmap, the buffer and both contexts are kept between calls and
 * reused while size and formats stay the same.
 */
#include "rgb_convert_context.h"

#include <cstring>

extern "C" {
#include <libavutil/common.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace {

// Rejects non-positive sizes, formats with no library descriptor, and sizes that
// av_image_check_size refuses.
bool ValidGeometry(int APixFmt, int AHeight, int AWidth) {
  return AWidth > 0 && AHeight > 0 && av_pix_fmt_desc_get(static_cast<AVPixelFormat>(APixFmt)) &&
         av_image_check_size(static_cast<unsigned>(AWidth), static_cast<unsigned>(AHeight), 0,
                             nullptr) == 0;
}

} // namespace

TRGBConvertContext::TRGBConvertContext() {
  ResetRGBContext();
}

void TRGBConvertContext::ResetRGBContext() {
  FBitmap = QImage();
  FRGBBuf = std::vector<uint8_t>();
  FRGBPicture = TPicture();
  FToRGB.reset();
  FFromRGB.reset();
  FRGBPixFmt = AV_PIX_FMT_RGB24;
  FBMPPixFmt = QImage::Format_RGB888;
}

bool TRGBConvertContext::PrepareBitmap(int AHeight, int AWidth) {
  // A copy still held by a caller makes the image shared, so a new image is allocated instead of
  // writing into that copy.
  if (FBitmap.isNull() || FBitmap.width() != AWidth || FBitmap.height() != AHeight ||
      FBitmap.format() != FBMPPixFmt || !FBitmap.isDetached())
    FBitmap = QImage(AWidth, AHeight, FBMPPixFmt);
  return !FBitmap.isNull();
}

void TRGBConvertContext::PrepareRGBPicture(int AHeight, int AWidth) {
  // Width 100 gives 300 bytes of pixels, plus 64 is 364, aligned up to a stride of 384. For height
  // 10 the buffer needs 3840 + 64 bytes. The buffer only ever grows.
  const int stride = FFALIGN(AWidth * 3 + 64, 64);
  const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(AHeight) + 64;
  if (FRGBBuf.size() < size)
    FRGBBuf.resize(size);
  FRGBPicture = TPicture();
  FRGBPicture.data[0] = FRGBBuf.data();
  FRGBPicture.linesize[0] = stride;
}

bool TRGBConvertContext::PictureToBitmap(const TPicture &APicture, int APixFmt, int AHeight,
                                         int AWidth) {
  if (!ValidGeometry(APixFmt, AHeight, AWidth) || APicture.data[0] == nullptr)
    return false;
  const size_t rowBytes = static_cast<size_t>(AWidth) * 3;
  // When the formats match and each source row is long enough, rows are copied directly. Copying
  // goes one row at a time because QImage pads each scan line to a multiple of 4 bytes: width 5
  // has 15 bytes of pixels in a 16-byte line.
  if (APixFmt == FRGBPixFmt && APicture.linesize[0] >= static_cast<int>(rowBytes)) {
    if (!PrepareBitmap(AHeight, AWidth))
      return false;
    for (int y = 0; y < AHeight; ++y)
      std::memcpy(FBitmap.scanLine(y),
                  APicture.data[0] + static_cast<ptrdiff_t>(y) * APicture.linesize[0], rowBytes);
    return true;
  }
  const auto src = static_cast<AVPixelFormat>(APixFmt);
  if (!sws_isSupportedInput(src))
    return false;
  // sws_getCachedContext reuses the passed context when the parameters match and frees it
  // otherwise. Ownership is therefore released first and taken back from the result.
  SwsContext *ctx = sws_getCachedContext(FToRGB.release(), AWidth, AHeight, src, AWidth, AHeight,
                                         FRGBPixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  FToRGB.reset(ctx);
  if (ctx == nullptr || !PrepareBitmap(AHeight, AWidth))
    return false;
  PrepareRGBPicture(AHeight, AWidth);
  // A returned row count other than AHeight means the scale failed.
  if (sws_scale(ctx, APicture.data, APicture.linesize, 0, AHeight, FRGBPicture.data,
                FRGBPicture.linesize) != AHeight)
    return false;
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(FBitmap.scanLine(y),
                FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0],
                rowBytes);
  return true;
}

bool TRGBConvertContext::BitmapToPicture(TPicture &APicture, int APixFmt, int AHeight, int AWidth) {
  if (!ValidGeometry(APixFmt, AHeight, AWidth) || APicture.data[0] == nullptr ||
      FBitmap.width() != AWidth || FBitmap.height() != AHeight)
    return false;
  // A handler may have replaced the image by one of another format.
  if (FBitmap.format() != FBMPPixFmt)
    FBitmap.convertTo(FBMPPixFmt);
  const size_t rowBytes = static_cast<size_t>(AWidth) * 3;
  if (APixFmt == FRGBPixFmt && APicture.linesize[0] >= static_cast<int>(rowBytes)) {
    for (int y = 0; y < AHeight; ++y)
      std::memcpy(APicture.data[0] + static_cast<ptrdiff_t>(y) * APicture.linesize[0],
                  FBitmap.constScanLine(y), rowBytes);
    return true;
  }
  const auto dstFmt = static_cast<AVPixelFormat>(APixFmt);
  if (!sws_isSupportedOutput(dstFmt))
    return false;
  SwsContext *ctx = sws_getCachedContext(FFromRGB.release(), AWidth, AHeight, FRGBPixFmt, AWidth,
                                         AHeight, dstFmt, SWS_BICUBIC, nullptr, nullptr, nullptr);
  FFromRGB.reset(ctx);
  if (ctx == nullptr)
    return false;
  PrepareRGBPicture(AHeight, AWidth);
  // Bitmap rows are copied into the padded buffer first, so the scaler reads rows that have room
  // past their last pixel.
  for (int y = 0; y < AHeight; ++y)
    std::memcpy(FRGBPicture.data[0] + static_cast<ptrdiff_t>(y) * FRGBPicture.linesize[0],
                FBitmap.constScanLine(y), rowBytes);
  return sws_scale(ctx, FRGBPicture.data, FRGBPicture.linesize, 0, AHeight, APicture.data,
                   APicture.linesize) == AHeight;
}
