/*
 * Applies the picture rules that encoders and devices need. ChooseVideoPixelFormat picks the
 * encoder's pixel format, FitPictureSize aligns sizes to the codec and to chroma subsampling, and
 * BoxInFrame centres a picture of another shape in a fixed frame. PlanColour builds zscale/tonemap
 * filter chains and output colour tags from the input's parameters. The anonymous helpers read
 * pixel-format descriptors and spell colour values the way zscale's options name them. Nothing is
 * kept between calls.
 */
#include "video_rules.h"
#include "ff_compat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace {

bool Lists(const AVPixelFormat *AFormats, AVPixelFormat AFormat) {
  // A null list counts as listing nothing; the list ends at AV_PIX_FMT_NONE.
  for (const AVPixelFormat *p = AFormats; p != nullptr && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == AFormat)
      return true;
  return false;
}

bool IsFullRangeFormat(AVPixelFormat AFormat) {
  return AFormat == AV_PIX_FMT_YUVJ420P || AFormat == AV_PIX_FMT_YUVJ422P ||
         AFormat == AV_PIX_FMT_YUVJ444P || AFormat == AV_PIX_FMT_YUVJ440P ||
         AFormat == AV_PIX_FMT_YUVJ411P;
}

bool IsYUV(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AFormat);
  // Only formats not flagged RGB and with at least three components count, so gray formats and
  // unknown formats are not YUV.
  return d != nullptr && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

int Depth(AVPixelFormat AFormat) {
  const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AFormat);
  // The depth of the first component; an unknown format counts as 8-bit.
  return d != nullptr ? d->comp[0].depth : 8;
}

// Players take pictures without colour tags as BT.601 up to standard definition and as BT.709
// above it.
bool IsHD(int AWidth, int AHeight) {
  // For example, 720 × 576 and 1024 × 576 are SD, while 1280 × 720 is HD by its height.
  return AHeight > 576 || AWidth > 1024;
}

const char *ZMatrix(AVColorSpace AValue) {
  // Any matrix not listed, unspecified included, is named bt2020nc.
  switch (AValue) {
  case AVCOL_SPC_BT709:
    return "bt709";
  case AVCOL_SPC_BT470BG:
    return "bt470bg";
  case AVCOL_SPC_SMPTE170M:
    return "smpte170m";
  case AVCOL_SPC_BT2020_CL:
    return "bt2020c";
  default:
    return "bt2020nc";
  }
}

const char *ZPrimaries(AVColorPrimaries AValue) {
  // Any primaries not listed, unspecified included, are named bt2020.
  switch (AValue) {
  case AVCOL_PRI_BT709:
    return "bt709";
  case AVCOL_PRI_BT470BG:
    return "bt470bg";
  case AVCOL_PRI_SMPTE170M:
    return "smpte170m";
  default:
    return "bt2020";
  }
}

} // namespace

bool IsDeviceVideoCodec(AVCodecID AId) {
  switch (AId) {
  case AV_CODEC_ID_H264:
  case AV_CODEC_ID_HEVC:
  case AV_CODEC_ID_MPEG4:
  case AV_CODEC_ID_H263:
  case AV_CODEC_ID_H263P:
  case AV_CODEC_ID_MPEG1VIDEO:
  case AV_CODEC_ID_MPEG2VIDEO:
  case AV_CODEC_ID_MSMPEG4V2:
  case AV_CODEC_ID_MSMPEG4V3:
  case AV_CODEC_ID_WMV1:
  case AV_CODEC_ID_WMV2:
  case AV_CODEC_ID_FLV1:
  case AV_CODEC_ID_RV10:
  case AV_CODEC_ID_RV20:
  case AV_CODEC_ID_VP8:
  case AV_CODEC_ID_VP9:
  case AV_CODEC_ID_AV1:
  case AV_CODEC_ID_THEORA:
    return true;
  default:
    return false;
  }
}

