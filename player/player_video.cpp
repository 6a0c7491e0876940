// The video and subtitle decode threads, the picture and subtitle queues, and the picture hook.
#include "video_state.h"
#include "ff_compat.h"

#include "display_turn.h"
#include "ff_error.h"

#include <chrono>
#include <cmath>
#include <thread>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
}

using namespace std::chrono_literals;

namespace {

bool VideoAborted(TVideoState *is) {
  // Either the whole player or just the video packet queue was aborted.
  return is->abort_request || is->videoq.Aborted();
}

// The filters that turn the stream's pictures upright, as filter graph text; empty for none.
std::string TurnFilterText(const TDisplayTurn &ATurn) {
  std::string text;
  // Entries are joined by commas as name or name=args: ("a", "") and ("b", "x") give "a,b=x".
  for (const auto &[name, args] : DisplayTurnFilters(ATurn)) {
    if (!text.empty())
      text += ',';
    text += name;
    if (!args.empty())
      text += '=' + args;
  }
  return text;
}

} // namespace

// (Re)builds the filter graph for pictures of this size and format.
bool TPlayPipeline::ConfigureFilters(TVideoState *is, const AVFrame *AFrame,
                                     const std::string &AFilters) {
  TCustomPlayer *owner = is->Owner;
  // Resetting frees the previous graph; its source and sink belonged to it, so both pointers are
  // cleared.
  is->filter_graph.reset(avfilter_graph_alloc());
  is->filter_in = is->filter_out = nullptr;
  AVFilterGraph *graph = is->filter_graph.get();
  if (graph == nullptr)
    return false;
  graph->nb_threads = 1;
  const AVRational tb = is->video_st.load()->time_base;
  AVRational sar = AFrame->sample_aspect_ratio;
  // An unknown aspect ratio is handed to the buffer source as 0/1.
  if (sar.num <= 0 || sar.den <= 0)
    sar = {0, 1};
  // The buffer source is described by the picture's size and format, the stream's time base and
  // the aspect ratio.
  const std::string args =
      ::Format("video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", AFrame->width,
               AFrame->height, AFrame->format, tb.num, tb.den, sar.num, sar.den);
  int ret = avfilter_graph_create_filter(&is->filter_in, avfilter_get_by_name("buffer"),
                                         "ffplay_input", args.c_str(), nullptr, graph);
  if (ret >= 0)
    ret = avfilter_graph_create_filter(&is->filter_out, avfilter_get_by_name("buffersink"),
                                       "ffplay_output", nullptr, nullptr, graph);
  if (ret >= 0) {
    // The text's "in" label is fed by the buffer source and its "out" label feeds the buffer sink,
    // so the parsed filters sit between the two.
    AVFilterInOut *outputs = avfilter_inout_alloc();
    AVFilterInOut *inputs = avfilter_inout_alloc();
    outputs->name = av_strdup("in");
    outputs->filter_ctx = is->filter_in;
    outputs->pad_idx = 0;
    outputs->next = nullptr;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = is->filter_out;
    inputs->pad_idx = 0;
    inputs->next = nullptr;
    ret = avfilter_graph_parse_ptr(graph, AFilters.c_str(), &inputs, &outputs, nullptr);
    // Both lists are freed after parsing, whether it succeeded or not.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
  }
  if (ret >= 0)
    ret = avfilter_graph_config(graph, nullptr);
  // Any failing step frees the graph and reports the error once; VideoThread then stops filtering.
  if (ret < 0) {
    owner->Error(FormatLibraryError("video filters", ret), false);
    is->filter_graph.reset();
    is->filter_in = is->filter_out = nullptr;
    return false;
  }
  // The size and format are kept so that VideoThread can rebuild the graph when they change.
  is->filter_w = AFrame->width;
  is->filter_h = AFrame->height;
  is->filter_fmt = AFrame->format;
  return true;
}

void TPlayPipeline::ClearPictureQueue(TVideoState *is) {
  std::lock_guard<std::mutex> lock(is->pictq_mutex);
  for (TVideoPicture &vp : is->pictq)
    vp = TVideoPicture();
  is->pictq_size = is->pictq_rindex = is->pictq_windex = 0;
  // Wakes QueuePicture waiting for room, so it can see that the queue is empty.
  is->pictq_cond.notify_all();
}

