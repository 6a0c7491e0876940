/*
 * Runs one conversion of a TCustomFFmpeg, either on the caller's thread or on a worker, from
 * reading input packets to writing trailers, and reports progress along the way. StartConvert
 * leads to RunConversion, then Transcode, then the ReadInputs loop; that loop picks an input with
 * ChooseInput and passes each packet through HandlePacket and ProcessInputPacket, which either
 * copies it (DoStreamCopy) or decodes it (DecodeFrames, DecodeSubtitle). Decoded frames flow
 * through DeliverFrame, the filter graph and the encoders into write_frame, which sends packets
 * through the bitstream filter chain to the muxer. FBroken is set by Stop from any thread and
 * polled by every loop, while FFatalMessage is shared under FFatalLock. In join mode the inputs
 * are read one after another, and each later input's timestamps and counters continue where the
 * previous one stopped.
 */
#include "ffmpeg_transcoder.h"
#include "ff_compat.h"

#include "ff_logger.h"
#include "ffmpeg_loader.h"
#include "sync_call.h"
#include "timing_rules.h"
#include "unicode_protocol.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstring>
#include <optional>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/pixdesc.h>
#include <libavutil/time.h>
}

namespace {

// Everything thrown through here ends the run, because RunConversion's guarded steps catch it and
// record the message as the fatal one.
[[noreturn]] void Raise(const std::string &AMessage) {
  throw FFmpegException(AMessage);
}

// All three of width, height and pixel format must match; FilterPicture uses this to decide
// whether the configured graph still fits a picture.
bool SameGeometryAs(const AVFrame *AFrame, int AWidth, int AHeight, int AFormat) {
  return AFrame->width == AWidth && AFrame->height == AHeight && AFrame->format == AFormat;
}

// The length of the input as its container or streams state it, in µs from its start;
// AV_NOPTS_VALUE when it states none. Streams the demuxer skips do not count: they are never
// read, so their length cannot be reached.
int64_t StatedDuration_us(const AVFormatContext *AInput) {
  // A duration guessed from the bit rate is no statement of the file's length.
  if (AInput->duration == AV_NOPTS_VALUE || AInput->duration <= 0 ||
      AInput->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
    return AV_NOPTS_VALUE;
  // The start is subtracted at the end, so the length counts from the file's own start; an unknown
  // start counts as 0.
  const int64_t start = AInput->start_time != AV_NOPTS_VALUE ? AInput->start_time : 0;
  int64_t read_end = AV_NOPTS_VALUE;
  bool skipped = false;
  for (unsigned i = 0; i < AInput->nb_streams; ++i) {
    const AVStream *st = AInput->streams[i];
    // A stream discarded at AVDISCARD_ALL or above is marked and left out of read_end.
    if (st->discard >= AVDISCARD_ALL) {
      skipped = true;
      continue;
    }
    // Without a length of each stream read, nothing is stated for them.
    if (st->duration == AV_NOPTS_VALUE || st->start_time == AV_NOPTS_VALUE)
      return skipped ? AV_NOPTS_VALUE : AInput->duration;
    // The stream's end in µs: with start_time 900 and duration 9000 at 1/90000, 9900 ticks become
    // 110000 µs.
    const int64_t end = av_rescale_q(st->start_time + st->duration, st->time_base, AV_TIME_BASE_Q);
    read_end = read_end == AV_NOPTS_VALUE ? end : std::max(read_end, end);
  }
  // With nothing skipped, read_end is ignored and the container's value is returned.
  if (!skipped)
    return AInput->duration;
  // If every stream was skipped, nothing is stated; otherwise it is the latest end minus the
  // start, e.g. 110000 − 10000 = 100000 µs.
  return read_end == AV_NOPTS_VALUE ? AV_NOPTS_VALUE : read_end - start;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Starting, stopping, pausing

std::string TCustomFFmpeg::FatalMessage() const {
  // The worker's fatal handler writes the message while other threads may read it; a copy is
  // returned so no reference outlives the lock.
  std::lock_guard<std::mutex> lock(FFatalLock);
  return FFatalMessage;
}

// Clears the per-run flags, byte and frame counters and QP histogram; FConverting and FTerminated
// are left as they are.
void TCustomFFmpeg::ResetRunState() {
  FBroken = false;
  FFinished = false;
  FFatalException = false;
  {
    std::lock_guard<std::mutex> lock(FFatalLock);
    FFatalMessage.clear();
  }
  Ftimer_start = 0;
  Fvideo_size = Faudio_size = Fextra_size = 0;
  Fnb_frames_dup = Fnb_frames_drop = 0;
  FShowDupOrDrop = false;
  Fqp_histogram.fill(0);
}

// Returns the worker only for a threaded start; it returns nullptr for an inline run, when a run
// is already going or terminated, and when files are missing.
TConvertThread *TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  if (FConverting || FTerminated)
    return nullptr;
  // Outputs are checked first, so with neither outputs nor inputs the output message is the one
  // reported.
  const char *error = Fnb_output_files <= 0  ? "At least one output file must be specified"
                      : Fnb_input_files <= 0 ? "At least one input file must be specified"
                                             : nullptr;
  // Instead of throwing, this records the message just as RunConversion's fatal handler does and
  // raises OnTerminate through DoTerminate, so the caller sees a terminated task.
  if (error != nullptr) {
    CloseFiles();
    Log(llQuiet, error);
    FFatalException = true;
    {
      std::lock_guard<std::mutex> lock(FFatalLock);
      FFatalMessage = error;
    }
    DoTerminate();
    return nullptr;
  }
  // These flags are set before any worker exists, so a Stop or StopTask issued right after this
  // call finds the run converting.
  FConverting = true;
  FBroken = false;
  FFinished = false;
  FTerminated = false;
  // Reset here rather than on the worker: a Stop right after this call must wait for the run.
  FStopEvent.Reset();
  // The inline run returns only after the whole conversion, cleanup and OnTerminate are done.
  if (!AUseThread) {
    RunConversion();
    FStopEvent.Set();
    return nullptr;
  }
  // FThread owns the worker; Stop joins it on its way out.
  FThread = std::make_unique<TConvertThread>(
      [this] {
        RunConversion();
        FStopEvent.Set();
      },
      APriority);
  return FThread.get();
}

// Each step has its own guard, so an exception in Transcode still lets encoders, decoders and
// files close and OnTerminate fire.
void TCustomFFmpeg::RunConversion() {
  std::optional<TLogSource> source;
  if (!FLogSource.empty())
    source.emplace(FLogSource);
  // Each failing step overwrites the stored message, so FatalMessage returns the last error, not
  // the first one.
  const auto fatal = [this](const std::string &AMessage) {
    Log(llQuiet, AMessage);
    FFatalException = true;
    FDeletePartialOutputs = true;
    std::lock_guard<std::mutex> lock(FFatalLock);
    FFatalMessage = AMessage;
  };
  // The catch-all keeps any exception from escaping the worker thread; a non-std exception is
  // recorded as "Unknown error".
  const auto guarded = [&](auto AStep) {
    try {
      AStep();
    } catch (const std::exception &e) {
      fatal(e.what());
    } catch (...) {
      fatal("Unknown error");
    }
  };
  // This is cleared before Transcode, so a run that throws ends with FFinished false.
  FFinished = false;
  guarded([this] { Transcode(); });
  guarded([this] {
    CloseEncoderList(FEncoderList);
    CloseDecoderList(FDecoderList);
  });
  guarded([this] { CloseFiles(); });
  guarded([this] { DoTerminate(); });
}

// FBroken is set first because every loop polls it; a run without a worker only gets the flag.
void TCustomFFmpeg::Stop(bool AWaitFor) {
  FBroken = true;
  if (!FThread)
    return;
  // A suspended worker would never reach the next FBroken check, so it is resumed first.
  if (FThread->Suspended())
    FThread->Resume();
  // The worker never waits for itself, since joining its own thread could not return.
  if (!AWaitFor || FThread->IsCurrentThread())
    return;
  // The event is waited for first (it is set once RunConversion returns), and only then is the
  // thread joined.
  WaitServing(FStopEvent);
  FThread->Join();
}

// When idle, this delivers termination once on a helper thread: FTermDelivering keeps a second
// call from starting another DoTerminate, and a task already terminated with no delivery going on
// returns at once.
void TCustomFFmpeg::StopTask(bool AWaitFor) {
  if (FConverting) {
    Stop(AWaitFor);
    return;
  }
  if (FTerminated && !FTermDelivering)
    return;
  if (!FTermDelivering) {
    FTermDelivering = true;
    FTermEvent.Reset();
    FDoTerminateThread.Start([this] {
      DoTerminate();
      FTermEvent.Set();
    });
  }
  if (!AWaitFor || FDoTerminateThread.IsCurrent())
    return;
  WaitServing(FTermEvent);
  FDoTerminateThread.Join();
}

// Only a threaded run can pause; an inline run ignores Pause and Resume.
void TCustomFFmpeg::Pause() {
  if (FThread && !FThread->Suspended())
    FThread->Suspend();
}

void TCustomFFmpeg::Resume() {
  if (FThread && FThread->Suspended())
    FThread->Resume();
}

// The suspension takes hold only here, on the worker itself: Pause stops the run at the next
// CheckPause in the read loop, in ReportProgress or in DoTerminate, and from any other thread this
// does nothing.
void TCustomFFmpeg::CheckPause() {
  if (FThread && FThread->IsCurrentThread())
    FThread->HoldWhileSuspended();
}

// Exceptions from OnTerminate that derive from std::exception are logged and swallowed; any other
// kind propagates.
void TCustomFFmpeg::DoTerminate() {
  // A paused task raises no event, its termination included.
  CheckPause();
  // The flags change before the callback runs, so a handler sees the transcoder as no longer
  // converting.
  FConverting = false;
  FTerminated = true;
  // The worker object stays owned here until this transcoder joins it.
  if (!OnTerminate)
    return;
  try {
    OnTerminate(this);
  } catch (const std::exception &e) {
    Log(llError, std::string("Error occurs OnTerminate: ") + e.what());
  }
}

// ---------------------------------------------------------------------------------------------
// The transcode loop

void TCustomFFmpeg::Transcode() {
  // Stopped before it ever ran: nothing is written, and the empty outputs go.
  if (FBroken)
    return;
  // FPacket receives each read and FOutPacket carries stream-copy packets; both are made anew for
  // each run.
  FPacket.reset(av_packet_alloc());
  FOutPacket.reset(av_packet_alloc());
  if (!FPacket || !FOutPacket)
    throw std::bad_alloc();
  FResumedAt_us = -1;
  // The order matters: outputs exist before preparation, and ContinueFromCut runs before the first
  // read.
  CreateOutputFiles();
  PrepareTranscode();
  ContinueFromCut();
  ReadInputs();
  // shortInput is set only when a shortfall is found, which is the only case in which it is used
  // at the warning below.
  int shortInput = -1;
  const std::string shortfall = InputShortfall(shortInput);
  DrainStreams();
  WriteTrailers();
  // The final report carries AIsLast, which adds the closing size and overhead summary.
  ReportProgress(true, -1);
  CloseEncoders();
  CloseDecoders();
  // Read once: a stop from now on must not leave a finished file under its ".part" name, nor a
  // renamed one reported as stopped.
  const bool stopped = FBroken;
  SettleOutputs(stopped);
  FFinished = !stopped;
  // A shortfall is reported only for a run that finished; a stopped run has no warning.
  if (FFinished && !shortfall.empty()) {
    FInputWarning = shortfall;
    const char *url = Finput_files[shortInput]->url;
    Log(llWarning, (url != nullptr ? URLToFileName(url) + ": " : std::string()) + shortfall);
  }
  FreeRunTables();
}

void TCustomFFmpeg::ReadInputs() {
  // Ftimer_start is the zero for the fps computed in ReportProgress.
  Ftimer_start = av_gettime_relative();
  Flast_report_time = Ftimer_start;
  int current = 0;
  // There is one flag per input marking a read that returned EAGAIN; ChooseInput skips flagged
  // inputs until a packet arrives.
  Fno_packet.assign(static_cast<size_t>(Fnb_input_files), false);
  Fno_packet_count = 0;
  AVPacket *pkt = FPacket.get();

  for (;;) {
    CheckPause();
    if (FBroken)
      break;
    const int chosen = ChooseInput(current);
    // If no input can be chosen, the run ends in join mode or when no input is merely waiting;
    // otherwise the flags are cleared and the loop naps 10 ms before trying again.
    if (chosen < 0) {
      if (FJoinMode || Fno_packet_count == 0)
        break;
      std::fill(Fno_packet.begin(), Fno_packet.end(), false);
      Fno_packet_count = 0;
      av_usleep(10000);
      continue;
    }
    // The size limit is checked before each read, so the output can pass Flimit_filesize by what
    // the last packets added.
    if (Flimit_filesize != 0 && OutputBytes() >= Flimit_filesize)
      break;

    const int ret = av_read_frame(Finput_files[chosen].get(), pkt);
    if (ret == AVERROR(EAGAIN)) {
      Fno_packet[chosen] = true;
      ++Fno_packet_count;
      continue;
    }
    // On a read error or end of file, InputEnded decides whether the loop stops or moves on.
    if (ret < 0) {
      if (InputEnded(chosen, current))
        break;
      continue;
    }
    // Progress is reported only after a packet went through, and at most once per ReportInterval.
    if (!HandlePacket(chosen, pkt))
      continue;

    const int64_t now = av_gettime_relative();
    if (now - Flast_report_time > ReportInterval) {
      Flast_report_time = now;
      ReportProgress(false, chosen);
    }
  }
}

// Returns true to end the reading. In join mode it drains the input and moves ACurrent on to the
// next one; otherwise the whole run ends only with Fopt_shortest, and a merely ended input is
// passed over by ChooseInput through eof_reached.
bool TCustomFFmpeg::InputEnded(int AInput, int &ACurrent) {
  // A read interrupted by a stop is no end of input.
  if (FBroken)
    return false;
  Ffile_table[AInput].eof_reached = 1;
  if (FJoinMode) {
    EndJoinedInput(AInput);
    if (AInput + 1 >= Fnb_input_files)
      return true;
    ACurrent = AInput + 1;
    return false;
  }
  return Fopt_shortest;
}

// Keeps the furthest packet end per input, in µs from the file's start: pts 180000 plus duration
// 3600 at 1/90000 gives 2040000 µs, and with a start of 1000000 µs that leaves 1040000. A negative
// duration counts as 0.
void TCustomFFmpeg::NoteInputReached(int AInput, const AVStream *AStream, const AVPacket *APkt) {
  // The stored timestamps, before any offset or scale: the place in the file itself.
  const int64_t ts = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
  if (ts == AV_NOPTS_VALUE)
    return;
  const int64_t start = Finput_files[AInput]->start_time;
  const int64_t end_us =
      av_rescale_q(ts + std::max<int64_t>(APkt->duration, 0), AStream->time_base, AV_TIME_BASE_Q) -
      (start != AV_NOPTS_VALUE ? start : 0);
  int64_t &reached = Ffile_table[AInput].reached_us;
  if (reached == AV_NOPTS_VALUE || end_us > reached)
    reached = end_us;
}

// Only the first input found short is named; AInput is left untouched when the result is empty.
std::string TCustomFFmpeg::InputShortfall(int &AInput) const {
  // A part asked for ends early on purpose; a stop is no end of input.
  if (FBroken || Fstart_time_asked || Frecording_time != INT64_MAX)
    return {};
  for (int f = 0; f < Fnb_input_files; ++f) {
    const int64_t stated = StatedDuration_us(Finput_files[f].get());
    // Only inputs read to their end, whose length is stated and positive, are judged.
    if (!Ffile_table[f].eof_reached || stated == AV_NOPTS_VALUE || stated <= 0)
      continue;
    const int64_t reached = std::max<int64_t>(
        Ffile_table[f].reached_us == AV_NOPTS_VALUE ? 0 : Ffile_table[f].reached_us, 0);
    // The tolerance is the larger of one second and 5%: for a stated 120 s it is 6 s, so reaching
    // 113 s gives "input ended at 113.0 s of 120.0 s", while for 10 s it is 1 s.
    if (stated - reached <= std::max<int64_t>(AV_TIME_BASE, stated / 20))
      continue;
    AInput = f;
    return Format("input ended at %.1f s of %.1f s", static_cast<double>(reached) / AV_TIME_BASE,
                  static_cast<double>(stated) / AV_TIME_BASE);
  }
  return {};
}

// Returns true only for a packet that was processed; a false result skips the progress report. Any
// packet read clears every EAGAIN flag.
bool TCustomFFmpeg::HandlePacket(int AInput, AVPacket *APkt) {
  std::fill(Fno_packet.begin(), Fno_packet.end(), false);
  Fno_packet_count = 0;
  AVFormatContext *ic = Finput_files[AInput].get();
  if (Fdo_pkt_dump)
    av_pkt_dump_log2(nullptr, AV_LOG_DEBUG, APkt, Fdo_hex_dump, ic->streams[APkt->stream_index]);
  // A packet of nothing: a decoder would take it for the end of its stream, and its timestamp,
  // which may lie anywhere, would stretch the timeline.
  if (APkt->stream_index >= Ffile_table[AInput].nb_streams ||
      CarriesNothing(APkt->size, APkt->side_data_elems)) {
    av_packet_unref(APkt);
    return false;
  }
  // The reached point is noted before the discard check and the timestamp changes, so packets of
  // discarded streams still count toward it.
  NoteInputReached(AInput, ic->streams[APkt->stream_index], APkt);
  TAVInputStream *ist = Fist_table[Ffile_table[AInput].ist_index + APkt->stream_index].get();
  if (ist->discard) {
    av_packet_unref(APkt);
    return false;
  }
  AdjustInputTimestamps(AInput, ist, APkt);

  const AVRational tb = ist->st->time_base;
  // Past Fstart_time + Frecording_time (compared in µs), the stream is marked so ChooseInput no
  // longer reads for it.
  if (Frecording_time != INT64_MAX && APkt->pts != AV_NOPTS_VALUE &&
      av_compare_ts(APkt->pts, tb, Frecording_time + Fstart_time, AV_TIME_BASE_Q) >= 0) {
    ist->is_past_recording_time = true;
    av_packet_unref(APkt);
    return false;
  }

  // With Fexit_on_error a decoding failure ends the run; otherwise it is logged when verbose and
  // reading goes on.
  if (ProcessInputPacket(ist, APkt) < 0) {
    const std::string msg =
        Format("Error while decoding stream #%d.%d (%s)", ist->file_index, ist->index,
               StreamTypeName(ist->st->codecpar->codec_type).c_str());
    av_packet_unref(APkt);
    if (Fexit_on_error)
      Raise(msg);
    if (Fverbose >= 0)
      Log(llVerbose, msg);
    return false;
  }
  av_packet_unref(APkt);
  return true;
}

// The input's µs offset is rescaled to the stream's time base and added, then the per-stream scale
// applies; streams at or beyond MAX_STREAMS are never scaled.
void TCustomFFmpeg::AdjustInputTimestamps(int AInput, TAVInputStream *AIst, AVPacket *APkt) {
  const AVRational tb = AIst->st->time_base;
  const int64_t offset = av_rescale_q(Finput_files_ts_offset[AInput], AV_TIME_BASE_Q, tb);
  if (APkt->dts != AV_NOPTS_VALUE)
    APkt->dts += offset;
  if (APkt->pts != AV_NOPTS_VALUE)
    APkt->pts += offset;
  const double scale = AIst->index < MAX_STREAMS ? Finput_files_ts_scale[AInput][AIst->index] : 0.0;
  if (scale != 0) {
    if (APkt->dts != AV_NOPTS_VALUE)
      APkt->dts = llrint(APkt->dts * scale);
    if (APkt->pts != AV_NOPTS_VALUE)
      APkt->pts = llrint(APkt->pts * scale);
  }

  // A jump is corrected only for formats flagged AVFMT_TS_DISCONT, only once next_pts is known,
  // and never with Fcopy_ts.
  if (APkt->dts == AV_NOPTS_VALUE || AIst->next_pts == AV_NOPTS_VALUE ||
      !(Finput_files[AInput]->iformat->flags & AVFMT_TS_DISCONT) || Fcopy_ts)
    return;
  const int64_t dts = av_rescale_q(APkt->dts, tb, AV_TIME_BASE_Q);
  const int64_t delta = dts - AIst->next_pts;
  // The correction applies to a jump larger than Fdts_delta_threshold seconds either way, or a dts
  // more than 1 µs behind the stream's pts. With threshold 10, next_pts 5 s and dts 60 s, the
  // delta of 55 s comes off the offset and the packet moves back to 5 s.
  if (std::fabs(static_cast<double>(delta)) >
          static_cast<double>(Fdts_delta_threshold) * AV_TIME_BASE ||
      dts + 1 < AIst->pts) {
    // Since the offset accumulates, every later packet of this input is shifted at the addition
    // above.
    Finput_files_ts_offset[AInput] -= delta;
    if (Fverbose > 2)
      GetLogger()->LogFmt(this, llVerbose,
                          "timestamp discontinuity %" PRId64 ", new offset= %" PRId64, delta,
                          Finput_files_ts_offset[AInput]);
    const int64_t shift = av_rescale_q(delta, AV_TIME_BASE_Q, tb);
    APkt->dts -= shift;
    if (APkt->pts != AV_NOPTS_VALUE)
      APkt->pts -= shift;
  }
}

// Each decoder is drained only if it still needs it, and join mode has already drained the inputs
// it ended; bitstream filters are drained only for streams with file_index 0 in join mode.
void TCustomFFmpeg::DrainStreams() {
  // End of input: drain every decoder (then its filters and encoders) not drained yet.
  for (auto &ist : Fist_table)
    if (ist->decoding_needed && !ist->decoder_flushed)
      ProcessInputPacket(ist.get(), nullptr);
  for (auto &ost : Fost_table)
    if (!(FJoinMode && ost->file_index > 0))
      flush_bitstream_filters(ost.get());
}

// An output that never started gets no trailer and is not marked finished.
void TCustomFFmpeg::WriteTrailers() {
  for (size_t i = 0; i < Foutput_files.size(); ++i) {
    if (!Foutput_started[i])
      continue;
    // Every packet of the input failed to decode (a picture of no size, a cut header): a file
    // with headers only would be no conversion, however normally the run ended.
    if (!FBroken && !Foutput_written[FJoinMode ? 0 : i])
      Raise(Format("Output file #%d received no picture or sound: nothing could be converted",
                   static_cast<int>(i)));
    const bool journaled = i < Foutput_journal.size() && Foutput_journal[i];
    if (journaled)
      FinishJournal(i);
    // A stopped journal has its trailer; the profile's file was never begun.
    if (!journaled || !FBroken) {
      const int ret = av_write_trailer(Foutput_files[i].get());
      if (ret < 0)
        Raise(FormatLibraryError("av_write_trailer()", ret));
    }
    // Written into a file that was removed meanwhile (its folder deleted, say): nothing of it
    // is left to the user, so the run did not convert the file.
    if (const std::string missing = MissingOutputFile(i); !missing.empty())
      Raise(FormatLibraryError(missing, AVERROR(ENOENT)));
    // An output is marked finished only after all checks pass; a throw leaves this output and
    // later ones unfinished.
    Foutput_finished[i] = true;
  }
}

// Returns -1 to end reading. In join mode it stays on ACurrent until one of that input's streams
// reaches its frame limit for its media type (types 0 to 3).
int TCustomFFmpeg::ChooseInput(int ACurrent) const {
  if (FJoinMode) {
    for (const auto &ost : Fost_table) {
      const int type = ost->st->codecpar->codec_type;
      if (ost->file_index == ACurrent && type >= 0 && type < 4 &&
          ost->frame_number >= Fmax_frames[type])
        return -1;
    }
    return ACurrent;
  }
  // Among streams not past recording time, not waiting and not at end of file, this picks the
  // input with the lowest input pts under Finput_sync, or else the lowest written output time,
  // e.g. outputs at 3.2 s and 1.5 s choose the input feeding 1.5 s.
  double iptsMin = 1e100, optsMin = 1e100;
  int file = -1;
  for (const auto &ost : Fost_table) {
    const TAVInputStream *ist = Fist_table[ost->source_index].get();
    if (ist->is_past_recording_time || Fno_packet[ist->file_index])
      continue;
    const int64_t ts = ost->setup->last_ts;
    // An output that has written nothing counts as 0 s, so it is fed first.
    const double opts = ts == AV_NOPTS_VALUE ? 0.0 : ts * av_q2d(ost->st->time_base);
    const double ipts = static_cast<double>(ist->pts);
    if (!Ffile_table[ist->file_index].eof_reached) {
      if (ipts < iptsMin) {
        iptsMin = ipts;
        if (Finput_sync)
          file = ist->file_index;
      }
      if (opts < optsMin) {
        optsMin = opts;
        if (!Finput_sync)
          file = ist->file_index;
      }
    }
    // Any output at its frame limit ends all reading, even one whose input has ended.
    const int type = ost->st->codecpar->codec_type;
    if (type >= 0 && type < 4 && ost->frame_number >= Fmax_frames[type])
      return -1;
  }
  return file;
}

// Drains each decoder of the ended input and clears its buffers so it can take the next input; the
// flushed mark makes DrainStreams skip it.
void TCustomFFmpeg::EndJoinedInput(int AInput) {
  const TAVInputFile &file = Ffile_table[AInput];
  for (int s = 0; s < file.nb_streams; ++s) {
    TAVInputStream *ist = Fist_table[file.ist_index + s].get();
    if (!ist->decoding_needed || ist->decoder_flushed)
      continue;
    ProcessInputPacket(ist, nullptr);
    if (ist->dec)
      avcodec_flush_buffers(ist->dec.get());
    ist->decoder_flushed = true;
  }
  const bool last = AInput + 1 >= Fnb_input_files;
  if (!last)
    ReopenEncoders();
  // Later entries continue counting where this one stopped.
  const int perEntry = static_cast<int>(OutputFile(0)->nb_streams);
  for (size_t i = static_cast<size_t>((AInput + 1) * perEntry); i < Fost_table.size(); ++i) {
    Fost_table[i]->sync_opts = Fost_table[i - perEntry]->sync_opts;
    Fost_table[i]->frame_number = Fost_table[i - perEntry]->frame_number;
  }
  if (last)
    return;
  // The next input's offset grows by the latest end written for this entry: last_ts 450450 at
  // 1/30000 is 15.015 s, adding 15015000 µs. With show_fps at 0, ReportProgress takes its frame
  // figures from no stream of the ended entry.
  double largest = 0;
  for (auto &ost : Fost_table) {
    if (ost->file_index != AInput)
      continue;
    const int64_t ts = ost->setup->last_ts;
    if (ts != AV_NOPTS_VALUE)
      largest = std::max(largest, ts * av_q2d(ost->st->time_base));
    ost->show_fps = 0;
  }
  Finput_files_ts_offset[AInput + 1] += llrint(largest * AV_TIME_BASE);
}

// A null APkt means end of stream: the decoder is drained and FlushInputStream runs. The result is
// -1 on failure, which HandlePacket reports and DrainStreams ignores.
int TCustomFFmpeg::ProcessInputPacket(TAVInputStream *AIst, const AVPacket *APkt) {
  const AVRational tb = AIst->st->time_base;
  const AVMediaType type = AIst->st->codecpar->codec_type;
  // next_pts is seeded from pts the first time, and each packet's dts then sets both in µs.
  if (AIst->next_pts == AV_NOPTS_VALUE)
    AIst->next_pts = AIst->pts;
  if (APkt != nullptr && APkt->dts != AV_NOPTS_VALUE)
    AIst->next_pts = AIst->pts = av_rescale_q(APkt->dts, tb, AV_TIME_BASE_Q);

  // Stream copy: once per packet, at the packet's time.
  if (APkt != nullptr) {
    // Packets before Fstart_time are not copied, but their timestamps still advance the stream.
    const bool early = Fstart_time != 0 && AIst->pts < Fstart_time;
    for (auto &ost : Fost_table)
      if (Fist_table[ost->source_index].get() == AIst && !ost->encoding_needed && !early)
        DoStreamCopy(ost.get(), AIst, APkt);
  }

  // A copy-only stream predicts its next pts and decodes nothing.
  if (!AIst->decoding_needed) {
    if (APkt != nullptr)
      PredictNextPts(AIst, APkt);
    return 0;
  }
  if (!AIst->dec)
    return -1;
  if (type == AVMEDIA_TYPE_SUBTITLE)
    return DecodeSubtitle(AIst, APkt);
  if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
    return -1;
  if (DecodeFrames(AIst, APkt) < 0)
    return -1;
  if (APkt == nullptr)
    FlushInputStream(AIst);
  return 0;
}

// The step is taken from the packet duration first, then for audio frame_size / sample_rate (1024
// / 48000 gives 21333 µs), then for video one frame of r_frame_rate (25 fps gives 40000 µs);
// otherwise next_pts stays unchanged.
void TCustomFFmpeg::PredictNextPts(TAVInputStream *AIst, const AVPacket *APkt) {
  const AVRational tb = AIst->st->time_base;
  const AVCodecParameters *par = AIst->st->codecpar;
  const AVMediaType type = par->codec_type;
  if (APkt->duration > 0)
    AIst->next_pts += av_rescale_q(APkt->duration, tb, AV_TIME_BASE_Q);
  else if (type == AVMEDIA_TYPE_AUDIO && par->sample_rate > 0 && par->frame_size > 0)
    AIst->next_pts += static_cast<int64_t>(AV_TIME_BASE) * par->frame_size / par->sample_rate;
  else if (type == AVMEDIA_TYPE_VIDEO && AIst->st->r_frame_rate.num > 0)
    AIst->next_pts += av_rescale_q(1, av_inv_q(AIst->st->r_frame_rate), AV_TIME_BASE_Q);
}

// The empty packet exists only for the drain and is freed right after the call, once its pts has
// been read. The subtitle is freed on both the normal path and the throwing path.
int TCustomFFmpeg::DecodeSubtitle(TAVInputStream *AIst, const AVPacket *APkt) {
  // Subtitle decoders take one packet and give at most one subtitle; an empty packet drains.
  PacketPtr empty;
  if (APkt == nullptr) {
    empty.reset(av_packet_alloc());
    if (!empty)
      throw std::bad_alloc();
  }
  AVSubtitle sub{};
  int got = 0;
  const int ret = avcodec_decode_subtitle2(AIst->dec.get(), &sub, &got,
                                           const_cast<AVPacket *>(APkt ? APkt : empty.get()));
  const int64_t pts = APkt ? APkt->pts : AV_NOPTS_VALUE;
  empty.reset();
  if (ret < 0)
    return -1;
  if (got) {
    try {
      // A subtitle decoded before Fstart_time is freed without being encoded.
      if (!(Fstart_time != 0 && AIst->pts < Fstart_time))
        for (auto &ost : Fost_table)
          if (Fist_table[ost->source_index].get() == AIst && ost->encoding_needed)
            EncodeSubtitle(ost.get(), AIst, &sub, pts);
    } catch (...) {
      avsubtitle_free(&sub);
      throw;
    }
    avsubtitle_free(&sub);
  }
  return 0;
}

// Sends one packet, or null to drain, then takes every frame that is ready. AVERROR_EOF from the
// send means the decoder is already drained, not that it failed.
int TCustomFFmpeg::DecodeFrames(TAVInputStream *AIst, const AVPacket *APkt) {
  const AVRational tb = AIst->st->time_base;
  const AVMediaType type = AIst->st->codecpar->codec_type;
  AVCodecContext *dec = AIst->dec.get();
  int ret = avcodec_send_packet(dec, APkt);
  if (ret < 0 && ret != AVERROR_EOF)
    return -1;
  AVFrame *frame = AIst->decoded_frame.get();
  int frames = 0;
  for (;;) {
    ret = avcodec_receive_frame(dec, frame);
    if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
      break;
    if (ret < 0)
      return -1;
    ++frames;
    // Frame threads hand back pictures of earlier packets: no sign of a packing fault.
    if (type == AVMEDIA_TYPE_VIDEO && frames > 1 && !(dec->active_thread_type & FF_THREAD_FRAME) &&
        ((!AIst->showed_multi_packet_warning && Fverbose > 0) || Fverbose > 1)) {
      GetLogger()->LogFmt(this, llError, "Multiple frames in a packet from stream %d", AIst->index);
      AIst->showed_multi_packet_warning = true;
    }
    const int64_t ts = frame->best_effort_timestamp;
    // Without a timestamp, a frame takes the predicted next_pts.
    AIst->pts = ts != AV_NOPTS_VALUE ? av_rescale_q(ts, tb, AV_TIME_BASE_Q) : AIst->next_pts;
    int64_t duration = 0;
    // The duration in µs for audio is nb_samples / sample_rate (1152 / 44100 gives 26122); for
    // video it is the frame's own duration, or else one frame of r_frame_rate.
    if (type == AVMEDIA_TYPE_AUDIO) {
      if (frame->sample_rate > 0)
        duration = static_cast<int64_t>(AV_TIME_BASE) * frame->nb_samples / frame->sample_rate;
    } else if (FrameDuration(frame) > 0) {
      duration = av_rescale_q(FrameDuration(frame), tb, AV_TIME_BASE_Q);
    } else if (AIst->st->r_frame_rate.num > 0) {
      duration = av_rescale_q(1, av_inv_q(AIst->st->r_frame_rate), AV_TIME_BASE_Q);
    }
    AIst->next_pts = AIst->pts + duration;
    if (type == AVMEDIA_TYPE_VIDEO) {
      AIst->quality = static_cast<float>(frame->quality);
      // picture_end keeps the furthest end of any decoded picture.
      if (AIst->picture_end == AV_NOPTS_VALUE || AIst->next_pts > AIst->picture_end)
        AIst->picture_end = AIst->next_pts;
    }
    DeliverFrame(AIst, frame);
    // The frame is unreferenced after delivery, so decoded_frame can be reused for the next one.
    av_frame_unref(frame);
  }
  return 0;
}

// Automatic deinterlacing turns on and is logged only once per stream. When DeinterlaceFrame
// returns true, it has delivered the picture itself.
void TCustomFFmpeg::DeliverFrame(TAVInputStream *AIst, AVFrame *AFrame) {
  if (AIst->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
    // Streams that do not say so may still carry fields: their frames tell.
    if (FrameInterlaced(AFrame) && AIst->feeds_progressive && !AIst->auto_deinterlace &&
        !Fdo_deinterlace) {
      AIst->auto_deinterlace = true;
      GetLogger()->LogFmt(this, llInfo, "Input stream #%d.%d has interlaced frames: deinterlaced",
                          AIst->file_index, AIst->index);
    }
    // The deinterlacer hands its pictures on itself; when it fails the picture goes on as it is.
    if ((Fdo_deinterlace || AIst->auto_deinterlace) && DeinterlaceFrame(AIst, AFrame))
      return;
  }
  DeliverDecoded(AIst, AFrame);
}

void TCustomFFmpeg::DeliverDecoded(TAVInputStream *AIst, AVFrame *AFrame) {
  const AVMediaType type = AIst->st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_VIDEO)
    PreprocessVideoFrame(AIst, AFrame);
  else
    ApplyVolume(AFrame);

  // Rate emulation keeps pts no more than 1 ms ahead of the wall time since AIst->start, napping
  // at most 10 ms at a time: being 35000 µs ahead gives naps of 10000, 10000, 10000 and then about
  // 5000.
  if (Frate_emu) {
    // Holds the pace of the input's own clock, in short naps so a stop is not kept waiting.
    for (;;) {
      const int64_t ahead = AIst->pts - (av_gettime_relative() - AIst->start);
      if (ahead <= 1000 || FBroken)
        break;
      av_usleep(static_cast<unsigned>(std::min<int64_t>(ahead, 10000)));
    }
  }
  // Frames before Fstart_time are decoded so pts advances, but they are never passed on.
  if (Fstart_time != 0 && AIst->pts < Fstart_time)
    return;

  if (type == AVMEDIA_TYPE_VIDEO) {
    if (AIst->filter_graph)
      FilterPicture(AIst, AFrame);
    else
      VideoToOutputs(AIst, AFrame);
    return;
  }
  // Only audio reaches the encoders here; any other type ends the run.
  for (auto &ost : Fost_table) {
    if (Fist_table[ost->source_index].get() != AIst || !ost->encoding_needed)
      continue;
    if (type == AVMEDIA_TYPE_AUDIO)
      do_audio_out(ost.get(), AIst, AFrame);
    else
      Raise("invalid codec_type");
  }
}

// Statistics are written only for frames that produced encoded bytes.
void TCustomFFmpeg::VideoToOutputs(TAVInputStream *AIst, AVFrame *AFrame) {
  for (auto &ost : Fost_table) {
    if (Fist_table[ost->source_index].get() != AIst || !ost->encoding_needed)
      continue;
    const int frameSize = EncodeVideoFrame(ost.get(), AIst, AFrame);
    if (!Fvstats_filename.empty() && frameSize > 0)
      WriteVideoStats(ost.get(), frameSize);
  }
}

// The old graph is drained with a null frame first. pts is saved because TakeFiltered overwrites
// it with the filtered times, and it is restored so the new picture keeps its own time.
void TCustomFFmpeg::FilterPicture(TAVInputStream *AIst, AVFrame *AFrame) {
  // A picture of another size or format: the graph gives what it holds, and a new one is made
  // for the new pictures (its filters are configured for one geometry only).
  if (!SameGeometryAs(AFrame, AIst->filter_width, AIst->filter_height, AIst->filter_format)) {
    const char *name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(AFrame->format));
    Log(llQuiet, Format("Input Stream #%d.%d frame size changed to %dx%d, %s", AIst->file_index,
                        AIst->index, AFrame->width, AFrame->height, name ? name : "none"));
    const int64_t pts = AIst->pts;
    if (av_buffersrc_add_frame(AIst->input_video_filter, nullptr) >= 0)
      TakeFiltered(AIst);
    AIst->pts = pts;
    TAVOutputStream *ost = AIst->filter_ost;
    AIst->filter_graph.reset();
    AIst->input_video_filter = AIst->out_video_filter = nullptr;
    // Clearing the message first means any text shown on failure comes from this configuration.
    FLastErrMsg.clear();
    if (ost == nullptr ||
        ConfigureFilters(AIst, ost, AFrame->width, AFrame->height, AFrame->format) != 0)
      Raise(FLastErrMsg.empty() ? std::string("Error opening filters!")
                                : "Error opening filters: " + FLastErrMsg);
  }
  AFrame->pts = AIst->pts;
  // KEEP_REF lets the graph take its own reference, so DecodeFrames can still unref the frame
  // afterward.
  if (av_buffersrc_add_frame_flags(AIst->input_video_filter, AFrame, AV_BUFFERSRC_FLAG_KEEP_REF) <
      0)
    Raise("Error while feeding the filter graph");
  TakeFiltered(AIst);
}