AVPixelFormat ChooseVideoPixelFormat(const AVCodec *ACodec, AVPixelFormat AAsked,
                                     AVPixelFormat AInput, int AStrict) {
  // An asked format takes the place of the input's as the one to keep.
  const AVPixelFormat wanted = AAsked != AV_PIX_FMT_NONE ? AAsked : AInput;
  const AVPixelFormat *formats = ACodec != nullptr ? CodecPixelFormats(ACodec) : nullptr;
  // An encoder with no list of formats gets the wanted format unchecked.
  if (formats == nullptr)
    return wanted;
  // MJPEG lists limited-range formats too, which it takes only at a strictness below 0.
  static const AVPixelFormat fullRange[] = {AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P,
                                            AV_PIX_FMT_YUVJ444P, AV_PIX_FMT_NONE};
  if (ACodec->id == AV_CODEC_ID_MJPEG && AStrict >= 0)
    formats = fullRange;
  // This applies only when nothing was asked: a device codec that lists yuv420p gets it even when
  // it also lists the input's format.
  if (AAsked == AV_PIX_FMT_NONE && IsDeviceVideoCodec(ACodec->id) &&
      Lists(formats, AV_PIX_FMT_YUV420P))
    return AV_PIX_FMT_YUV420P;
  // Otherwise the wanted format is kept when listed, else the encoder's first listed format is
  // taken.
  return Lists(formats, wanted) ? wanted : formats[0];
}

bool FitPictureSize(const AVCodec *ACodec, AVPixelFormat AFormat, int &AWidth, int &AHeight) {
  if (AWidth <= 0 || AHeight <= 0)
    return false;
  const int width = AWidth, height = AHeight;
  const AVCodecID id = ACodec != nullptr ? ACodec->id : AV_CODEC_ID_NONE;
  if (id == AV_CODEC_ID_H263) {
    // The nearest of the sizes the format has, by the ratio of each side.
    static const int sizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    // Summing the absolute log ratios of both sides scores a size too large and one too small by
    // the same factor alike. For example, 320 × 240 scores 0.10 + 0.18 = 0.28 against 352 × 288
    // and 0.60 + 0.51 = 1.11 against 176 × 144, so 352 × 288 is taken.
    double best = 1e300;
    for (const auto &s : sizes) {
      const double d = std::fabs(std::log(static_cast<double>(width) / s[0])) +
                       std::fabs(std::log(static_cast<double>(height) / s[1]));
      if (d < best) {
        best = d;
        AWidth = s[0];
        AHeight = s[1];
      }
    }
    return AWidth != width || AHeight != height;
  }
  // One chroma sample per side, e.g. 2 × 2 for yuv420p and 2 × 1 for yuv422p; an unknown format
  // keeps 1.
  int alignW = 1, alignH = 1;
  if (const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(AFormat)) {
    alignW = 1 << d->log2_chroma_w;
    alignH = 1 << d->log2_chroma_h;
  }
  // The encoders' own limits.
  const int own = id == AV_CODEC_ID_RV10                              ? 16
                  : id == AV_CODEC_ID_RV20 || id == AV_CODEC_ID_H263P ? 4
                                                                      : 1;
  // Chroma and codec alignments are both powers of two, so the larger is a multiple of the other.
  alignW = std::max(alignW, own);
  alignH = std::max(alignH, own);
  // x264 and x265 refuse odd sizes in every format.
  if (id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC) {
    alignW = std::max(alignW, 2);
    alignH = std::max(alignH, 2);
  }
  // The nearest multiple; of two equally near ones the smaller, which invents no lines.
  const auto nearest = [](int AValue, int AAlign) {
    // With an alignment of 4: 37 gives 36, 38 is a tie and gives 36, and 39 gives 40. A value
    // below one alignment, e.g. 1 with 16, is raised to 16.
    const int below = AValue / AAlign * AAlign;
    const int result = AValue - below > AAlign / 2 ? below + AAlign : below;
    return std::max(result, AAlign);
  };
  AWidth = nearest(width, alignW);
  AHeight = nearest(height, alignH);
  return AWidth != width || AHeight != height;
}

