// The output paths. A decoded picture is deinterlaced and handed to the custom hook or the
// frame-hook chain, then for each output stream synchronised to the frame rate, cropped, scaled,
// previewed and encoded. Decoded sound gets its gain, is converted to each encoder's format, rate
// and layout, synchronised to the timestamps and encoded in the encoder's frame size from a
// sample queue. Subtitles are re-encoded with corrected times.
#include "ffmpeg_transcoder.h"
#include "ff_compat.h"

#include "scaler.h"
#include "timing_rules.h"

#include "ff_logger.h"
#include "sync_call.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// Copies only the four plane pointers and strides. The result aliases AFrame's pixels and is valid
// only while AFrame holds them.
TPicture PictureOf(const AVFrame *AFrame) {
  TPicture p;
  for (int i = 0; i < 4; ++i) {
    p.data[i] = AFrame->data[i];
    p.linesize[i] = AFrame->linesize[i];
  }
  return p;
}

bool SameGeometry(const AVFrame *AFrame, int AWidth, int AHeight, int AFormat) {
  return AFrame->width == AWidth && AFrame->height == AHeight && AFrame->format == AFormat;
}

// A picture with buffers of its own; null when they cannot be had.
FramePtr NewPicture(int AFormat, int AWidth, int AHeight) {
  FramePtr frame(av_frame_alloc());
  if (!frame)
    return frame;
  frame->format = AFormat;
  frame->width = AWidth;
  frame->height = AHeight;
  // Alignment 0 lets the library choose. A frame whose buffers failed is dropped, so callers get
  // either a whole picture or null.
  if (av_frame_get_buffer(frame.get(), 0) < 0)
    frame.reset();
  return frame;
}

// Sample value scaled by AVolume/256 with the rounding of the 16-bit case, clipped to [ALo, AHi].
template <typename T, typename TWide>
void ScaleIntegers(uint8_t *AData, int ACount, int AVolume, TWide ACentre, TWide ALo, TWide AHi) {
  T *s = reinterpret_cast<T *>(AData);
  for (int i = 0; i < ACount; ++i) {
    // The wide type keeps the product from overflowing before the clip. E.g. a 16-bit sample of
    // 1000 at volume 512 gives (1000*512+128)>>8 = 2000. An 8-bit sample of 200 at volume 128 with
    // centre 128 gives (72*128+128)>>8 = 36, stored as 164.
    const TWide v = ((static_cast<TWide>(s[i]) - ACentre) * AVolume + 128) >> 8;
    s[i] = static_cast<T>(std::clamp<TWide>(v + ACentre, ALo, AHi));
  }
}

template <typename T> void ScaleFloats(uint8_t *AData, int ACount, int AVolume) {
  T *s = reinterpret_cast<T *>(AData);
  // Float samples are scaled by AVolume/256 with no clipping, so values may leave [-1, 1].
  const T gain = static_cast<T>(AVolume) / 256;
  for (int i = 0; i < ACount; ++i)
    s[i] *= gain;
}

// The layout of decoded sound; a bare channel count stands for its usual layout.
void LayoutOf(const AVFrame *AFrame, AVChannelLayout &ALayout) {
  // Whatever ALayout held is released first. An unspecified order, or a failed copy, falls back to
  // the default layout for the frame's channel count.
  av_channel_layout_uninit(&ALayout);
  if (AFrame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC ||
      av_channel_layout_copy(&ALayout, &AFrame->ch_layout) < 0)
    av_channel_layout_default(&ALayout, AFrame->ch_layout.nb_channels);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Pictures: pre-processing

void TCustomFFmpeg::PreprocessVideoFrame(TAVInputStream *AIst, AVFrame *AFrame) {
  // Counts every decoded picture, hooked or not, so the number handed to the hooks and previews
  // follows the input.
  ++FHookFrameNumber;
  const int64_t pts = AIst->pts;
  const bool frameHooks = Fusing_vhook && FFirstHook != nullptr;
  if (!OnCustomHook && !frameHooks)
    return;
  // The hooks draw on a picture of our own, never on one the decoder still refers to.
  if (!FHookBuf || !SameGeometry(FHookBuf.get(), AFrame->width, AFrame->height, AFrame->format) ||
      !av_frame_is_writable(FHookBuf.get()))
    FHookBuf = NewPicture(AFrame->format, AFrame->width, AFrame->height);
  // When allocation or copying fails, the buffer is dropped and AFrame passes on undrawn.
  if (!FHookBuf || av_frame_copy(FHookBuf.get(), AFrame) < 0 ||
      av_frame_copy_props(FHookBuf.get(), AFrame) < 0) {
    FHookBuf.reset();
    Log(llError, "hook buf malloc error.");
    return;
  }
  AVFrame *picture = FHookBuf.get();
  // The custom hook takes precedence: while it is set, the frame-hook chain does not run.
  if (OnCustomHook) {
    RunCustomHook(picture, pts);
  } else {
    TFrameHookPicture hookPicture;
    for (int i = 0; i < 4; ++i) {
      hookPicture.data[i] = picture->data[i];
      hookPicture.linesize[i] = picture->linesize[i];
    }
    ProcessFrameHooks(FFirstHook, &hookPicture, picture->format, picture->width, picture->height,
                      pts);
  }
  // AFrame now refers to the drawn copy, which later stages see. Because the buffer is now shared,
  // the next call checks that FHookBuf is still writable before drawing on it again.
  av_frame_unref(AFrame);
  if (av_frame_ref(AFrame, picture) < 0)
    throw std::bad_alloc();
}

void TCustomFFmpeg::RunCustomHook(AVFrame *APicture, int64_t APts) {
  TPicture picture = PictureOf(APicture);
  TRGBConvertContext &context = FHookContext.Context;
  bool stop = false;
  // The hook works on an RGB bitmap held by the conversion context. It may clear update to keep
  // the picture as decoded, or set stop.
  if (!context.PictureToBitmap(picture, APicture->format, APicture->height, APicture->width)) {
    Log(llError, "Cannot initialize the toRGB conversion context");
    stop = true;
  } else {
    bool update = true;
    try {
      OnCustomHook(this, context.Bitmap(), FHookFrameNumber, APts, update, stop);
    } catch (const std::exception &e) {
      Log(llError, std::string("Error occurs OnCustomHook: ") + e.what());
      // A hook that throws leaves this picture undrawn but does not stop the run.
      update = false;
    } catch (...) {
      Log(llError, "Error occurs OnCustomHook: unknown exception");
      update = false;
    }
    if (update &&
        !context.BitmapToPicture(picture, APicture->format, APicture->height, APicture->width)) {
      Log(llError, "Cannot initialize the fromRGB conversion context");
      stop = true;
    }
  }
  // A stopped hook stays stopped for the rest of the run, the frame hooks with it.
  if (stop) {
    OnCustomHook = nullptr;
    Fusing_vhook = false;
  }
}

// The old per-picture deinterlacer is gone from the libraries; yadif, one picture out per picture
// in, takes its place. It looks one picture ahead, so it hands each picture on when the next
// arrives, and the last at the end of the stream.
bool TCustomFFmpeg::BuildDeinterlacer(TAVInputStream *AIst, const AVFrame *AFrame) {
  AIst->deint_graph.reset();
  AIst->deint_src = AIst->deint_sink = nullptr;
  FilterGraphPtr graph(avfilter_graph_alloc());
  if (!graph)
    return false;
  // The graph runs on at least one thread, even when Fthread_count is zero or negative.
  graph->nb_threads = std::max(1, Fthread_count);
  // An unset aspect ratio reaches the filter as 0/1, which means unknown.
  const AVRational sar =
      AFrame->sample_aspect_ratio.num != 0 ? AFrame->sample_aspect_ratio : AVRational{0, 1};
  // The source's time base is 1/AV_TIME_BASE, so the stream's microsecond times enter the graph
  // unchanged.
  const std::string args =
      Format("video_size=%dx%d:pix_fmt=%d:time_base=1/%d:pixel_aspect=%d/%d", AFrame->width,
             AFrame->height, AFrame->format, AV_TIME_BASE, sar.num, sar.den);
  AVFilterContext *src = nullptr, *yadif = nullptr, *sink = nullptr;
  // The sink accepts only the input's pixel format, so deinterlaced pictures keep the decoded
  // format.
  const AVPixelFormat formats[] = {static_cast<AVPixelFormat>(AFrame->format), AV_PIX_FMT_NONE};
  if (avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), "src", args.c_str(),
                                   nullptr, graph.get()) < 0 ||
      avfilter_graph_create_filter(&yadif, avfilter_get_by_name("yadif"), "deinterlace",
                                   "mode=send_frame:parity=auto:deint=all", nullptr,
                                   graph.get()) < 0 ||
      avfilter_graph_create_filter(&sink, avfilter_get_by_name("buffersink"), "out", nullptr,
                                   nullptr, graph.get()) < 0 ||
      av_opt_set_int_list(sink, "pix_fmts", formats, AV_PIX_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
      avfilter_link(src, 0, yadif, 0) < 0 || avfilter_link(yadif, 0, sink, 0) < 0 ||
      avfilter_graph_config(graph.get(), nullptr) < 0)
    return false;
  // The output frame survives graph rebuilds and is allocated only once.
  if (!AIst->deint_frame)
    AIst->deint_frame.reset(av_frame_alloc());
  if (!AIst->deint_frame)
    return false;
  // The stream gets the graph only after every step has succeeded. On an earlier return the graph
  // is freed by its owner and the stream is left with none, so the next picture tries again.
  AIst->deint_graph = std::move(graph);
  AIst->deint_src = src;
  AIst->deint_sink = sink;
  AIst->deint_width = AFrame->width;
  AIst->deint_height = AFrame->height;
  AIst->deint_format = AFrame->format;
  return true;
}

