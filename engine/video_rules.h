// What an encoded picture must be for the devices that play it: its pixel format, a size the
// encoder takes, colours converted and tagged as they are, and fields woven into frames.
// Free functions over the libraries' records, so each rule stands in one place.
#pragma once

#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

using TFilterList = std::vector<std::pair<std::string, std::string>>;

// Codecs that phones, tablets, TVs and players decode only in 8-bit 4:2:0.
bool IsDeviceVideoCodec(AVCodecID AId);

// The pixel format ACodec encodes in. AAsked: a format the user's options asked for (else
// AV_PIX_FMT_NONE); AInput: the input's. Device codecs get yuv420p unless asked otherwise; other
// encoders keep the asked or input format when they list it, else take their first. MJPEG takes
// only its full-range formats at a strictness of 0 or more.
AVPixelFormat ChooseVideoPixelFormat(const AVCodec *ACodec, AVPixelFormat AAsked,
                                     AVPixelFormat AInput, int AStrict);

// A picture size ACodec takes with AFormat that is nearest to AWidth x AHeight: H.263's
// standard sizes, the codec's own alignment, and whole chroma samples. True when it changed.
bool FitPictureSize(const AVCodec *ACodec, AVPixelFormat AFormat, int &AWidth, int &AHeight);

// Where a picture shown at APictureAspect (width/height on screen) goes in a fixed AWidth x
// AHeight frame shown at AFrameAspect: centred between bars, so that it keeps its shape, with
// sides and offsets on whole chroma samples (AAlignW, AAlignH). Shapes within 1 % fill the
// frame: a bar of a pixel or two is no better than a shape off by that much.
struct TFrameBox {
  int Width = 0, Height = 0; // the picture; the frame's size when it is not boxed
  int X = 0, Y = 0;          // its top left corner in the frame
  bool Boxed = false;
};
TFrameBox BoxInFrame(int AWidth, int AHeight, double AFrameAspect, double APictureAspect,
                     int AAlignW = 2, int AAlignH = 2);

// The display shape of a fixed frame: the one of AChoices nearest to AWanted (by ratio).
double NearestFrameAspect(double AWanted, const std::vector<double> &AChoices);

// The input's pictures are stored as fields (interlaced), by their stream's field order.
bool IsInterlacedFieldOrder(AVFieldOrder AOrder);

// How the colours of an input go to an output in AFormat of AWidth x AHeight.
struct TColourPlan {
  // Filters ahead of the scaler: tone mapping of HDR, or conversion of wide-gamut primaries.
  TFilterList Filters;
  // The input's pixels use the full range (0-255) and go to a limited-range format.
  bool RangeToLimited = false;
  bool InputFullRange = false;
  // The output's colour tags (unspecified: as the input left them, which players read right).
  AVColorRange Range = AVCOL_RANGE_UNSPECIFIED;
  AVColorSpace Matrix = AVCOL_SPC_UNSPECIFIED;
  AVColorPrimaries Primaries = AVCOL_PRI_UNSPECIFIED;
  AVColorTransferCharacteristic Transfer = AVCOL_TRC_UNSPECIFIED;
  // For the log: what was converted ("" when nothing).
  std::string Description;
};
TColourPlan PlanColour(const AVCodecParameters *AInput, AVPixelFormat AFormat, int AWidth,
                       int AHeight);