void TPlayPipeline::ClearSubtitleQueue(TVideoState *is) {
  std::lock_guard<std::mutex> lock(is->subpq_mutex);
  for (TSubPicture &sp : is->subpq) {
    // Only a valid slot owns subtitle data that needs freeing.
    if (sp.valid)
      avsubtitle_free(&sp.sub);
    sp = TSubPicture();
  }
  is->subpq_size = is->subpq_rindex = is->subpq_windex = 0;
  is->subpq_cond.notify_all();
}

void TCustomPlayer::CallHook(AVFrame *AFrame, int64_t APTS) {
  THookEvent handler;
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    // The handler is copied under the lock and called without holding it.
    handler = FOnHook;
  }
  if (!handler)
    return;
  // The hook gets an RGB888 copy of the picture at full size.
  if (!FHookContext.ToImage(AFrame, FHookBitmap, QSize(AFrame->width, AFrame->height),
                            QImage::Format_RGB888, false)) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    return;
  }
  // When the handler throws, the error is logged and the frame is left unchanged.
  try {
    handler(this, FHookBitmap, APTS);
  } catch (const std::exception &e) {
    Log(llError, std::string("Error occurs OnHook: ") + e.what());
    return;
  }
  // The frame is made writable before the hook's image is written back, so that the queued picture
  // carries the hook's changes.
  if (av_frame_make_writable(AFrame) < 0 || !FHookContext.FromImage(FHookBitmap, AFrame, false))
    Log(llError, "Cannot initialize the fromRGB conversion context");
}

// Queues one decoded picture. -1 when the queue was aborted.
int TPlayPipeline::QueuePicture(TVideoState *is, AVFrame *AFrame, double APTS) {
  TCustomPlayer *owner = is->Owner;
  // The hook runs on the decode thread before queueing, with a time in AV_TIME_BASE units relative
  // to StartTime.
  if (owner->Hook()) {
    const int64_t start = is->StartTime != -1 ? is->StartTime : 0;
    owner->CallHook(AFrame, int64_t(APTS * AV_TIME_BASE) - start);
  }
  {
    std::unique_lock<std::mutex> lock(is->pictq_mutex);
    // More than one queued picture means the display is keeping up, so skip_frames shrinks by
    // FRAME_SKIP_FACTOR, never below 1 - FRAME_SKIP_FACTOR.
    if (is->pictq_size > 1)
      is->skip_frames =
          std::max(1.0 - FRAME_SKIP_FACTOR, is->skip_frames * (1.0 - FRAME_SKIP_FACTOR));
    // A seek that is under way makes this picture old: stop waiting for room then.
    is->pictq_cond.wait(lock, [is] {
      return is->pictq_size < VIDEO_PICTURE_QUEUE_SIZE || VideoAborted(is) || !is->seek_flushed;
    });
    if (VideoAborted(is))
      return -1;
    // After a seek, the picture is not queued; the caller still gets 0 and goes on decoding.
    if (!is->seek_flushed)
      return 0;
    TVideoPicture &vp = is->pictq[is->pictq_windex];
    vp.Frame.reset(av_frame_alloc());
    // The frame's data moves into the slot, and AFrame is left empty for the caller to reuse.
    av_frame_move_ref(vp.Frame.get(), AFrame);
    vp.pts = APTS;
    vp.pos = FramePacketPosition(vp.Frame.get());
    vp.target_set = false;
    is->pictq_windex = (is->pictq_windex + 1) % VIDEO_PICTURE_QUEUE_SIZE;
    is->pictq_size++;
    // FPictEvent tells waiters that a picture is queued.
    owner->FPictEvent.Set();
  }
  // A new picture means the end has not been reached, so it may be reported again later.
  is->EventEOF = false;
  is->seek_serving = false;
  // While paused, FSeeking stays set.
  if (!is->paused)
    owner->FSeeking = false;
  // open_paused counts queued pictures; while it is 1 it becomes 2, and at 2 the next picture
  // resets it to 0 and reports the pause.
  if (const int n = is->open_paused) {
    if (n >= 2) {
      is->open_paused = 0;
      // Through the play thread, which reports psPlay first: the pictures may be decoded
      // before it starts, while the owner's file-open handler still runs.
      owner->PostPlayEvent(TCustomPlayer::TPlayThreadEventKind::Task,
                           [owner] { owner->ReportState(psPause); });
    } else {
      is->open_paused = n + 1;
    }
  }
  return 0;
}