bool TCustomFFmpeg::DeinterlaceFrame(TAVInputStream *AIst, AVFrame *AFrame) {
  // A picture of another size or format than the graph was built for first drains the old graph,
  // which delivers its held picture in the old geometry. A new graph is then built.
  if (AIst->deint_graph &&
      !SameGeometry(AFrame, AIst->deint_width, AIst->deint_height, AIst->deint_format))
    DrainDeinterlacer(AIst);
  if (!AIst->deint_graph && !BuildDeinterlacer(AIst, AFrame)) {
    Log(llError, "Deinterlacing failed.");
    return false;
  }
  const int64_t pts = AIst->pts;
  AFrame->pts = pts;
  // KEEP_REF leaves AFrame with the caller. On failure the graph is dropped, so the next picture
  // builds a fresh one.
  if (av_buffersrc_add_frame_flags(AIst->deint_src, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
    Log(llError, "Deinterlacing failed.");
    AIst->deint_graph.reset();
    AIst->deint_src = AIst->deint_sink = nullptr;
    return false;
  }
  // Delivery sets AIst->pts to each delivered picture's own time, usually that of the picture held
  // back before this one. The input picture's time is therefore restored afterwards.
  TakeDeinterlaced(AIst);
  AIst->pts = pts;
  return true;
}

void TCustomFFmpeg::TakeDeinterlaced(TAVInputStream *AIst) {
  AVFrame *out = AIst->deint_frame.get();
  // The deinterlacer counts in half the time base it was given.
  const AVRational tb = av_buffersink_get_time_base(AIst->deint_sink);
  // Takes every picture the sink has ready until it reports none. Each is delivered with its time
  // in microseconds; e.g. with a sink base of 1/2000000, pts 80000 becomes 40000.
  while (av_buffersink_get_frame(AIst->deint_sink, out) >= 0) {
    AIst->pts = av_rescale_q(out->pts, tb, AV_TIME_BASE_Q);
    DeliverDecoded(AIst, out);
    av_frame_unref(out);
  }
}

void TCustomFFmpeg::DrainDeinterlacer(TAVInputStream *AIst) {
  if (!AIst->deint_graph)
    return;
  const int64_t pts = AIst->pts;
  // A null frame ends the stream, which makes yadif release the picture it held back.
  if (av_buffersrc_add_frame(AIst->deint_src, nullptr) >= 0)
    TakeDeinterlaced(AIst);
  AIst->pts = pts;
  // Without a graph, the next picture builds one for its own geometry.
  AIst->deint_graph.reset();
  AIst->deint_src = AIst->deint_sink = nullptr;
}

int TCustomFFmpeg::GetFilteredPicture(AVFilterContext *ASink, AVFrame *APicture, int64_t &APts) {
  // No picture ready, end of stream and errors all read as -1.
  if (av_buffersink_get_frame(ASink, APicture) < 0)
    return -1;
  // Filters may count time in another base than the source's microseconds.
  APts = APicture->pts == AV_NOPTS_VALUE
             ? AV_NOPTS_VALUE
             : av_rescale_q(APicture->pts, av_buffersink_get_time_base(ASink), AV_TIME_BASE_Q);
  return 1;
}

// ---------------------------------------------------------------------------------------------
// Pictures: encoding

int TCustomFFmpeg::EncodeAndWrite(TAVOutputStream *AOst, AVFrame *AFrame, const char *AFailure,
                                  int64_t &ASize) {
  AVCodecContext *enc = AOst->enc();
  TAMRNBEncoder *amrnb = AOst->setup->amrnb.get();
  // When an AMR-NB encoder object is set up, it stands in for the codec context on both the send
  // and the receive side.
  int ret = amrnb ? amrnb->SendFrame(AFrame) : avcodec_send_frame(enc, AFrame);
  // Flushing an encoder that has already seen its end is not an error.
  if (ret == AVERROR_EOF && AFrame == nullptr)
    return 0; // drained before
  if (ret < 0)
    Raise(AFailure);
  AVPacket *pkt = FOutPacket.get();
  int bytes = 0;
  for (;;) {
    ret = amrnb ? amrnb->ReceivePacket(pkt) : avcodec_receive_packet(enc, pkt);
    // EAGAIN means the encoder needs more input and EOF means it is drained. Both end this call
    // with the bytes written so far.
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      return bytes;
    if (ret < 0)
      Raise(AFailure);
    bytes += pkt->size;
    ASize += pkt->size;
    size_t sideSize = 0;
    // Quality statistics hold a little-endian 32-bit quality, the picture type at byte 4, the
    // error count at byte 5, then 64-bit errors from byte 8. At most four are read and none beyond
    // the side data; e.g. 24 bytes hold two.
    if (const uint8_t *stats = av_packet_get_side_data(pkt, AV_PKT_DATA_QUALITY_STATS, &sideSize);
        stats != nullptr && sideSize >= 6) {
      AOst->quality = static_cast<float>(AV_RL32(stats));
      AOst->pict_type = stats[4];
      const int errors = std::min<int>(stats[5], 4);
      for (int i = 0; i < errors && sideSize >= 8 + 8 * static_cast<size_t>(i + 1); ++i)
        AOst->error[i] = AV_RL64(stats + 8 + 8 * i);
    }
    // In the first pass of two-pass encoding, the encoder's statistics line goes to the log file.
    if (AOst->logfile != nullptr && enc->stats_out != nullptr)
      std::fputs(enc->stats_out, AOst->logfile);
    // Packets leave the encoder in its own time base and are muxed in the stream's.
    av_packet_rescale_ts(pkt, enc->time_base, AOst->st->time_base);
    write_frame(AOst, pkt);
  }
}

void TCustomFFmpeg::CheckPictureGeometry(TAVOutputStream *AOst, TAVInputStream *AIst,
                                         const AVFrame *AFrame) {
  AVCodecContext *enc = AOst->enc();
  // The size that remains once the crop bands are cut off.
  const int width = AFrame->width - (AOst->leftBand + AOst->rightBand);
  const int height = AFrame->height - (AOst->topBand + AOst->bottomBand);
  // An input whose pictures could not be probed: the first picture sets the geometry.
  if (AOst->resample_pix_fmt == AV_PIX_FMT_NONE || AOst->resample_width <= 0 ||
      AOst->resample_height <= 0) {
    AOst->resample_width = width;
    AOst->resample_height = height;
    AOst->resample_pix_fmt = AFrame->format;
    if (AOst->original_width <= 0 || AOst->original_height <= 0) {
      AOst->original_width = AFrame->width;
      AOst->original_height = AFrame->height;
    }
    // Resampling is needed when the cropped picture differs in size or format from what the
    // encoder takes.
    AOst->video_resample =
        width != enc->width || height != enc->height || AFrame->format != enc->pix_fmt;
    return;
  }
  // The same cropped size and format as before: nothing needs redoing.
  if (width == AOst->resample_width && height == AOst->resample_height &&
      AFrame->format == AOst->resample_pix_fmt)
    return;
  const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFrame->format));
  const std::string msg =
      Format("Input Stream #%d.%d frame size changed to %dx%d, %s", AIst->file_index, AIst->index,
             AFrame->width, AFrame->height, name != nullptr ? name : "none");
  Log(llQuiet, msg);
  // Every picture is brought to the size the output started with.
  AOst->video_resample = true;
  // The bands keep their share of the new size, rounded down to even numbers.
  if (AOst->original_width > 0 && AOst->original_height > 0) {
    // E.g. a 16-line top band on an original of 480 lines, applied to a new 700-line picture:
    // 700*16/480 = 23, rounded down to 22. The 64-bit product cannot overflow.
    const auto share = [](int ASize, int ABand, int AOriginal) {
      return static_cast<int>(static_cast<int64_t>(ASize) * ABand / AOriginal) & ~1;
    };
    AOst->topBand = share(AFrame->height, AOst->original_topBand, AOst->original_height);
    AOst->bottomBand = share(AFrame->height, AOst->original_bottomBand, AOst->original_height);
    AOst->leftBand = share(AFrame->width, AOst->original_leftBand, AOst->original_width);
    AOst->rightBand = share(AFrame->width, AOst->original_rightBand, AOst->original_width);
  }
  AOst->resample_width = AFrame->width - (AOst->leftBand + AOst->rightBand);
  AOst->resample_height = AFrame->height - (AOst->topBand + AOst->bottomBand);
  AOst->resample_pix_fmt = AFrame->format;
  // The scaler flags are read afresh from the options. The old scaler is then discarded and made
  // again for the new cropped size.
  if (FOptions)
    Fsws_flags = FOptions->SwsFlags();
  AOst->img_resample_ctx.reset();
  const auto format = static_cast<AVPixelFormat>(AFrame->format);
  // No scaler is built for an empty cropped size or an unsupported format; the check below turns
  // that into an error.
  if (AOst->resample_width > 0 && AOst->resample_height > 0 && sws_isSupportedInput(format))
    VideoScaler(AOst, AOst->resample_width, AOst->resample_height, format);
  if (!AOst->img_resample_ctx)
    Raise("Cannot get resampling context");
}