// Delivers every picture the graph has ready; has_filter_frame is true only while one is being
// encoded, and a filtered pts replaces AIst->pts.
void TCustomFFmpeg::TakeFiltered(TAVInputStream *AIst) {
  AVFrame *filtered = AIst->filter_frame.get();
  int64_t pts = 0;
  while (GetFilteredPicture(AIst->out_video_filter, filtered, pts) > 0) {
    AIst->has_filter_frame = true;
    if (pts != AV_NOPTS_VALUE)
      AIst->pts = pts;
    // The graph's pixel aspect becomes the encoder's.
    if (filtered->sample_aspect_ratio.num != 0)
      for (auto &ost : Fost_table)
        if (Fist_table[ost->source_index].get() == AIst && ost->encoding_needed)
          ost->enc()->sample_aspect_ratio = filtered->sample_aspect_ratio;
    VideoToOutputs(AIst, filtered);
    av_frame_unref(filtered);
    AIst->has_filter_frame = false;
  }
}

// The order is deinterlacer, graph, last held picture, dropping the graph, then the encoders, so
// each stage has emptied into the next before that stage drains.
void TCustomFFmpeg::FlushInputStream(TAVInputStream *AIst) {
  DrainDeinterlacer(AIst);
  // The filter graph gives what it still holds before the encoders drain.
  if (AIst->filter_graph && av_buffersrc_add_frame(AIst->input_video_filter, nullptr) >= 0)
    TakeFiltered(AIst);
  // While the graph is still there: the held picture went through it already. A picture
  // is never held past the end the input states (a last duration can be garbage too).
  const AVFormatContext *ic = Finput_files[AIst->file_index].get();
  // inputEnd sits on the same shifted µs timeline as AIst->pts: a 10 s length with a 1.4 s start
  // and no offset gives 11400000, and an unknown length passes AV_NOPTS_VALUE on.
  int64_t inputEnd = StatedDuration_us(ic);
  if (inputEnd != AV_NOPTS_VALUE)
    inputEnd += (ic->start_time != AV_NOPTS_VALUE ? ic->start_time : 0) +
                Finput_files_ts_offset[AIst->file_index];
  for (auto &ost : Fost_table)
    if (Fist_table[ost->source_index].get() == AIst && ost->encoding_needed)
      HoldLastPicture(ost.get(), AIst, inputEnd);
  if (AIst->filter_graph) {
    // A graph at its end takes no more frames; a joined input builds no new one.
    AIst->filter_graph.reset();
    AIst->input_video_filter = AIst->out_video_filter = nullptr;
  }
  for (auto &ost : Fost_table)
    if (Fist_table[ost->source_index].get() == AIst && ost->encoding_needed)
      flush_encoder(ost.get());
}

