// The audio callback, the clocks and the audio correction.
#include "video_state.h"

#include "ff_error.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Negative sentinels, kept apart from the sizes of zero or more that AudioDecodeFrame returns.
enum : int { NoAudioData = -2, AudioDecodeError = -1 };

// The resampler is reused only when the frame's format, rate and layout all equal those recorded
// when it was built. A null resampler never matches.
bool SwrMatches(TVideoState *is, const AVFrame *AFrame) {
  return is->swr && AFrame->format == is->swr_in_format && AFrame->sample_rate == is->swr_in_rate &&
         av_channel_layout_compare(&AFrame->ch_layout, &is->swr_in_layout) == 0;
}

void StoreSamples(TVideoState *is, const uint8_t *AData, int ASize) {
  const int16_t *s = reinterpret_cast<const int16_t *>(AData);
  // n counts 16-bit samples, not bytes.
  int n = ASize / 2;
  std::lock_guard<std::mutex> lock(is->audio_lock);
  // Returns early while the display array is not allocated, before the audio stream opens.
  if (is->sample_array.empty())
    return;
  while (n > 0) {
    // Copies up to the array's end, then wraps to the start. For example, with the index 10 short
    // of the end and 30 samples, 10 go to the end and 20 go to the front, leaving the index at 20.
    const int len = std::min(n, SAMPLE_ARRAY_SIZE - is->sample_array_index);
    std::memcpy(&is->sample_array[size_t(is->sample_array_index)], s, size_t(len) * 2);
    s += len;
    n -= len;
    is->sample_array_index = (is->sample_array_index + len) % SAMPLE_ARRAY_SIZE;
  }
}

// Shortens or lengthens the buffer towards the master clock when sound is not the master.
int SynchronizeAudio(TVideoState *is, int ASize) {
  const bool audioMaster = is->av_sync_type == AV_SYNC_AUDIO_MASTER;
  if (audioMaster)
    return ASize;
  // A positive diff means the sound runs ahead of the master clock. The result is NaN while either
  // clock is unknown.
  const double diff = TPlayPipeline::GetAudioClock(is) - TPlayPipeline::GetMasterClock(is);
  if (std::isnan(diff) || std::fabs(diff) >= AV_NOSYNC_THRESHOLD) {
    // Too far apart to mend by stretching: start the average again.
    is->audio_diff_avg_count = 0;
    is->audio_diff_cum = 0;
    return ASize;
  }
  // An exponentially weighted sum. audio_diff_avg_coef is 0.01^(1 / AUDIO_DIFF_AVG_NB), so a
  // difference weighs 1% after AUDIO_DIFF_AVG_NB more steps.
  is->audio_diff_cum = diff + is->audio_diff_avg_coef * is->audio_diff_cum;
  // No correction is made until that many differences have been gathered.
  if (is->audio_diff_avg_count < AUDIO_DIFF_AVG_NB) {
    is->audio_diff_avg_count++;
    return ASize;
  }
  // Multiplying by (1 - coef) turns the weighted sum into a weighted average.
  const double avg = is->audio_diff_cum * (1.0 - is->audio_diff_avg_coef);
  if (std::fabs(avg) < is->audio_diff_threshold)
    return ASize;
  const int frameBytes = 2 * is->audio_channels;
  // Adds diff seconds' worth of whole sample frames. Example: stereo 44100 Hz with diff 0.01 gives
  // 441 x 4 = 1764 bytes more.
  int wanted = ASize + int(diff * is->audio_freq) * frameBytes;
  const int lo = ASize * (100 - SAMPLE_CORRECTION_PERCENT_MAX) / 100;
  const int hi = ASize * (100 + SAMPLE_CORRECTION_PERCENT_MAX) / 100;
  // Limits the change to SAMPLE_CORRECTION_PERCENT_MAX percent either way, then rounds down to
  // whole sample frames.
  wanted = std::clamp(wanted, lo, hi) / frameBytes * frameBytes;
  // Shortening needs no copying, because the callback simply plays fewer bytes. Lengthening needs
  // at least one whole frame to repeat.
  if (wanted > ASize && ASize >= frameBytes) {
    // Repeat the last sample to fill the longer buffer.
    if (int(is->audio_buf.size()) < wanted)
      is->audio_buf.resize(size_t(wanted));
    const uint8_t *last = is->audio_buf.data() + ASize - frameBytes;
    for (int at = ASize; at < wanted; at += frameBytes)
      std::memcpy(is->audio_buf.data() + at, last, size_t(frameBytes));
  }
  // When a buffer shorter than one frame clamps down to 0, its original size is kept.
  return wanted > 0 ? wanted : ASize;
}