SwsContext *TCustomFFmpeg::VideoScaler(TAVOutputStream *AOst, int AWidth, int AHeight,
                                       AVPixelFormat AFormat) {
  const AVCodecContext *enc = AOst->enc();
  // The cached scaler is reused while the input size, format and flags match those it was made
  // with. Its output is always the encoder's size and format.
  if (!AOst->img_resample_ctx || AOst->scaler_width != AWidth || AOst->scaler_height != AHeight ||
      AOst->scaler_format != AFormat || AOst->scaler_flags != Fsws_flags) {
    AOst->img_resample_ctx = MakeScaler(AWidth, AHeight, AFormat, enc->width, enc->height,
                                        enc->pix_fmt, Fsws_flags, Fthread_count);
    AOst->scaler_width = AWidth;
    AOst->scaler_height = AHeight;
    AOst->scaler_format = AFormat;
    AOst->scaler_flags = Fsws_flags;
  }
  return AOst->img_resample_ctx.get();
}

AVFrame *TCustomFFmpeg::ScalePicture(TAVOutputStream *AOst, const AVFrame *APicture) {
  AVCodecContext *enc = AOst->enc();
  const auto format = static_cast<AVPixelFormat>(APicture->format);
  if (!sws_isSupportedInput(format) || !sws_isSupportedOutput(enc->pix_fmt))
    Raise("Cannot get resampling context");
  if (VideoScaler(AOst, APicture->width, APicture->height, format) == nullptr)
    Raise("Cannot get resampling context");
  // A fresh picture when the encoder still holds the previous one; it is overwritten whole.
  if (!AOst->pict_tmp ||
      !SameGeometry(AOst->pict_tmp.get(), enc->width, enc->height, enc->pix_fmt) ||
      !av_frame_is_writable(AOst->pict_tmp.get())) {
    // pict_tmp is reused while it is writable and has the encoder's geometry, since sws_scale
    // writes every line of it.
    AOst->pict_tmp = NewPicture(enc->pix_fmt, enc->width, enc->height);
    if (!AOst->pict_tmp)
      Raise("Cannot allocate temp picture, check pix fmt");
  }
  sws_scale(AOst->img_resample_ctx.get(), APicture->data, APicture->linesize, 0, APicture->height,
            AOst->pict_tmp->data, AOst->pict_tmp->linesize);
  return AOst->pict_tmp.get();
}