// A copy waits for the first keyframe unless Fcopy_initial_nonkeyframes is set; frame_number
// counts only packets written.
void TCustomFFmpeg::DoStreamCopy(TAVOutputStream *AOst, TAVInputStream *AIst,
                                 const AVPacket *APkt) {
  if (AOst->frame_number == 0 && !(APkt->flags & AV_PKT_FLAG_KEY) && !Fcopy_initial_nonkeyframes)
    return;
  const AVRational itb = AIst->st->time_base;
  const AVRational otb = AOst->st->time_base;
  // The start time, moved into the output's time base, is subtracted so the copy begins at
  // Fstart_time.
  const int64_t start = av_rescale_q(Fstart_time, AV_TIME_BASE_Q, otb);
  const AVMediaType type = AIst->st->codecpar->codec_type;
  if (type == AVMEDIA_TYPE_AUDIO) {
    // Sizes are counted before the write, and only video advances sync_opts.
    Faudio_size += APkt->size;
  } else if (type == AVMEDIA_TYPE_VIDEO) {
    Fvideo_size += APkt->size;
    ++AOst->sync_opts;
  }
  AVPacket *opkt = FOutPacket.get();
  if (av_packet_ref(opkt, APkt) < 0)
    throw std::bad_alloc();
  av_packet_rescale_ts(opkt, itb, otb);
  if (opkt->pts != AV_NOPTS_VALUE)
    opkt->pts -= start;
  // A packet without a dts takes the stream's µs pts instead.
  if (APkt->dts == AV_NOPTS_VALUE)
    opkt->dts = av_rescale_q(AIst->pts, AV_TIME_BASE_Q, otb);
  opkt->dts -= start;
  opkt->stream_index = AOst->index;
  write_frame(AOst, opkt);
  ++AOst->frame_number;
}