TFrameBox BoxInFrame(int AWidth, int AHeight, double AFrameAspect, double APictureAspect,
                     int AAlignW, int AAlignH) {
  TFrameBox box;
  box.Width = AWidth;
  box.Height = AHeight;
  if (AWidth <= 0 || AHeight <= 0 || !(AFrameAspect > 0) || !(APictureAspect > 0) ||
      !std::isfinite(APictureAspect))
    return box;
  // A ratio above 1 means the picture is wider than the frame, so it keeps the full width and bars
  // go above and below.
  const double ratio = APictureAspect / AFrameAspect;
  // Ratios from about 0.990 to 1.01 fill the frame.
  if (std::fabs(std::log(ratio)) <= std::log(1.01))
    return box;
  AAlignW = std::max(AAlignW, 1);
  AAlignH = std::max(AAlignH, 1);
  // The nearest multiple of AAlign, at least one of them and at most the whole side.
  const auto fit = [](double AValue, int AAlign, int AWhole) {
    // lround takes the nearest multiple; the clamp keeps at least one multiple and at most the
    // side rounded down to one.
    const int n = static_cast<int>(std::lround(AValue / AAlign)) * AAlign;
    return std::clamp(n, AAlign, std::max(AWhole / AAlign * AAlign, AAlign));
  };
  // Worked example: a 720 × 576 frame shown at 4:3 with a 16:9 picture gives ratio 1.333, so the
  // height is 576 / 1.333 = 432 and the bars are 72 and 72 lines.
  if (ratio > 1)
    box.Height = fit(AHeight / ratio, AAlignH, AHeight);
  else
    box.Width = fit(AWidth * ratio, AAlignW, AWidth);
  // Halving and then flooring to the alignment puts any odd unit in the far bar: a leftover of 146
  // with an alignment of 2 gives 72 lines above and 74 below.
  box.X = (AWidth - box.Width) / 2 / AAlignW * AAlignW;
  box.Y = (AHeight - box.Height) / 2 / AAlignH * AAlignH;
  box.Boxed = box.Width != AWidth || box.Height != AHeight;
  return box;
}

double NearestFrameAspect(double AWanted, const std::vector<double> &AChoices) {
  // With no choices the wanted value comes back; a zero, negative or NaN wanted value gets the
  // first choice.
  double best = AChoices.empty() ? AWanted : AChoices.front();
  if (!(AWanted > 0))
    return best;
  for (const double choice : AChoices)
    if (std::fabs(std::log(AWanted / choice)) < std::fabs(std::log(AWanted / best)))
      best = choice;
  return best;
}

bool IsInterlacedFieldOrder(AVFieldOrder AOrder) {
  return AOrder == AV_FIELD_TT || AOrder == AV_FIELD_BB || AOrder == AV_FIELD_TB ||
         AOrder == AV_FIELD_BT;
}