// Decodes the next piece of sound into audio_buf. Returns its size, NoAudioData when nothing
// is queued, or AudioDecodeError.
int AudioDecodeFrame(TVideoState *is) {
  AVCodecContext *dec = is->audio_dec.get();
  AVFrame *frame = is->audio_frame.get();
  // Alternates between taking frames out of the decoder and feeding it packets. audio_need_packet
  // records that the decoder has nothing to give until it gets more input.
  for (;;) {
    if (!is->audio_need_packet) {
      const int ret = avcodec_receive_frame(dec, frame);
      if (ret >= 0) {
        AVChannelLayout outLayout;
        // The output layout is the default one for audio_channels, which is 1 or 2.
        av_channel_layout_default(&outLayout, is->audio_channels);
        if (!SwrMatches(is, frame)) {
          SwrContext *made = nullptr;
          int err = swr_alloc_set_opts2(&made, &outLayout, AV_SAMPLE_FMT_S16, is->audio_freq,
                                        &frame->ch_layout, AVSampleFormat(frame->format),
                                        frame->sample_rate, 0, nullptr);
          SwrContextPtr swr(made);
          if (err >= 0)
            err = swr_init(swr.get());
          // The resampler is cleared so the next frame tries to build one again.
          if (err < 0) {
            is->swr.reset();
            const char *from = av_get_sample_fmt_name(AVSampleFormat(frame->format));
            TPlayPipeline::AudioLog(is, llError,
                                    ::Format("Cannot convert %s sample format to %s sample format",
                                             from ? from : "unknown", "s16"));
            av_frame_unref(frame);
            return AudioDecodeError;
          }
          is->swr = std::move(swr);
          is->swr_in_format = frame->format;
          is->swr_in_rate = frame->sample_rate;
          av_channel_layout_uninit(&is->swr_in_layout);
          av_channel_layout_copy(&is->swr_in_layout, &frame->ch_layout);
        }
        // The most samples the resampler may yield: its delayed samples plus this frame's,
        // rescaled to the output rate with rounding up, plus a margin of 256. Example: 1024
        // samples at 48000 Hz into 44100 Hz with no delay gives 941 + 256 = 1197.
        const int outCount =
            int(av_rescale_rnd(swr_get_delay(is->swr.get(), frame->sample_rate) + frame->nb_samples,
                               is->audio_freq, frame->sample_rate, AV_ROUND_UP)) +
            256;
        const size_t need = size_t(outCount) * 2 * is->audio_channels;
        // Room for the correction to lengthen the buffer.
        if (is->audio_buf.size() < need * 11 / 10 + 16)
          is->audio_buf.resize(need * 11 / 10 + 16);
        uint8_t *out = is->audio_buf.data();
        const int n =
            swr_convert(is->swr.get(), &out, outCount,
                        const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        if (n < 0) {
          TPlayPipeline::AudioLog(is, llError, "av_audio_convert() failed");
          av_frame_unref(frame);
          return AudioDecodeError;
        }
        int size = n * 2 * is->audio_channels;
        // Converts pts to seconds through the stream's time base. A missing pts gives NaN.
        const double pts = frame->pts == AV_NOPTS_VALUE
                               ? NAN
                               : frame->pts * av_q2d(is->audio_st.load()->time_base);
        av_frame_unref(frame);
        {
          std::lock_guard<std::mutex> lock(is->audio_lock);
          // The clock is set to the frame's start and then advanced by its length, so audio_clock
          // marks the end of the data just decoded. Without a pts, the clock only advances if an
          // earlier pts made it valid.
          if (!std::isnan(pts))
            is->audio_clock = pts;
          if (!std::isnan(pts) || is->audio_clock_valid) {
            is->audio_clock += double(size) / is->audio_bytes_per_sec;
            is->audio_clock_valid = true;
          }
        }
        if (is->show_audio)
          StoreSamples(is, is->audio_buf.data(), size);
        size = SynchronizeAudio(is, size);
        // A zero-size result has nothing to play, so the next frame is decoded.
        if (size == 0)
          continue;
        return size;
      }
      // The decoder is fully drained after a Drain item, and the callback plays silence from here
      // on.
      if (ret == AVERROR_EOF) {
        is->audio_drained = true;
        return NoAudioData;
      }
      is->audio_need_packet = true;
    }
    TPacketItem item;
    // With no packet available, the callback fills the rest of its stream with silence.
    if (is->audioq.Get(item, false) <= 0)
      return NoAudioData;
    // This marker follows a seek. The decoder and resampler restart, and the clock stays unknown
    // until the next frame with a pts.
    if (item.Kind == TPacketKind::Flush) {
      avcodec_flush_buffers(dec);
      is->swr.reset();
      is->audio_drained = false;
      std::lock_guard<std::mutex> lock(is->audio_lock);
      is->audio_clock_valid = false;
      continue;
    }
    // A Drain item sends a null packet, which makes the decoder give out its held frames and then
    // AVERROR_EOF.
    const int ret =
        avcodec_send_packet(dec, item.Kind == TPacketKind::Drain ? nullptr : item.Packet.get());
    is->audio_need_packet = false;
    // EAGAIN and EOF are tolerated. The next pass receives frames again.
    if (ret < 0 && ret != AVERROR(EAGAIN) && ret != AVERROR_EOF) {
      TPlayPipeline::AudioLog(is, llInfo, "avcodec_decode_audio2() failed");
      return AudioDecodeError;
    }
  }
}

} // namespace

