#include "display_turn.h"
#include "ff_compat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libavutil/dict.h>
}

namespace {

// A turn of AAngle degrees clockwise (any value): a quarter turn, or unsupported.
TDisplayTurn TurnOfAngle(double AAngle, bool AMirror) {
  TDisplayTurn turn;
  if (!std::isfinite(AAngle))
    return turn;
  double angle = std::fmod(AAngle, 360.0);
  if (angle < 0)
    angle += 360.0;
  const double quarter = std::round(angle / 90.0) * 90.0;
  // Matrices in files carry rounding errors of a fraction of a degree.
  if (std::fabs(angle - quarter) > 1.0) {
    turn.Unsupported = true;
    turn.Angle = angle;
    return turn;
  }
  turn.Degrees = static_cast<int>(quarter) % 360;
  turn.Mirror = AMirror;
  return turn;
}

} // namespace

TDisplayTurn DisplayTurnOfMatrix(const int32_t AMatrix[9]) {
  // A point (p, q) of the stored picture goes to (a p + c q, b p + d q) on the screen, with y
  // pointing down; a, b, c, d are 16.16 numbers.
  double a = AMatrix[0] / 65536.0;
  const double b = AMatrix[1] / 65536.0;
  double c = AMatrix[3] / 65536.0;
  const double d = AMatrix[4] / 65536.0;
  const double det = a * d - b * c;
  if (!std::isfinite(det) || std::fabs(det) < 1e-6)
    return TDisplayTurn();
  // A mirror after the turn negates the first column; without it the rest is a pure turn.
  const bool mirror = det < 0;
  if (mirror) {
    a = -a;
    c = -c;
  }
  return TurnOfAngle(std::atan2(b, a) * 180.0 / M_PI, mirror);
}

TDisplayTurn DisplayTurnOf(const AVStream *AStream) {
  if (AStream == nullptr)
    return TDisplayTurn();
  size_t size = 0;
  const uint8_t *data = StreamSideData(AStream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (data != nullptr && size >= 9 * sizeof(int32_t))
    return DisplayTurnOfMatrix(reinterpret_cast<const int32_t *>(data));
  const AVDictionaryEntry *tag = av_dict_get(AStream->metadata, "rotate", nullptr, 0);
  if (tag == nullptr || tag->value == nullptr)
    return TDisplayTurn();
  char *end = nullptr;
  const double angle = std::strtod(tag->value, &end);
  if (end == tag->value)
    return TDisplayTurn();
  return TurnOfAngle(angle, false);
}

std::vector<std::pair<std::string, std::string>> DisplayTurnFilters(const TDisplayTurn &ATurn) {
  if (ATurn.Unsupported)
    return {};
  // A quarter turn followed by a mirror is a transposition along one of the diagonals.
  switch (ATurn.Degrees) {
  case 90:
    return {{"transpose", ATurn.Mirror ? "dir=cclock_flip" : "dir=clock"}};
  case 180:
    if (ATurn.Mirror)
      return {{"vflip", ""}};
    return {{"hflip", ""}, {"vflip", ""}};
  case 270:
    return {{"transpose", ATurn.Mirror ? "dir=clock_flip" : "dir=cclock"}};
  default:
    if (ATurn.Mirror)
      return {{"hflip", ""}};
    return {};
  }
}

std::string DisplayTurnText(const TDisplayTurn &ATurn) {
  if (ATurn.Unsupported) {
    char text[64];
    std::snprintf(text, sizeof(text), "rotated %.1f° clockwise (not a quarter turn)", ATurn.Angle);
    return text;
  }
  std::string text;
  if (ATurn.Degrees != 0)
    text = "rotated " + std::to_string(ATurn.Degrees) + "° clockwise";
  if (ATurn.Mirror)
    text += text.empty() ? "mirrored" : " and mirrored";
  return text;
}