int TCustomFFmpeg::EncodeVideoFrame(TAVOutputStream *AOst, TAVInputStream *AIst, AVFrame *AFrame) {
  AVCodecContext *enc = AOst->enc();
  const AVFormatContext *oc = OutputFile(AOst->file_index);

  // Frame-rate sync: the input's time in encoder ticks against the frames written.
  const double syncIpts = static_cast<double>(AOst->sync_ist->pts - Fstart_time) / AV_TIME_BASE /
                          av_q2d(enc->time_base);
  // Continuing an earlier run: its pictures are in the output already.
  if (AOst->resume_from != AV_NOPTS_VALUE) {
    // Pictures before the resume point are skipped: by input time in microseconds when
    // resume_input is known, otherwise by encoder tick. Once the point is reached, both marks are
    // cleared and normal sync takes over.
    const bool before = AOst->resume_input != AV_NOPTS_VALUE
                            ? AOst->sync_ist->pts - Fstart_time < AOst->resume_input
                            : std::llrint(syncIpts) < AOst->resume_from;
    if (before)
      return 0;
    AOst->resume_from = AOst->resume_input = AV_NOPTS_VALUE;
  }
  // frames is how many copies of this picture go out: 0 drops it, more than 1 duplicates it.
  double frames = 1;
  // Method 0 passes pictures through, so the next tick simply follows the input time. E.g. an
  // input at 2 s with a 1/25 time base gives tick 50.
  if (Fvideo_sync_method == 0) {
    AOst->sync_opts = std::llrint(syncIpts);
  } else {
    // vdelta is how far the input runs ahead of the ticks already written. E.g. 50.4 against 48
    // gives 2.4, so a constant-rate output writes 2 copies; -1.5 drops the picture.
    const double vdelta = syncIpts - static_cast<double>(AOst->sync_opts);
    if (vdelta < -1.1) {
      frames = 0;
    } else if (Fvideo_sync_method == 2 ||
               (Fvideo_sync_method < 0 && TakesPicturesAtTheirOwnTimes(oc->oformat))) {
      // For a timed output, a picture within 0.6 ticks keeps its place. One further ahead moves
      // the tick counter up to it instead of being duplicated.
      if (vdelta <= -0.6)
        frames = 0;
      else if (vdelta > 0.6)
        AOst->sync_opts = std::llrint(syncIpts);
    } else if (vdelta > 1.1) {
      frames = std::nearbyint(vdelta);
    }
  }
  // The frame limit bounds the copies before they become a count.
  const double room = static_cast<double>(Fmax_frames[AVMEDIA_TYPE_VIDEO]) - AOst->frame_number;
  // E.g. a limit of 100, with 99 written and 3 copies wanted, gives 1. The drop and dup counts
  // below still count what was wanted.
  const int n = static_cast<int>(std::min(frames, std::min(room, static_cast<double>(INT_MAX))));
  if (frames == 0) {
    ++Fnb_frames_drop;
    FShowDupOrDrop = true;
    if (Fverbose > 2)
      Log(llVerbose, "*** drop!");
  } else if (frames > 1) {
    const int dup = static_cast<int>(std::min(frames - 1, static_cast<double>(INT_MAX)));
    Fnb_frames_dup += dup;
    FShowDupOrDrop = true;
    if (Fverbose > 2)
      GetLogger()->LogFmt(this, llVerbose, "*** %d dup!", dup);
  }
  // A dropped picture, or one past the frame limit, is not kept as last_picture.
  if (n <= 0)
    return 0;
  // The picture is kept for HoldLastPicture. When it already is that picture, no new reference is
  // taken.
  if (AFrame != AOst->last_picture.get()) {
    if (!AOst->last_picture)
      AOst->last_picture.reset(av_frame_alloc());
    if (!AOst->last_picture)
      throw std::bad_alloc();
    av_frame_unref(AOst->last_picture.get());
    if (av_frame_ref(AOst->last_picture.get(), AFrame) < 0)
      throw std::bad_alloc();
  }

  // Geometry first, so that a changed picture is cropped with bands made for its size.
  AVFrame *picture = AFrame;
  FramePtr cropped;
  // When the input has a filter graph, the geometry check and cropping are skipped here.
  if (!AIst->filter_graph) {
    CheckPictureGeometry(AOst, AIst, AFrame);
    if (AOst->video_crop) {
      cropped.reset(av_frame_clone(AFrame));
      if (!cropped)
        throw std::bad_alloc();
      // Negative bands count as no band. Cropping only moves the plane pointers and the size;
      // UNALIGNED keeps the exact bands instead of rounding them for alignment.
      cropped->crop_top = static_cast<size_t>(std::max(AOst->topBand, 0));
      cropped->crop_bottom = static_cast<size_t>(std::max(AOst->bottomBand, 0));
      cropped->crop_left = static_cast<size_t>(std::max(AOst->leftBand, 0));
      cropped->crop_right = static_cast<size_t>(std::max(AOst->rightBand, 0));
      if (av_frame_apply_cropping(cropped.get(), AV_FRAME_CROP_UNALIGNED) < 0) {
        if (Fexit_on_error)
          Raise("error cropping picture");
        Log(llError, "error cropping picture");
        return 0;
      }
      picture = cropped.get();
    }
  }
  // A picture still not of the encoder's size and format is scaled into pict_tmp.
  if (!SameGeometry(picture, enc->width, enc->height, enc->pix_fmt))
    picture = ScalePicture(AOst, picture);

  int frameSize = 0;
  for (int i = 0; i < n; ++i) {
    // A stop ends the copies of a duplicated picture.
    if (FBroken)
      break;
    // The field order an interlacing encoder is told: the option's, else the picture's.
    const bool topFirst =
        (enc->flags & (AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME))
            ? (Ftop_field_first == -1 ? FrameTopFieldFirst(AFrame) : Ftop_field_first != 0)
            : FrameTopFieldFirst(picture);
    // With interlaced encoding, the option's field order wins unless it is -1, which takes the
    // decoded picture's order; otherwise the picture keeps its own. The interlaced flag always
    // comes from the decoded picture.
    SetFrameFields(picture, FrameInterlaced(AFrame), topFirst);
    picture->quality =
        static_cast<int>(std::lrint(Fsame_quality ? AIst->quality : AOst->setup->quality));
    // Without a motion-estimation threshold, the encoder chooses each picture's type itself.
    if (!Fme_threshold)
      picture->pict_type = AV_PICTURE_TYPE_NONE;
    // Each copy gets the next tick as its time, so duplicates are evenly spaced.
    picture->pts = AOst->sync_opts;
    NoteJournalPicture(AOst, AOst->sync_ist->pts - Fstart_time);
    // Previews and bitmap hooks see the picture as it is about to be encoded.
    if (PostHooks() != 0)
      RunPostHooks(picture, enc);
    frameSize += EncodeAndWrite(AOst, picture, "Video encoding failed", Fvideo_size);
    ++AOst->sync_opts;
    ++AOst->frame_number;
  }
  return frameSize;
}

void TCustomFFmpeg::HoldLastPicture(TAVOutputStream *AOst, TAVInputStream *AIst,
                                    int64_t AInputEnd) {
  // last_picture is taken out here, so it is empty on return unless the EncodeVideoFrame call
  // below keeps the picture again.
  FramePtr last = std::move(AOst->last_picture);
  const AVCodecContext *enc = AOst->enc();
  // A stop or a part asked for ends where it ends; joined inputs go on where the last ended.
  if (!last || FBroken || FJoinMode || Frecording_time != INT64_MAX || enc == nullptr ||
      enc->codec_type != AVMEDIA_TYPE_VIDEO || AIst->picture_end == AV_NOPTS_VALUE ||
      AOst->sync_ist != AIst)
    return;
  const double tick = av_q2d(enc->time_base);
  const int64_t end_us =
      AInputEnd != AV_NOPTS_VALUE ? std::min(AIst->picture_end, AInputEnd) : AIst->picture_end;
  // The end of the input's last picture, capped by AInputEnd, counted in encoder ticks from the
  // start time.
  const double end = static_cast<double>(end_us - Fstart_time) / AV_TIME_BASE / tick;
  const int64_t copies = HeldCopies(end - static_cast<double>(AOst->sync_opts));
  if (copies <= 0)
    return;
  // Through the frame-rate sync: a constant-rate output repeats the picture up to that end; an
  // output that times each picture gets one more copy, the last frame before that end.
  const AVFormatContext *oc = OutputFile(AOst->file_index);
  const bool timed = Fvideo_sync_method == 0 || Fvideo_sync_method == 2 ||
                     (Fvideo_sync_method < 0 && TakesPicturesAtTheirOwnTimes(oc->oformat));
  // E.g. with sync_opts 100 and 5 copies: a constant-rate output is given tick 105, so the sync
  // writes copies at ticks 100 to 104. A timed output is given tick 104 and writes the picture
  // once, there.
  const int64_t reach = AOst->sync_opts + copies - (timed ? 1 : 0);
  const int64_t pts = AIst->pts;
  // The target tick is turned back into an input time in microseconds for the sync to read. The
  // stream's own time is restored afterwards.
  AIst->pts = Fstart_time + std::llrint(static_cast<double>(reach) * tick * AV_TIME_BASE);
  EncodeVideoFrame(AOst, AIst, last.get());
  AIst->pts = pts;
}