// ---------------------------------------------------------------------------------------------
// Writing packets

void TCustomFFmpeg::write_frame(TAVOutputStream *AOst, AVPacket *APkt) {
  // last_ts is the furthest packet end handed in, in the stream's time base and before any
  // filters; ChooseInput, EndJoinedInput and ReportProgress read it. A null APkt drains the chain.
  TOutputStreamSetup *setup = AOst->setup;
  const int64_t ts = APkt->pts != AV_NOPTS_VALUE ? APkt->pts : APkt->dts;
  if (ts != AV_NOPTS_VALUE) {
    const int64_t end = ts + std::max<int64_t>(APkt->duration, 0);
    if (setup->last_ts == AV_NOPTS_VALUE || end > setup->last_ts)
      setup->last_ts = end;
  }
  APkt->stream_index = AOst->index;
  AVFormatContext *oc = OutputFile(AOst->file_index);
  std::vector<BSFContextPtr> &chain = setup->bitstream_filters;

  // Through the chain depth-first: each packet a filter gives goes on to the next filter.
  const auto write = [&](auto &&ASelf, size_t AIndex, AVPacket *APacket) -> void {
    if (AIndex == chain.size()) {
      if (APacket == nullptr)
        return;
      // The final time base is the last filter's output base, or the stream's own when there is no
      // chain.
      av_packet_rescale_ts(APacket,
                           chain.empty() ? AOst->st->time_base : chain.back()->time_base_out,
                           AOst->st->time_base);
      APacket->stream_index = AOst->index;
      // A packet taken by WriteJournaled skips both the ordering step and the written flag.
      if (WriteJournaled(AOst, APacket))
        return;
      KeepTimestampsIncreasing(AOst, APacket);
      const int ret = av_interleaved_write_frame(oc, APacket);
      if (ret < 0)
        Raise("av_interleaved_write_frame(): " + LibraryErrorText(ret));
      Foutput_written[FJoinMode ? 0 : static_cast<size_t>(AOst->file_index)] = true;
      return;
    }
    AVBSFContext *bsf = chain[AIndex].get();
    int ret = av_bsf_send_packet(bsf, APacket);
    // The loop leaves by return on EAGAIN or EOF; it ends here only on an error, which falls
    // through to the message below.
    while (ret >= 0) {
      PacketPtr out(av_packet_alloc());
      if (!out)
        throw std::bad_alloc();
      ret = av_bsf_receive_packet(bsf, out.get());
      if (ret == AVERROR(EAGAIN))
        return;
      if (ret == AVERROR_EOF) {
        // EOF passes null on, so the next filter drains as well.
        ASelf(ASelf, AIndex + 1, nullptr);
        return;
      }
      if (ret >= 0)
        ASelf(ASelf, AIndex + 1, out.get());
    }
    const AVCodecContext *enc = AOst->enc();
    const std::string msg =
        Format("%s failed for stream %d, codec %s", bsf->filter->name, AOst->st->index,
               AOst->encoding_needed && enc && enc->codec ? enc->codec->name : "copy") +
        ": " + LibraryErrorText(ret);
    // A filter error is fatal only with Fexit_on_error; otherwise it is logged and writing goes
    // on.
    if (APacket != nullptr)
      av_packet_unref(APacket);
    if (Fexit_on_error)
      Raise(msg);
    Log(llError, msg);
  };
  // The packet enters in the first filter's input time base.
  if (!chain.empty() && APkt != nullptr)
    av_packet_rescale_ts(APkt, AOst->st->time_base, chain.front()->time_base_in);
  write(write, 0, APkt);
  if (APkt != nullptr)
    av_packet_unref(APkt);
}

