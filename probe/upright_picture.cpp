/*
 * Turns each decoded picture upright through a filter graph made of a buffer source, the stream's
 * turn filters in order, and a buffer sink. SetTurn picks the filters and drops any graph.
 * TurnPicture builds the graph from the first picture it gets and builds it again whenever the
 * width, height or pixel format changes. A failure leaves no graph, so the next picture tries
 * again.
 */
#include "upright_picture.h"

#include "ff_error.h"

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

void TUprightPicture::SetTurn(const TDisplayTurn &ATurn) {
  FTurn = ATurn;
  FFilters = DisplayTurnFilters(ATurn);
  Reset();
}

void TUprightPicture::Reset() {
  FGraph.reset();
  FSource = FSink = nullptr;
  FWidth = FHeight = 0;
  FFormat = -1;
}

int TUprightPicture::Configure(const AVFrame *AFrame) {
  Reset();
  FGraph.reset(avfilter_graph_alloc());
  if (!FGraph)
    return AVERROR(ENOMEM);
  AVFilterGraph *graph = FGraph.get();
  graph->nb_threads = 1;
  AVRational sar = AFrame->sample_aspect_ratio;
  // An unknown or invalid sample aspect ratio, such as 0/1 or 1/0, is given to the source as 0/1.
  if (sar.num <= 0 || sar.den <= 0)
    sar = {0, 1};
  // Times are not the graph's business: the caller keeps the decoded picture's.
  const std::string args =
      Format("video_size=%dx%d:pix_fmt=%d:time_base=1/1000000:pixel_aspect=%d/%d", AFrame->width,
             AFrame->height, AFrame->format, sar.num, sar.den);
  int ret = avfilter_graph_create_filter(&FSource, avfilter_get_by_name("buffer"), "in",
                                         args.c_str(), nullptr, graph);
  AVFilterContext *last = FSource;
  // Each turn filter is created and linked after the previous one. The first error ends the chain,
  // and the sink steps are then skipped, so that error is what gets returned.
  for (size_t i = 0; ret >= 0 && i < FFilters.size(); ++i) {
    AVFilterContext *f = nullptr;
    const auto &[name, filterArgs] = FFilters[i];
    const AVFilter *filter = avfilter_get_by_name(name.c_str());
    ret = filter == nullptr
              ? AVERROR_FILTER_NOT_FOUND
              : avfilter_graph_create_filter(
                    &f, filter, Format("turn%d", static_cast<int>(i)).c_str(),
                    filterArgs.empty() ? nullptr : filterArgs.c_str(), nullptr, graph);
    if (ret >= 0)
      ret = avfilter_link(last, 0, f, 0);
    last = f;
  }
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&FSink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                       nullptr, graph);
  if (ret >= 0)
    ret = avfilter_link(last, 0, FSink, 0);
  // Formats the turn filters cannot take are converted on the way in.
  if (ret >= 0)
    ret = avfilter_graph_config(graph, nullptr);
  // Resetting after a failure leaves FGraph null, so TurnPicture calls Configure again for the
  // next picture.
  if (ret < 0) {
    Reset();
    return ret;
  }
  // Kept only on success, so TurnPicture compares later pictures with the one the graph was built
  // for.
  FWidth = AFrame->width;
  FHeight = AFrame->height;
  FFormat = AFrame->format;
  return 0;
}

int TUprightPicture::TurnPicture(const AVFrame *AFrame, AVFrame *AOut) {
  if (!Active())
    return av_frame_ref(AOut, AFrame);
  // Example: a stream that changes from 1920x1080 to 1280x720 gets a new graph at its first
  // 1280x720 picture.
  if (!FGraph || AFrame->width != FWidth || AFrame->height != FHeight ||
      AFrame->format != FFormat) {
    const int ret = Configure(AFrame);
    if (ret < 0)
      return ret;
  }
  // One picture in, one out: the turn filters hold nothing back.
  int ret = av_buffersrc_write_frame(FSource, AFrame);
  if (ret >= 0)
    ret = av_buffersink_get_frame(FSink, AOut);
  if (ret < 0)
    Reset(); // made anew for the next picture
  return ret;
}