void TCustomFFmpeg::WriteVideoStats(TAVOutputStream *AOst, int AFrameSize) {
  // The statistics file is opened on the first call and stays open until CloseVideoStats.
  if (Fvstats_file == nullptr) {
    Fvstats_file = std::fopen(Fvstats_filename.c_str(), "w");
    if (Fvstats_file == nullptr)
      Raise("fopen fail: " + Fvstats_filename);
  }
  const AVCodecContext *enc = AOst->enc();
  if (enc->codec_type != AVMEDIA_TYPE_VIDEO)
    return;
  // Quality is stored in lambda units; dividing by FF_QP2LAMBDA shows it as a quantiser.
  std::string line =
      Format("frame= %5d q= %2.1f ", AOst->frame_number, AOst->quality / FF_QP2LAMBDA);
  // PSNR comes from the summed squared error of the first plane, measured against width × height ×
  // 255².
  if (enc->flags & AV_CODEC_FLAG_PSNR)
    line +=
        Format("PSNR= %6.2f ",
               -10.0 * std::log10(static_cast<double>(AOst->error[0]) /
                                  (static_cast<double>(enc->width) * enc->height * 255.0 * 255.0)));
  line += Format("f_size= %6d ", AFrameSize);
  double time = static_cast<double>(AOst->sync_opts) * av_q2d(enc->time_base);
  // A floor of 10 ms keeps the average bitrate finite at the start.
  if (time < 0.01)
    time = 0.01;
  // This frame's bits over the duration of one tick, in kbit/s.
  const double bitrate = AFrameSize * 8 / av_q2d(enc->time_base) / 1000.0;
  const double average = static_cast<double>(Fvideo_size) * 8 / time / 1000.0;
  line += Format("s_size= %8.0fkB time= %0.3f br= %7.1fkbits/s avg_br= %7.1fkbits/s ",
                 static_cast<double>(Fvideo_size) / 1024, time, bitrate, average);
  line +=
      Format("type= %c\n", av_get_picture_type_char(static_cast<AVPictureType>(AOst->pict_type)));
  std::fputs(line.c_str(), Fvstats_file);
}

void TCustomFFmpeg::CloseVideoStats() {
  if (Fvstats_file != nullptr)
    std::fclose(Fvstats_file);
  Fvstats_file = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Post hooks

std::unique_lock<std::mutex> TCustomFFmpeg::LockPostHooks() const {
  std::unique_lock<std::mutex> lock(FPostHookLock, std::defer_lock);
  // An unbounded wait in 2 ms slices. On the main thread, queued calls are served between tries,
  // so a worker that holds the lock while waiting in SyncCall can finish. It returns only with the
  // lock held.
  LockServing(lock, std::chrono::milliseconds::max(), std::chrono::milliseconds(2));
  return lock;
}

void TCustomFFmpeg::StorePostHooks(TPostHooks AValue) {
  // Callers hold FPostHookLock. Turning the preview flag off destroys the previewer.
  FPostHooks = AValue;
  if (!(AValue & phPreview))
    FPostContext.Previewer.reset();
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AValue) {
  auto lock = LockPostHooks();
  StorePostHooks(AValue);
}

TCustomFFmpeg::TPostHooks TCustomFFmpeg::PostHooks() const {
  auto lock = LockPostHooks();
  return FPostHooks;
}

void TCustomFFmpeg::ResetPostHooks() {
  auto lock = LockPostHooks();
  ResetPostHookContext(FPostContext);
}

void TCustomFFmpeg::RunPostHooks(const AVFrame *APicture, const AVCodecContext *AEnc) {
  auto lock = LockPostHooks();
  // A local copy of the flags; it is cut down below when a hook fails, then stored back.
  TPostHooks hooks = FPostHooks;
  TPostHookContext &ctx = FPostContext;
  // When the bitmap hook is present, it replaces the preview.
  const bool bitmap = (hooks & phBitmap) && OnPreviewBitmap;
  // Without a window to show pictures in there is nothing to preview.
  const bool preview = !bitmap && (hooks & phPreview) && (ctx.Previewer || PreviewerFactory);
  if (!bitmap && !preview)
    return;
  ctx.preview_cur_time = av_gettime_relative();
  // At most one picture per PreviewInterval is shown. A last time of zero means none has been
  // shown yet, so that picture goes through.
  if (ctx.preview_last_time != 0 && ctx.preview_cur_time - ctx.preview_last_time <= PreviewInterval)
    return;
  ctx.preview_last_time = ctx.preview_cur_time;
  const int64_t pts = APicture->pts == AV_NOPTS_VALUE
                          ? AV_NOPTS_VALUE
                          : av_rescale_q(APicture->pts, AEnc->time_base, AV_TIME_BASE_Q);
  const TPicture picture = PictureOf(APicture);
  const bool converted =
      ctx.Context.PictureToBitmap(picture, APicture->format, APicture->height, APicture->width);
  if (!converted)
    Log(llError, "Cannot initialize the toRGB conversion context");
  if (bitmap) {
    if (!converted) {
      // A picture that cannot be converted turns the bitmap hook off for the rest of the run. An
      // exception from the hook is only logged, and the hook stays on.
      hooks &= ~phBitmap;
    } else {
      try {
        OnPreviewBitmap(this, ctx.Context.Bitmap(), FHookFrameNumber, pts);
      } catch (const std::exception &e) {
        Log(llError, std::string("Error occurs OnPreviewBitmap: ") + e.what());
      }
    }
  } else {
    // The previewer is made on the first picture that converts.
    if (converted && !ctx.Previewer)
      ctx.Previewer = PreviewerFactory();
    // The encoder's pixel shape, so that the window shows the picture as a player would.
    const AVRational sar = AEnc->sample_aspect_ratio;
    const double sampleAspect = sar.num > 0 && sar.den > 0 ? av_q2d(sar) : 1.0;
    // A window the user closed shows nothing more for this task.
    if (!converted || !ctx.Previewer ||
        !ctx.Previewer->PaintFrame(ctx.Context.Bitmap(), FHookFrameNumber, pts, sampleAspect))
      hooks &= ~phPreview;
  }
  // Stored through StorePostHooks rather than SetPostHooks, because this thread already holds the
  // lock and the mutex is not recursive.
  StorePostHooks(hooks);
}

// ---------------------------------------------------------------------------------------------
// Sound

void TCustomFFmpeg::ApplyVolume(AVFrame *AFrame) {
  // 256 is unit gain, so the sound passes untouched.
  if (Faudio_volume == 256)
    return;
  const auto format = static_cast<AVSampleFormat>(AFrame->format);
  // Formats with an unknown sample size are left unchanged.
  if (av_get_bytes_per_sample(format) == 0)
    return;
  // The frame is made writable first, so a buffer shared with another reference is copied rather
  // than changed under it.
  if (av_frame_make_writable(AFrame) < 0)
    throw std::bad_alloc();
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int channels = AFrame->ch_layout.nb_channels;
  // Planar sound is one plane per channel of nb_samples values; packed sound is one plane of
  // nb_samples × channels. E.g. 1024 stereo samples give 2048 values.
  const int planes = planar ? channels : 1;
  const int count = AFrame->nb_samples * (planar ? 1 : channels);
  const int vol = Faudio_volume;
  for (int p = 0; p < planes; ++p) {
    uint8_t *data = AFrame->extended_data[p];
    // The packed counterpart covers planar and packed formats alike. 64-bit samples use a 128-bit
    // intermediate.
    switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      ScaleIntegers<uint8_t, int64_t>(data, count, vol, 128, 0, 255);
      break;
    case AV_SAMPLE_FMT_S16:
      ScaleIntegers<int16_t, int64_t>(data, count, vol, 0, INT16_MIN, INT16_MAX);
      break;
    case AV_SAMPLE_FMT_S32:
      ScaleIntegers<int32_t, int64_t>(data, count, vol, 0, INT32_MIN, INT32_MAX);
      break;
    case AV_SAMPLE_FMT_S64:
      ScaleIntegers<int64_t, __int128>(data, count, vol, 0, INT64_MIN, INT64_MAX);
      break;
    case AV_SAMPLE_FMT_FLT:
      ScaleFloats<float>(data, count, vol);
      break;
    case AV_SAMPLE_FMT_DBL:
      ScaleFloats<double>(data, count, vol);
      break;
    default:
      break;
    }
  }
}