void TPlayPipeline::AudioLog(TVideoState *is, TLogLevel ALevel, const std::string &AText) {
  std::lock_guard<std::mutex> lock(is->audio_lock);
  // Keeps at most 100 pending lines. Later ones are dropped until FlushAudioLog empties the list.
  if (is->audio_log.size() < 100)
    is->audio_log.emplace_back(ALevel, AText);
}

void TPlayPipeline::FlushAudioLog(TVideoState *is) {
  std::vector<std::pair<TLogLevel, std::string>> lines;
  {
    std::lock_guard<std::mutex> lock(is->audio_lock);
    // Swaps the lines out under the lock, then logs them after releasing it, so the owner's Log
    // never runs while the callback's lock is held.
    lines.swap(is->audio_log);
  }
  for (const auto &[level, text] : lines)
    is->Owner->Log(level, text);
}

// Runs on SDL's audio thread. It never waits for the main thread: its log lines are handed to
// the play thread, since the device is closed by threads the main thread may be waiting for.
void SDLCALL TPlayPipeline::AudioCallback(void *AUserData, Uint8 *AStream, int ALen) {
  auto *is = static_cast<TVideoState *>(AUserData);
  TCustomPlayer *owner = is->Owner;
  // Taken on entry and stored at the end, where GetAudioClock measures from it.
  const double callbackTime = NowSeconds();
  // Zeroing first means paused, muted and starved parts all come out silent.
  std::memset(AStream, 0, size_t(ALen));
  if (is->paused)
    return;
  const bool mute = owner->Mute();
  const int volume = owner->AudioVolume();
  while (ALen > 0) {
    if (is->audio_buf_index >= is->audio_buf_size) {
      const int size = AudioDecodeFrame(is);
      if (size == NoAudioData) {
        is->audio_buf_size = is->audio_buf_index = 0;
        break; // the rest stays silent
      }
      if (size < 0) {
        // After a decode error, 1024 bytes of silence are played so the loop still makes progress.
        is->audio_buf.assign(1024, 0);
        is->audio_buf_size = 1024;
      } else {
        is->audio_buf_size = size;
      }
      is->audio_buf_index = 0;
    }
    const int len = std::min(ALen, is->audio_buf_size - is->audio_buf_index);
    // When muted, the stream stays zeroed but the buffer is still consumed, so the clocks keep
    // advancing.
    if (!mute)
      SDL_MixAudioFormat(AStream, is->audio_buf.data() + is->audio_buf_index, AUDIO_S16SYS,
                         Uint32(len), volume);
    ALen -= len;
    AStream += len;
    is->audio_buf_index += len;
  }
  std::lock_guard<std::mutex> lock(is->audio_lock);
  // Bytes decoded but not yet handed to the device.
  is->audio_write_buf_size = is->audio_buf_size - is->audio_buf_index;
  is->audio_callback_time = callbackTime;
}

double TPlayPipeline::GetAudioClock(TVideoState *is) {
  std::lock_guard<std::mutex> lock(is->audio_lock);
  if (!is->audio_clock_valid || is->audio_bytes_per_sec <= 0)
    return NAN;
  // audio_clock marks the end of the decoded data, so subtracting the bytes still unhanded gives
  // the time of the last byte handed to SDL. Example: clock 10.0 with 4410 bytes left at 176400
  // bytes per second gives 9.975.
  const double handed =
      is->audio_clock - double(is->audio_write_buf_size) / is->audio_bytes_per_sec;
  // The device plays what it was handed over one buffer's time after the callback.
  const double device = double(SDL_AUDIO_BUFFER_SIZE) / is->audio_freq;
  // Clamping keeps the clock from passing handed. When audio_callback_time is 0, as PerformSeek
  // sets it, elapsed becomes one full buffer and the clock reads exactly handed.
  const double elapsed = std::clamp(NowSeconds() - is->audio_callback_time, 0.0, device);
  return handed - device + elapsed;
}

double TPlayPipeline::GetVideoClock(TVideoState *is) {
  if (!is->video_clock_valid)
    return NAN;
  // While paused, the base is the pause's start, so the video clock stands still.
  const double base = is->paused ? is->pause_start.load() : NowSeconds();
  return is->video_current_pts_drift + base;
}

double TPlayPipeline::GetExternalClock(TVideoState *is) {
  // Runs with wall time from the last point set. This function does not account for pausing.
  return is->external_clock + (NowSeconds() - is->external_clock_time);
}

double TPlayPipeline::GetMasterClock(TVideoState *is) {
  switch (is->av_sync_type) {
  case AV_SYNC_VIDEO_MASTER:
    // Each choice falls back to the other clock when its own stream is absent.
    return is->video_st ? GetVideoClock(is) : GetAudioClock(is);
  case AV_SYNC_AUDIO_MASTER:
    return is->audio_st ? GetAudioClock(is) : GetVideoClock(is);
  default:
    return GetExternalClock(is);
  }
}