TColourPlan PlanColour(const AVCodecParameters *AInput, AVPixelFormat AFormat, int AWidth,
                       int AHeight) {
  TColourPlan plan;
  // An output that is not YUV gets an empty plan: no filters and every tag unspecified.
  if (AInput == nullptr || !IsYUV(AFormat))
    return plan;
  const auto inFormat = static_cast<AVPixelFormat>(AInput->format);
  const bool outFull = IsFullRangeFormat(AFormat);
  // RGB is always full range, and every scaler knows it; so is a J format.
  plan.InputFullRange =
      IsYUV(inFormat) && (AInput->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(inFormat));
  // Only a full-range input going to a limited-range format is squeezed; a J-format output keeps
  // full range.
  plan.RangeToLimited = plan.InputFullRange && !outFull;
  // The range is tagged only when the input stated one or is full range; otherwise it stays
  // unspecified.
  if (AInput->color_range != AVCOL_RANGE_UNSPECIFIED || plan.InputFullRange)
    plan.Range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;

  const AVColorTransferCharacteristic trc = AInput->color_trc;
  const bool hdr = trc == AVCOL_TRC_SMPTE2084 || trc == AVCOL_TRC_ARIB_STD_B67;
  const bool wide = AInput->color_primaries == AVCOL_PRI_BT2020;
  // Conversion happens only for outputs of 8 bits or less; a deeper output takes the path below
  // and keeps the input's HDR or BT.2020 tags.
  if ((hdr || wide) && Depth(AFormat) <= 8) {
    // Known facts for what the tags leave out: HDR and wide-gamut pictures are BT.2020.
    const std::string in = std::string("tin=") +
                           (trc == AVCOL_TRC_SMPTE2084      ? "smpte2084"
                            : trc == AVCOL_TRC_ARIB_STD_B67 ? "arib-std-b67"
                            : trc == AVCOL_TRC_BT2020_12    ? "bt2020-12"
                                                            : "bt2020-10") +
                           ":min=" + ZMatrix(AInput->color_space) +
                           ":pin=" + ZPrimaries(AInput->color_primaries) +
                           ":rin=" + (plan.InputFullRange ? "pc" : "tv");
    const std::string out = std::string("t=bt709:m=bt709:p=bt709:r=") + (outFull ? "pc" : "tv");
    if (hdr) {
      // Linear light in the input's own primaries, said outright for untagged frames.
      plan.Filters = {{"zscale", in + ":t=linear:npl=100:m=" + ZMatrix(AInput->color_space) +
                                     ":p=" + ZPrimaries(AInput->color_primaries) + ":r=tv"},
                      {"format", "gbrpf32le"},
                      {"zscale", "p=bt709"},
                      {"tonemap", "tonemap=hable:desat=0"},
                      {"zscale", out}};
      plan.Description = std::string("HDR (") + (trc == AVCOL_TRC_SMPTE2084 ? "PQ" : "HLG") +
                         ") tone-mapped to SDR BT.709";
    } else {
      plan.Filters = {{"zscale", in + ":" + out}};
      plan.Description = "BT.2020 colours converted to BT.709";
    }
    // Each chain ends in AFormat, so the scaler that follows gets the output's own pixel format.
    plan.Filters.emplace_back("format", av_get_pix_fmt_name(AFormat));
    // zscale has already produced the output range, so the scaler must not squeeze it again; the
    // tags now describe BT.709.
    plan.RangeToLimited = false;
    plan.Range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    plan.Matrix = AVCOL_SPC_BT709;
    plan.Primaries = AVCOL_PRI_BT709;
    plan.Transfer = AVCOL_TRC_BT709;
    return plan;
  }

  // By default the output carries the input's own tags, unspecified ones included.
  plan.Matrix = AInput->color_space;
  plan.Primaries = AInput->color_primaries;
  plan.Transfer = AInput->color_trc;
  // Untagged pictures that change sides of the SD/HD line would be read with the other
  // matrix: they are tagged with the one they have.
  if (IsHD(AInput->width, AInput->height) != IsHD(AWidth, AHeight)) {
    // Worked example: an untagged 1920 × 1080 input scaled to 640 × 360 is tagged BT.709. An
    // untagged 720 × 576 input scaled to 1280 × 720 is tagged BT.470BG (PAL by its height of 576
    // or 288), and one of 720 × 480 is tagged SMPTE 170M.
    const bool hd = IsHD(AInput->width, AInput->height);
    const bool pal = AInput->height == 576 || AInput->height == 288;
    if (plan.Matrix == AVCOL_SPC_UNSPECIFIED)
      plan.Matrix = hd ? AVCOL_SPC_BT709 : pal ? AVCOL_SPC_BT470BG : AVCOL_SPC_SMPTE170M;
    if (plan.Primaries == AVCOL_PRI_UNSPECIFIED)
      plan.Primaries = hd ? AVCOL_PRI_BT709 : pal ? AVCOL_PRI_BT470BG : AVCOL_PRI_SMPTE170M;
    if (plan.Transfer == AVCOL_TRC_UNSPECIFIED)
      plan.Transfer = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    if (plan.Range == AVCOL_RANGE_UNSPECIFIED)
      plan.Range = outFull ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  }
  // The description is set only for the range squeeze; a plan that merely adds tags stays silent
  // in the log.
  if (plan.RangeToLimited)
    plan.Description = "full-range picture converted to limited range";
  return plan;
}