void TCustomFFmpeg::DrainAudioConverter(TAVOutputStream *AOst) {
  if (!AOst->resample || !AOst->fifo)
    return;
  const AVCodecContext *enc = AOst->enc();
  // The samples the converter still holds, with no more input to come.
  const int rest = swr_get_out_samples(AOst->resample.get(), 0);
  if (rest <= 0)
    return;
  if (!Faudio_buf.Reserve(rest, enc->ch_layout.nb_channels, enc->sample_fmt))
    Raise("Out of memory in do_audio_out");
  // A null input flushes the converter. Its output goes into the queue and is encoded by the
  // caller.
  const int got = swr_convert(AOst->resample.get(), Faudio_buf.planes, rest, nullptr, 0);
  if (got > 0 && av_audio_fifo_write(AOst->fifo.get(), reinterpret_cast<void **>(Faudio_buf.planes),
                                     got) < got)
    Raise("av_fifo_realloc2() failed");
}

void TCustomFFmpeg::PrepareAudioConverter(TAVOutputStream *AOst, const AVFrame *AFrame) {
  AVCodecContext *enc = AOst->enc();
  AVChannelLayout in{};
  LayoutOf(AFrame, in);
  // The existing converter serves for as long as the decoded sound keeps the format, rate and
  // layout it was made for.
  const bool sameInput = AOst->resample && AOst->resample_in_format == AFrame->format &&
                         AOst->resample_in_rate == AFrame->sample_rate &&
                         av_channel_layout_compare(&AOst->resample_in_layout, &in) == 0;
  // A converter is needed for a rate or channel change (audio_resample), a different sample format
  // or a different layout.
  const bool needed = AOst->audio_resample || AFrame->format != enc->sample_fmt ||
                      av_channel_layout_compare(&in, &enc->ch_layout) != 0;
  if (sameInput || (!needed && !AOst->resample)) {
    av_channel_layout_uninit(&in);
    return;
  }
  // Sound of another kind than the converter was made for: what it holds goes first.
  if (AOst->resample) {
    // Before the converter is replaced or dropped, its buffered samples are queued, so none are
    // lost across the change.
    DrainAudioConverter(AOst);
    AOst->resample.reset();
  }
  if (!needed) {
    av_channel_layout_uninit(&in);
    return;
  }
  const auto decFormat = static_cast<AVSampleFormat>(AFrame->format);
  SwrContext *swr = nullptr;
  int ret = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate, &in,
                                decFormat, AFrame->sample_rate, 0, nullptr);
  // Owned at once, so every failure path below frees it.
  AOst->resample.reset(swr);
  // Drift compensation stretches the sound, which needs a resampling converter.
  if (ret >= 0 && Faudio_sync_method > 1)
    ret = av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
  if (ret >= 0)
    ret = swr_init(swr);
  if (ret < 0) {
    av_channel_layout_uninit(&in);
    AOst->resample.reset();
    const char *from = av_get_sample_fmt_name(decFormat);
    const char *to = av_get_sample_fmt_name(enc->sample_fmt);
    // The message names the sample formats when only the format differed; otherwise it names the
    // channels and rates.
    if (!AOst->audio_resample)
      Raise(Format("Cannot convert %s sample format to %s sample format", from ? from : "none",
                   to ? to : "none"));
    Raise(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz",
                 AFrame->ch_layout.nb_channels, AFrame->sample_rate, enc->ch_layout.nb_channels,
                 enc->sample_rate));
  }
  char inName[128] = "", outName[128] = "";
  av_channel_layout_describe(&in, inName, sizeof(inName));
  av_channel_layout_describe(&enc->ch_layout, outName, sizeof(outName));
  GetLogger()->LogFmt(
      this, llVerbose, "Converting audio for output stream #%d.%d: %d Hz %s %s to %d Hz %s %s",
      AOst->file_index, AOst->index, AFrame->sample_rate, inName, av_get_sample_fmt_name(decFormat),
      enc->sample_rate, outName, av_get_sample_fmt_name(enc->sample_fmt));
  AOst->resample_in_format = AFrame->format;
  AOst->resample_in_rate = AFrame->sample_rate;
  av_channel_layout_uninit(&AOst->resample_in_layout);
  // The layout is moved, not copied, which is why in is not released on this path.
  AOst->resample_in_layout = in; // takes over the layout
}

// The encoder takes sound only in frames of its frame size (the last may be short).
static bool FrameSized(const AVCodecContext *AEnc) {
  // A frame size of 0 or 1 means the encoder takes any count, and so does a variable-frame-size
  // encoder.
  return AEnc->frame_size > 1 &&
         !(AEnc->codec && (AEnc->codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE));
}

