// Turns decoded pictures upright, as a viewer shows them, through a small filter graph made for
// the picture's size and format and the stream's display turn. One per user; not shared between
// threads.
#pragma once

#include "display_turn.h"
#include "ff_ptr.h"

#include <string>
#include <utility>
#include <vector>

class TUprightPicture {
public:
  // The turn of the stream whose pictures come next. A stream without one, or with a turn that
  // is no quarter turn, leaves its pictures as they are.
  void SetTurn(const TDisplayTurn &ATurn);
  const TDisplayTurn &Turn() const { return FTurn; }
  // Pictures have to be turned.
  bool Active() const { return !FFilters.empty(); }

  // Puts AFrame, turned upright, into AOut (a new reference; AFrame is kept). A library error
  // code (below 0) when the picture cannot be turned.
  int TurnPicture(const AVFrame *AFrame, AVFrame *AOut);
  // Frees the filter graph; the turn is kept.
  void Reset();

private:
  int Configure(const AVFrame *AFrame);

  TDisplayTurn FTurn;
  std::vector<std::pair<std::string, std::string>> FFilters;
  FilterGraphPtr FGraph;
  AVFilterContext *FSource = nullptr; // owned by FGraph
  AVFilterContext *FSink = nullptr;   // owned by FGraph
  // What the graph was made for.
  int FWidth = 0, FHeight = 0, FFormat = -1;
};