void TCustomFFmpeg::KeepTimestampsIncreasing(TAVOutputStream *AOst, AVPacket *APkt) {
  TOutputStreamSetup *setup = AOst->setup;
  const int flags = OutputFile(AOst->file_index)->oformat->flags;
  if ((flags & AVFMT_NOTIMESTAMPS) || APkt->dts == AV_NOPTS_VALUE)
    return;
  // A muxer refuses a decode time that goes back, which happens where joined inputs meet (an
  // encoder's priming packets start before zero): the packet moves up to just after the last.
  if (setup->last_dts != AV_NOPTS_VALUE) {
    // Strictly after, even where the muxer takes equal times: readers stumble over them.
    const int64_t least = setup->last_dts + 1;
    // With last_dts 1000, a packet at dts 998 and pts 999 becomes 1001 and 1001; a pts below its
    // dts is left alone.
    if (APkt->dts < least) {
      GetLogger()->LogFmt(this, llWarning,
                          "Non-monotonic timestamps in output stream #%d.%d: previous %" PRId64
                          ", current %" PRId64 "; changed to %" PRId64,
                          AOst->file_index, AOst->index, setup->last_dts, APkt->dts, least);
      if (APkt->pts != AV_NOPTS_VALUE && APkt->pts >= APkt->dts)
        APkt->pts = std::max(APkt->pts, least);
      APkt->dts = least;
    }
  }
  // The dts actually written is stored, including any that was moved up.
  setup->last_dts = APkt->dts;
}