void TCustomFFmpeg::EncodeAudioQueue(TAVOutputStream *AOst, bool AFinal) {
  AVCodecContext *enc = AOst->enc();
  AVAudioFifo *fifo = AOst->fifo.get();
  const bool frameSized = FrameSized(enc);
  for (;;) {
    const int queued = av_audio_fifo_size(fifo);
    // Stops when the queue is empty, and for a frame-sized encoder when less than a frame is
    // queued, unless AFinal. E.g. frame size 1152 with 3000 queued: two frames go out and 696
    // samples wait; with AFinal they go out as a short frame.
    if (queued <= 0 || (frameSized && queued < enc->frame_size && !AFinal))
      return;
    const int frameSize = frameSized ? enc->frame_size : queued;
    const int count = std::min(queued, frameSize);
    FramePtr frame(av_frame_alloc());
    if (!frame)
      throw std::bad_alloc();
    frame->nb_samples = count;
    frame->format = enc->sample_fmt;
    frame->sample_rate = enc->sample_rate;
    if (av_channel_layout_copy(&frame->ch_layout, &enc->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0)
      Raise("Out of memory in do_audio_out");
    av_audio_fifo_read(fifo, reinterpret_cast<void **>(frame->data), count);
    frame->pts = AOst->sync_opts;
    EncodeAndWrite(AOst, frame.get(), "Audio encoding failed", Faudio_size);
    // The clock advances by the full frame size even when the last frame is short.
    AOst->sync_opts += frameSize;
    ++AOst->frame_number;
  }
}

void TCustomFFmpeg::do_audio_out(TAVOutputStream *AOst, TAVInputStream *AIst, AVFrame *AFrame) {
  AVCodecContext *enc = AOst->enc();
  const auto decFormat = static_cast<AVSampleFormat>(AFrame->format);
  const int decChannels = AFrame->ch_layout.nb_channels;
  const int decRate = AFrame->sample_rate;
  const int encChannels = enc->ch_layout.nb_channels;
  const int encRate = enc->sample_rate;
  const int isize = av_get_bytes_per_sample(decFormat);
  const int osize = av_get_bytes_per_sample(enc->sample_fmt);
  // A zero or unknown rate, channel count or sample size ends the task before the arithmetic below
  // can divide by it.
  if (decChannels <= 0 || decRate <= 0 || isize <= 0 || encChannels <= 0 || encRate <= 0 ||
      osize <= 0)
    Raise(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels,
                 decRate, encChannels, encRate));

  // Room for the converted sound of AInSamples input samples (with AAllocate); refuses absurd
  // sizes.
  const auto reserve = [&](int64_t AInSamples, bool AAllocate) {
    // Room for the converted samples of AInSamples, doubled plus a margin. E.g. 1024 samples from
    // 44100 to 48000 Hz: (1024*48000+44100)/44100 = 1115, doubled plus 10000 gives 12230.
    int64_t samples = (AInSamples * encRate + decRate) / decRate * 2 + 10000;
    samples = std::max<int64_t>(samples, enc->frame_size);
    const int64_t audioBufSize = samples * osize * encChannels;
    int64_t outBufSize = std::max<int64_t>(audioBufSize, static_cast<int64_t>(enc->frame_size) *
                                                             osize * encChannels);
    const int codedBits = av_get_bits_per_sample(enc->codec_id);
    if (codedBits > 8 * osize)
      outBufSize = outBufSize * codedBits / (8 * osize);
    outBufSize += 16384;
    if (audioBufSize > INT_MAX || outBufSize > INT_MAX)
      Raise("Buffer sizes too large in do_audio_out");
    // Without AAllocate, only the size limits are checked.
    if (!AAllocate)
      return;
    // The converter's own estimate, which counts the samples it holds, wins when it is larger.
    if (AOst->resample)
      samples = std::max<int64_t>(
          samples, swr_get_out_samples(AOst->resample.get(), static_cast<int>(AInSamples)));
    if (samples > INT_MAX / std::max(1, osize * encChannels) ||
        !Faudio_buf.Reserve(static_cast<int>(samples), encChannels, enc->sample_fmt))
      Raise("Out of memory in do_audio_out");
  };

  // Once set, audio_resample stays set for the stream.
  if (decChannels != encChannels || decRate != encRate)
    AOst->audio_resample = true;
  if (!AOst->fifo) {
    // The queue holds sound in the encoder's format; 1024 samples is only its first size.
    AOst->fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, encChannels, 1024));
    if (!AOst->fifo)
      Raise("av_fifo_alloc fail");
  }
  PrepareAudioConverter(AOst, AFrame);

  // The input, as plane pointers that dropping samples can move.
  const bool planar = av_sample_fmt_is_planar(decFormat) != 0;
  const int inPlanes = planar ? decChannels : 1;
  // Copies of the plane pointers, so dropping samples moves them without touching the frame.
  std::vector<const uint8_t *> input(AFrame->extended_data, AFrame->extended_data + inPlanes);
  int inSamples = AFrame->nb_samples;

  // Sync to the timestamps: drop samples, put silence in front, or stretch. The converter's
  // own delay counts as queued sound.
  int64_t silence = 0; // input samples of silence to put in front
  // The amount already queued, in encoder samples: the queue plus the converter's delay.
  const int64_t queued = av_audio_fifo_size(AOst->fifo.get()) +
                         (AOst->resample ? swr_get_delay(AOst->resample.get(), encRate) : 0);
  double syncIpts = static_cast<double>(AOst->sync_ist->pts - Fstart_time) / AV_TIME_BASE;
  // Continuing an earlier run: the sound before resume_from is its, to the sample.
  if (AOst->resume_from != AV_NOPTS_VALUE) {
    // The first sample of this frame on the encoder's clock. A frame wholly before resume_from is
    // skipped; one that straddles it loses its head. E.g. 1000 encoder samples at 48000 Hz, from
    // 44100 Hz input, are 919 input samples.
    const int64_t first = std::llrint(syncIpts * encRate);
    if (first + av_rescale(inSamples, encRate, decRate) <= AOst->resume_from)
      return;
    if (first < AOst->resume_from) {
      const int drop = static_cast<int>(
          std::min<int64_t>(av_rescale(AOst->resume_from - first, decRate, encRate), inSamples));
      const int stride = isize * (planar ? 1 : decChannels);
      for (const uint8_t *&plane : input)
        plane += static_cast<ptrdiff_t>(drop) * stride;
      inSamples -= drop;
      syncIpts += static_cast<double>(drop) / decRate;
    }
    // Resumed: from here on, the step logic below treats the sound as placed.
    AOst->resume_from = AV_NOPTS_VALUE;
    AOst->sound_placed = true;
    AIst->is_start = 0;
    if (inSamples <= 0)
      return;
  }
  if (Faudio_sync_method != 0) {
    // delta is how many encoder samples the input time runs ahead of what was written and queued;
    // idelta is the same at the input rate.
    const double delta =
        syncIpts * encRate - static_cast<double>(AOst->sync_opts) - static_cast<double>(queued);
    const double idelta = delta * decRate / encRate;
    const int64_t sampleDelta = static_cast<int64_t>(idelta);
    // Differences of up to 50 samples are let through.
    if (std::fabs(delta) > 50) {
      // At the stream's start, or past the drift threshold, the gap is closed at once by dropping
      // input or adding silence.
      if (AIst->is_start || std::fabs(delta) > encRate * Faudio_drift_threshold) {
        if (sampleDelta < 0) {
          const int drop = static_cast<int>(std::min<int64_t>(-sampleDelta, inSamples));
          const int step = isize * (planar ? 1 : decChannels);
          for (const uint8_t *&plane : input)
            plane += static_cast<ptrdiff_t>(drop) * step;
          inSamples -= drop;
          if (Fverbose > 2)
            GetLogger()->LogFmt(this, llVerbose, "discarding %d audio samples",
                                static_cast<int>(-delta));
          if (inSamples <= 0)
            return;
          AIst->is_start = 0;
        } else if (sampleDelta > 0) {
          // Only checks that the silence and the input fit the size limits.
          reserve(sampleDelta + inSamples, false);
          AIst->is_start = 0;
          silence = sampleDelta;
          if (Fverbose > 2)
            GetLogger()->LogFmt(this, llVerbose, "adding %d audio samples of silence",
                                static_cast<int>(delta));
        }
      } else if (Faudio_sync_method > 1 && AOst->resample) {
        // Smaller drifts are stretched away by the resampler, at most Faudio_sync_method samples
        // over each second of output. E.g. a delta of 120 with method 100 compensates 100.
        const int comp =
            std::clamp(static_cast<int>(delta), -Faudio_sync_method, Faudio_sync_method);
        if (Fverbose > 2)
          GetLogger()->LogFmt(this, llVerbose,
                              "compensating audio timestamp drift:%f compensation:%d in:%d", delta,
                              comp, encRate);
        swr_set_compensation(AOst->resample.get(), comp, encRate);
      }
    }
  } else {
    // Without stretching, the sound follows its timestamps within the jitter let through; sound
    // that steps back is dropped where it overlaps what was written, and a jump ahead becomes
    // silence, so that the sound lasts what the input shows even where no timestamp is kept.
    const int64_t target = std::llrint(syncIpts * encRate) - queued;
    // No step is taken before the first sound is placed. SoundStep gets the distance to the
    // target, the jitter let through in encoder samples, and whether the last frame was dropping.
    const TSoundStep step =
        AOst->sound_placed
            ? SoundStep(target - AOst->sync_opts,
                        std::llrint(static_cast<double>(Faudio_drift_threshold) * encRate),
                        AOst->sound_dropping)
            : TSoundStep{};
    AOst->sound_placed = true;
    AOst->sound_dropping = step.Drop > 0;
    // Drop and Silence are counted in encoder samples and are rescaled to the input rate.
    if (step.Drop > 0) {
      const int drop =
          static_cast<int>(std::min<int64_t>(av_rescale(step.Drop, decRate, encRate), inSamples));
      const int stride = isize * (planar ? 1 : decChannels);
      for (const uint8_t *&plane : input)
        plane += static_cast<ptrdiff_t>(drop) * stride;
      inSamples -= drop;
      if (Fverbose > 2)
        GetLogger()->LogFmt(this, llVerbose, "discarding %d audio samples that step back", drop);
      if (inSamples <= 0)
        return;
    } else if (step.Silence > 0) {
      silence = av_rescale(step.Silence, decRate, encRate);
      if (Fverbose > 2)
        GetLogger()->LogFmt(this, llVerbose, "adding %d audio samples of silence for a gap",
                            static_cast<int>(silence));
    } else {
      // Within the jitter, the clock follows the target, so the next written samples sit at the
      // input's time.
      AOst->sync_opts = target;
    }
  }

  // Conversion to the encoder's format, rate and layout, then through the queue, which hands
  // frame-sized encoders whole frames and the others all there is.
  const auto queue = [&](const uint8_t *const *APlanes, int ACount) {
    // Without a converter, the input is already in the encoder's format and goes to the queue as
    // it is.
    uint8_t *const *data = const_cast<uint8_t *const *>(APlanes);
    int samples = ACount;
    if (AOst->resample) {
      reserve(ACount, true);
      // Converts into Faudio_buf, which reserve has sized for this input.
      samples = swr_convert(AOst->resample.get(), Faudio_buf.planes, Faudio_buf.capacity,
                            const_cast<const uint8_t **>(APlanes), ACount);
      if (samples < 0) {
        if (AOst->audio_resample)
          Raise(Format("Can not resample %d channels @ %d Hz to %d channels @ %d Hz", decChannels,
                       decRate, encChannels, encRate));
        if (Fexit_on_error)
          Raise("av_audio_convert() failed");
        Log(llError, "av_audio_convert() failed");
        // A false return stops the silence loop, and the frame's own sound is then skipped as
        // well.
        return false;
      }
      data = Faudio_buf.planes;
    }
    if (samples > 0) {
      if (av_audio_fifo_write(AOst->fifo.get(),
                              reinterpret_cast<void **>(const_cast<uint8_t **>(data)),
                              samples) < samples)
        Raise("av_fifo_realloc2() failed");
      // Encodes whatever whole frames the queue now holds.
      EncodeAudioQueue(AOst, false);
    }
    return true;
  };
  // Silence goes in pieces of at most a second, so a long gap needs no long buffer.
  if (silence > 0) {
    // E.g. 100000 samples of silence at 44100 Hz go out as 44100, 44100 and 11800. The silent
    // buffer is filled once and reused.
    const int piece = static_cast<int>(std::min<int64_t>(silence, decRate));
    if (!Finput_tmp.Reserve(piece, decChannels, decFormat))
      Raise("Out of memory in do_audio_out");
    av_samples_set_silence(Finput_tmp.planes, 0, piece, decChannels, decFormat);
    for (int64_t left = silence; left > 0; left -= piece)
      if (!queue(Finput_tmp.planes, static_cast<int>(std::min<int64_t>(left, piece))))
        return;
  }
  queue(input.data(), inSamples);
}