// Times a decoded picture, drops it when the display falls behind, and queues it.
int TPlayPipeline::OutputPicture(TVideoState *is, AVFrame *AFrame, AVRational ATimeBase,
                                 AVRational ARate) {
  int64_t ts;
  // decoder_reorder_pts 0 takes the packet's dts, 1 the frame's pts, and other values the
  // best-effort timestamp.
  switch (is->Options.Tuning.decoder_reorder_pts) {
  case 0:
    ts = AFrame->pkt_dts;
    break;
  case 1:
    ts = AFrame->pts;
    break;
  default:
    ts = AFrame->best_effort_timestamp; // the source with fewer detected faults
    break;
  }
  double pts = ts == AV_NOPTS_VALUE ? NAN : ts * av_q2d(ATimeBase);
  // A picture without a timestamp takes the clock predicted from the picture before it.
  if (std::isnan(pts))
    pts = is->video_clock;
  else
    is->video_clock = pts;
  // The frame duration comes from the inverse frame rate, or 0.04 when the rate is unknown, and
  // each repeat_pict adds half a frame: at 25 fps with repeat_pict 1, it is 0.06.
  double frameDelay = ARate.num > 0 && ARate.den > 0 ? av_q2d(av_inv_q(ARate)) : 0.04;
  frameDelay += AFrame->repeat_pict * (frameDelay * 0.5);
  is->video_clock += frameDelay;

  double skip;
  {
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    skip = is->skip_frames;
  }
  is->skip_frames_index += 1.0;
  // Pictures are dropped while the counter is below skip. With skip 1.5, the counter runs 1
  // (dropped), 2 (queued, back to 0.5), 1.5 (queued, back to 0), so one picture in three is
  // dropped. Nothing is dropped while paused.
  if (is->skip_frames_index < skip && !is->paused) {
    av_frame_unref(AFrame);
    return 0;
  }
  is->skip_frames_index = std::max(0.0, is->skip_frames_index - std::max(skip, 1.0));
  return QueuePicture(is, AFrame, pts);
}

void TPlayPipeline::VideoThread(TVideoState *is) {
  AVCodecContext *dec = is->video_dec.get();
  AVStream *st = is->video_st;
  const AVRational tb = st->time_base;
  // The frame rate is guessed once and drives each picture's duration in OutputPicture.
  const AVRational rate = av_guess_frame_rate(is->ic.get(), st, nullptr);
  // Pictures are turned upright first; the user's filters see them as a viewer does.
  std::string filters = TurnFilterText(DisplayTurnOf(st));
  if (!is->Options.VideoFilters.empty())
    filters += (filters.empty() ? "" : ",") + is->Options.VideoFilters;
  const bool filtered = !filters.empty();
  bool filtersBroken = false;
  // Both frames are reused for every picture.
  FramePtr frame(av_frame_alloc());
  FramePtr filteredFrame(av_frame_alloc());

  // Passes one decoded picture on, through the filters when there are any. -1 on abort.
  auto passOn = [&](AVFrame *f) -> int {
    // The container's aspect ratio goes with the picture, so that the filters turn it with the
    // picture and the display takes it from there.
    f->sample_aspect_ratio = av_guess_sample_aspect_ratio(is->ic.get(), st, f);
    // With no filters, or after a graph failed to build, pictures go straight to the queue.
    if (!filtered || filtersBroken)
      return OutputPicture(is, f, tb, rate);
    // The graph is rebuilt when there is none, as after a flush, or when the picture size or
    // format changes.
    if (!is->filter_graph || f->width != is->filter_w || f->height != is->filter_h ||
        f->format != is->filter_fmt) {
      if (!ConfigureFilters(is, f, filters)) {
        filtersBroken = true; // reported once; the pictures go on unfiltered
        return OutputPicture(is, f, tb, rate);
      }
    }
    // A picture that the source will not take is dropped, and decoding goes on.
    if (av_buffersrc_add_frame(is->filter_in, f) < 0) {
      av_frame_unref(f);
      return 0;
    }
    const AVRational outTb = av_buffersink_get_time_base(is->filter_out);
    // One input picture may give any number of filtered pictures, and all of them are passed on.
    while (av_buffersink_get_frame(is->filter_out, filteredFrame.get()) >= 0) {
      if (OutputPicture(is, filteredFrame.get(), outTb, rate) < 0)
        return -1;
    }
    return 0;
  };
  auto receiveAll = [&]() -> int {
    for (;;) {
      // receiveAll pulls pictures until the decoder wants more input, reports an error, or is
      // drained.
      const int ret = avcodec_receive_frame(dec, frame.get());
      if (ret == AVERROR_EOF) {
        is->video_drained = true;
        is->Owner->FPictEvent.Set(); // no further picture: nobody waits for one
        // A file with a single picture never queues a second one.
        if (is->open_paused) {
          is->open_paused = 0;
          is->Owner->ReportState(psPause);
        }
        return 0;
      }
      if (ret < 0)
        return 0;
      if (passOn(frame.get()) < 0)
        return -1;
    }
  };

  for (;;) {
    // While paused, decoding waits unless a seek, a step or an open-paused start needs a picture.
    while (is->paused && !VideoAborted(is) && !is->seek_req && !is->seek_serving &&
           !is->open_paused && !is->step)
      std::this_thread::sleep_for(10ms);
    TPacketItem item;
    if (is->videoq.Get(item, true) < 0)
      break;
    // A Flush empties the decoder and the picture queue, resets frame skipping and makes
    // QueuePicture accept pictures again; it also asks VideoRefresh to restart its timing, and
    // drops the filter graph so that it is rebuilt.
    if (item.Kind == TPacketKind::Flush) {
      avcodec_flush_buffers(dec);
      ClearPictureQueue(is);
      {
        std::lock_guard<std::mutex> lock(is->pictq_mutex);
        is->skip_frames = 1.0;
        is->seek_flushed = true;
      }
      is->skip_frames_index = 0;
      is->video_drained = false;
      is->video_clock_valid = false;
      is->timing_reset = true;
      // Shown at once should the player be (or become) paused before it is due.
      is->show_first = true;
      if (is->filter_graph)
        is->filter_graph.reset();
      continue;
    }
    // A Drain item sends no packet, which starts draining the decoder; receiveAll then sees
    // AVERROR_EOF.
    AVPacket *pkt = item.Kind == TPacketKind::Drain ? nullptr : item.Packet.get();
    if (pkt != nullptr)
      MarkPacketPosition(pkt);
    int ret = avcodec_send_packet(dec, pkt);
    // A full decoder takes the packet again once its pictures have been received.
    if (ret == AVERROR(EAGAIN)) {
      if (receiveAll() < 0)
        break;
      ret = avcodec_send_packet(dec, pkt);
    }
    // A damaged packet is skipped; the decoder has said why.
    if (receiveAll() < 0)
      break;
  }
}

