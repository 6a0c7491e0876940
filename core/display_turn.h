// How a stored picture must be turned to be shown upright. Phones store what the sensor saw and
// flag the turn in a display matrix (or, in older files, a "rotate" tag); every player applies
// it, so a conversion that re-encodes must apply it too.
#pragma once

#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

struct TDisplayTurn {
  // Clockwise quarter turns, as a viewer applies them: 0, 90, 180 or 270.
  int Degrees = 0;
  // A horizontal mirror, applied after the turn (front cameras).
  bool Mirror = false;
  // The flag asked for a turn that is no quarter turn (its angle in Angle, clockwise): such a
  // picture is left as it is.
  bool Unsupported = false;
  double Angle = 0;

  bool None() const { return Degrees == 0 && !Mirror; }
  // The upright picture has width and height exchanged.
  bool SwapsSides() const { return Degrees == 90 || Degrees == 270; }
};

// The turn from a display matrix (nine 16.16/2.30 numbers as the libraries store them).
TDisplayTurn DisplayTurnOfMatrix(const int32_t AMatrix[9]);
// The turn of a video stream: its display matrix, else its "rotate" tag, else none.
TDisplayTurn DisplayTurnOf(const AVStream *AStream);

// The filters (name, arguments) that turn a stored picture upright; none for no turn.
std::vector<std::pair<std::string, std::string>> DisplayTurnFilters(const TDisplayTurn &ATurn);

// "rotated 90° clockwise", "rotated 90° clockwise and mirrored", "" for none: for logs and the
// information text.
std::string DisplayTurnText(const TDisplayTurn &ATurn);