// ---------------------------------------------------------------------------------------------
// Subtitles

void TCustomFFmpeg::EncodeSubtitle(TAVOutputStream *AOst, TAVInputStream *AIst, AVSubtitle *ASub,
                                   int64_t APts) {
  // A subtitle without a time cannot be placed, so it is skipped unless errors end the task.
  if (APts == AV_NOPTS_VALUE) {
    if (Fexit_on_error)
      Raise("Subtitle packets must have a pts");
    Log(llError, "Subtitle packets must have a pts");
    return;
  }
  AVCodecContext *enc = AOst->enc();
  constexpr int SubtitleBufferSize = 1024 * 1024;
  // A 1 MiB encode buffer, allocated on the first subtitle and kept.
  if (Fsubtitle_out.empty())
    Fsubtitle_out.resize(SubtitleBufferSize);
  // A DVB subtitle is shown by one packet and cleared by a second, empty one.
  const bool dvb = enc->codec_id == AV_CODEC_ID_DVB_SUBTITLE;
  const unsigned rects = ASub->num_rects;
  const AVRational tb = AOst->st->time_base;
  for (int i = 0; i < (dvb ? 2 : 1); ++i) {
    // The subtitle's time in microseconds, shifted by its start delay. The display window is then
    // made relative to that time, so on the second DVB pass the start is already zero and the time
    // stays the same.
    ASub->pts = av_rescale_q(APts, AIst->st->time_base, AV_TIME_BASE_Q) +
                static_cast<int64_t>(ASub->start_display_time) * 1000;
    ASub->end_display_time -= ASub->start_display_time;
    ASub->start_display_time = 0;
    // The second DVB packet has no rectangles and so clears the screen; the count is restored for
    // the caller.
    if (i == 1)
      ASub->num_rects = 0;
    const int size = avcodec_encode_subtitle(enc, Fsubtitle_out.data(), SubtitleBufferSize, ASub);
    ASub->num_rects = rects;
    if (size < 0)
      Raise("Subtitle encoding failed");
    AVPacket *pkt = FOutPacket.get();
    if (av_new_packet(pkt, size) < 0)
      throw std::bad_alloc();
    std::memcpy(pkt->data, Fsubtitle_out.data(), static_cast<size_t>(size));
    pkt->pts = av_rescale_q(ASub->pts, AV_TIME_BASE_Q, tb);
    if (dvb) {
      // The display times are milliseconds, whatever the stream's time base.
      const int64_t shown = i == 0 ? ASub->start_display_time : ASub->end_display_time;
      // E.g. shown from 500 ms to 3500 ms: the packet time already includes the 500 ms, the end
      // becomes 3000 ms, and the clearing packet comes 3000 ms after the first.
      pkt->pts += av_rescale_q(shown, AVRational{1, 1000}, tb);
    } else {
      // Other subtitles carry their display time as the packet's duration.
      pkt->duration = av_rescale_q(ASub->end_display_time, AVRational{1, 1000}, tb);
    }
    // For subtitle packets, dts equals pts.
    pkt->dts = pkt->pts;
    write_frame(AOst, pkt);
    ++AOst->frame_number;
  }
}

// ---------------------------------------------------------------------------------------------
// End of stream

void TCustomFFmpeg::flush_encoder(TAVOutputStream *AOst) {
  AVCodecContext *enc = AOst->enc();
  // Only open encoders that are actually encoding are flushed.
  if (!AOst->encoding_needed || enc == nullptr || !AOst->encoder_open())
    return;
  switch (enc->codec_type) {
  case AVMEDIA_TYPE_AUDIO:
    // The converter's held samples join the queue before the queue's short rest is encoded.
    DrainAudioConverter(AOst);
    // The short rest: the encoder takes a short last frame or pads it itself.
    if (AOst->fifo)
      EncodeAudioQueue(AOst, true);
    // A null frame drains the encoder of the packets it still holds.
    EncodeAndWrite(AOst, nullptr, "Audio encoding failed", Faudio_size);
    break;
  case AVMEDIA_TYPE_VIDEO:
    // Without a picture such an encoder has nothing to give and would wait forever for one;
    // its owner ends its stream when it is closed.
    if (EndsStreamBeforeClose(enc) && CodecFrameCount(enc) == 0)
      break;
    EncodeAndWrite(AOst, nullptr, "Video encoding failed", Fvideo_size);
    break;
  default:
    break;
  }
}