void TPlayPipeline::SubtitleThread(TVideoState *is) {
  AVCodecContext *dec = is->subtitle_dec.get();
  const AVRational tb = is->subtitle_st.load()->time_base;
  for (;;) {
    // While paused, decoding waits unless a seek needs the subtitles.
    while (is->paused && !is->abort_request && !is->subtitleq.Aborted() && !is->seek_req &&
           !is->seek_serving)
      std::this_thread::sleep_for(10ms);
    TPacketItem item;
    if (is->subtitleq.Get(item, true) < 0)
      break;
    if (item.Kind == TPacketKind::Flush) {
      avcodec_flush_buffers(dec);
      ClearSubtitleQueue(is);
      continue;
    }
    // Only Data items hold a subtitle to decode.
    if (item.Kind != TPacketKind::Data)
      continue;
    {
      std::unique_lock<std::mutex> lock(is->subpq_mutex);
      // Room is waited for before decoding, so every decoded subtitle has a slot.
      is->subpq_cond.wait(lock, [is] {
        return is->subpq_size < SUBPICTURE_QUEUE_SIZE || is->abort_request ||
               is->subtitleq.Aborted();
      });
      if (is->abort_request || is->subtitleq.Aborted())
        break;
    }
    AVSubtitle sub{};
    int got = 0;
    // A failed decode, or one that gives no subtitle, is skipped.
    if (avcodec_decode_subtitle2(dec, &sub, &got, item.Packet.get()) < 0 || !got)
      continue;
    // The subtitle's own pts is in AV_TIME_BASE units, the packet's in the stream time base; the
    // pts is 0 when neither is set.
    double pts = 0;
    if (sub.pts != AV_NOPTS_VALUE)
      pts = sub.pts / double(AV_TIME_BASE);
    else if (item.Packet->pts != AV_NOPTS_VALUE)
      pts = item.Packet->pts * av_q2d(tb);
    std::lock_guard<std::mutex> lock(is->subpq_mutex);
    TSubPicture &sp = is->subpq[is->subpq_windex];
    // The slot now owns the decoded subtitle; DueSubtitle or ClearSubtitleQueue frees it.
    sp.sub = sub;
    sp.pts = pts;
    sp.valid = true;
    is->subpq_windex = (is->subpq_windex + 1) % SUBPICTURE_QUEUE_SIZE;
    is->subpq_size++;
  }
}