// The chain is drained only when it exists and is marked ready.
void TCustomFFmpeg::flush_bitstream_filters(TAVOutputStream *AOst) {
  if (AOst->setup->bitstream_filters.empty() || !AOst->setup->bitstream_filters_ready)
    return;
  write_frame(AOst, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Progress

void TCustomFFmpeg::ReportProgress(bool AIsLast, int AInputIndex) {
  // A paused task raises no event.
  CheckPause();
  // Frame, fps and quality figures come from the first video output with show_fps == 1; later
  // video outputs add only their q.
  const int64_t totalSize = OutputBytes();

  std::string text;
  bool vid = false;
  int frameNumber = -1, fps = -1;
  float quality = -1.0f;
  double outTime = 1e10;
  for (const auto &ost : Fost_table) {
    const bool video = ost->st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const float q = ost->encoding_needed ? ost->quality / FF_QP2LAMBDA : -1.0f;
    if (vid && video)
      text += Format("q=%2.1f ", q);
    if (!vid && video && ost->show_fps == 1) {
      const double elapsed = (av_gettime_relative() - Ftimer_start) / 1e6;
      frameNumber = ost->frame_number;
      // Until that output has a frame, no text, event or summary is produced, on the final call
      // too.
      if (frameNumber == 0)
        return;
      // fps is rounded and reads 0 during the first second.
      fps = elapsed > 1 ? static_cast<int>(frameNumber / elapsed + 0.5) : 0;
      quality = q;
      text += Format("frame=%5d fps=%3d q=%3.1f ", frameNumber, fps, q);
      if (AIsLast)
        text += "L";
      if (Fqp_hist) {
        // QPs 0 to 51 are counted, but only buckets 0 to 31 are shown, each as hex of log2(count +
        // 1): a count of 7 shows as 3.
        const int qp = static_cast<int>(std::lrint(q));
        if (qp >= 0 && qp < 52)
          ++Fqp_histogram[qp];
        for (int j = 0; j < 32; ++j)
          text += Format("%X", static_cast<int>(std::lrint(std::log2(Fqp_histogram[j] + 1))));
      }
      const AVCodecContext *enc = ost->enc();
      if (enc != nullptr && (enc->flags & AV_CODEC_FLAG_PSNR)) {
        double errorSum = 0, scaleSum = 0;
        text += "PSNR=";
        // Chroma planes count a quarter of the luma area. The final report uses the encoder's
        // running error sums scaled by the frame count, while others use the output's last error.
        for (int j = 0; j < 3; ++j) {
          double error =
              AIsLast ? static_cast<double>(enc->error[j]) : static_cast<double>(ost->error[j]);
          double scale = static_cast<double>(enc->width) * enc->height * 255.0 * 255.0;
          if (j > 0)
            scale /= 4;
          if (AIsLast)
            scale *= frameNumber;
          errorSum += error;
          scaleSum += scale;
          text += Format("%c:%2.2f ", "YUV"[j], -10.0 * std::log10(error / scale));
        }
        text += Format("*:%2.2f ", -10.0 * std::log10(errorSum / scaleSum));
      }
      vid = true;
    }
    const int64_t ts = ost->setup->last_ts;
    if (ts != AV_NOPTS_VALUE) {
      const double t = ts * av_q2d(ost->st->time_base);
      if (t > 0 && t < outTime)
        outTime = t;
    }
  }
  // outTime is the smallest positive output time in seconds; the 0.01 floor keeps the bitrate
  // finite, e.g. 1250000 bytes over 10 s is 1000 kbit/s.
  if (outTime < 0.01)
    outTime = 0.01;

  const double bitrate = totalSize * 8 / outTime / 1000.0;
  if (OnProgress || Fverbose > 0 || AIsLast) {
    text += Format("size=%8.0fkB time=%0.2f bitrate=%6.1fkbits/s", totalSize / 1024.0, outTime,
                   bitrate);
    if (Fnb_frames_dup || Fnb_frames_drop)
      text += Format(" dup=%d drop=%d", Fnb_frames_dup, Fnb_frames_drop);
    if (FShowDupOrDrop && Fverbose >= 0 && OnProgress) {
      Log(llVerbose, text);
      FShowDupOrDrop = false;
    }
  }
  // The text is cut to 1023 characters.
  if (text.size() > 1023)
    text.resize(1023);

  if (OnProgress) {
    try {
      // The time goes out in µs.
      OnProgress(this, AInputIndex, frameNumber, fps, quality, static_cast<float>(bitrate),
                 totalSize, static_cast<int64_t>(outTime * 1000000), FTotalOutputDuration);
    } catch (const std::exception &e) {
      Log(llError, std::string("Error occurs OnProgress: ") + e.what());
    }
  } else if (Fverbose >= 0) {
    Log(llVerbose, text);
  }

  // The overhead compares file size with payload: 1010000 bytes against 1000000 gives 1%.
  if (AIsLast && Fverbose >= 0) {
    const double sum = static_cast<double>(Fvideo_size + Faudio_size + Fextra_size);
    GetLogger()->LogFmt(this, llVerbose,
                        "video:%1.0fkB audio:%1.0fkB global headers:%1.0fkB muxing overhead "
                        "%f%%\r\n",
                        Fvideo_size / 1024.0, Faudio_size / 1024.0, Fextra_size / 1024.0,
                        sum > 0 ? (totalSize - sum) * 100.0 / sum : 0.0);
  }
}
