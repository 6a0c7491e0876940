// The refresh timer, picture timing and display, the sound displays, and the position and end
// reports that follow each refresh.
#include "video_state.h"

#include "player_screen.h"

#include <QPainter>

#include <chrono>
#include <cmath>
#include <thread>

using namespace std::chrono_literals;

namespace {

// When the picture at APTS is due, on the wall clock; advances frame_timer.
double ComputeTargetTime(TVideoState *is, double APTS) {
  double delay = APTS - is->frame_last_pts;
  // A reset in VideoRefresh clears frame_last_pts_valid and sets frame_last_delay to 0, so the
  // first picture after an open or a seek gets delay 0 and is due at frame_timer, which is then
  // the refresh time.
  if (!is->frame_last_pts_valid || delay <= 0 || delay >= 10.0)
    delay = is->frame_last_delay; // a jump in the timestamps: keep the previous pace
  is->frame_last_delay = delay;
  is->frame_last_pts = APTS;
  is->frame_last_pts_valid = true;
  // Video is the master clock when chosen outright, or when the audio clock is chosen but there is
  // no audio stream to supply it; no correction is made then.
  const bool videoMaster = is->av_sync_type == AV_SYNC_VIDEO_MASTER ||
                           (is->av_sync_type == AV_SYNC_AUDIO_MASTER && !is->audio_st);
  if (!videoMaster) {
    // diff is positive when video runs ahead of the master clock and negative when it lags.
    const double diff = TPlayPipeline::GetVideoClock(is) - TPlayPipeline::GetMasterClock(is);
    // The threshold is never below one frame's delay, so a slow frame rate does not trigger
    // corrections on small differences.
    const double threshold = std::max(AV_SYNC_THRESHOLD, delay);
    // Beyond AV_NOSYNC_THRESHOLD the clocks are too far apart to correct by pacing, so the nominal
    // delay stands.
    if (std::fabs(diff) < AV_NOSYNC_THRESHOLD) {
      // With delay 0.04, video lagging by more than the threshold gets delay 0 and shows at once,
      // while video ahead by more gets 0.08 and waits a frame longer.
      if (diff <= -threshold)
        delay = 0;
      else if (diff >= threshold)
        delay = 2 * delay;
    }
  }
  // Targets build on the previous target, not on now, so a refresh that runs late does not push
  // every later picture back.
  is->frame_timer += delay;
  return is->frame_timer;
}

// The text of a subtitle: the event text of an ASS line, without its override codes.
QString SubtitleText(const AVSubtitleRect *ARect) {
  QString raw;
  if (ARect->ass) {
    const char *p = ARect->ass;
    // An ASS event line carries eight comma-separated fields before its text, and the text may
    // hold commas: "0,0,Default,,0,0,0,,Hello, world" yields "Hello, world". A line with fewer
    // than eight commas yields an empty text.
    for (int commas = 0; *p && commas < 8; p++)
      if (*p == ',')
        commas++;
    raw = QString::fromUtf8(p);
  } else if (ARect->text) {
    raw = QString::fromUtf8(ARect->text);
  }
  QString text;
  bool inCode = false;
  // Text between braces is dropped, "\N" and "\n" become line breaks, and "\h" becomes a space; a
  // '}' with no opening brace only ends a block that was never started.
  for (int i = 0; i < raw.size(); i++) {
    const QChar c = raw[i];
    if (c == '{') {
      inCode = true;
    } else if (c == '}') {
      inCode = false;
    } else if (!inCode) {
      if (c == '\\' && i + 1 < raw.size() && (raw[i + 1] == 'N' || raw[i + 1] == 'n')) {
        text += '\n';
        i++;
      } else if (c == '\\' && i + 1 < raw.size() && raw[i + 1] == 'h') {
        text += ' ';
        i++;
      } else {
        text += c;
      }
    }
  }
  // A line made only of override codes ends up empty here, and DrawSubtitle skips it.
  return text.trimmed();
}

void DrawSubtitle(QImage &AImage, const AVSubtitle &ASub, int AVideoWidth, int AVideoHeight) {
  // Without a reference size there is nothing to scale subtitle coordinates from.
  if (ASub.num_rects == 0 || AVideoWidth <= 0 || AVideoHeight <= 0)
    return;
  QPainter p(&AImage);
  // Subtitle rectangles are in the video's coordinates; with a 1920-wide video on a 960-wide
  // image, sx is 0.5 and a rectangle at x=100 is drawn at x=50.
  const double sx = double(AImage.width()) / AVideoWidth;
  const double sy = double(AImage.height()) / AVideoHeight;
  for (unsigned i = 0; i < ASub.num_rects; i++) {
    const AVSubtitleRect *r = ASub.rects[i];
    if (r->type == SUBTITLE_BITMAP && r->data[0] && r->data[1] && r->w > 0 && r->h > 0) {
      // The QImage wraps the subtitle's pixel indexes without copying them, so it is used only
      // while the subtitle is alive.
      QImage bitmap(r->data[0], r->w, r->h, r->linesize[0], QImage::Format_Indexed8);
      // The palette has nb_colors 32-bit entries taken from data[1], and at least one entry.
      QList<QRgb> palette(std::max(r->nb_colors, 1));
      std::memcpy(palette.data(), r->data[1], sizeof(QRgb) * size_t(palette.size()));
      bitmap.setColorTable(palette);
      p.drawImage(QRectF(r->x * sx, r->y * sy, r->w * sx, r->h * sy), bitmap);
    } else if (r->type == SUBTITLE_TEXT || r->type == SUBTITLE_ASS) {
      const QString text = SubtitleText(r);
      if (text.isEmpty())
        continue;
      QFont font = p.font();
      // Text is one sixteenth of the image height, and at least 10 pixels: 45 pixels on a 720-high
      // image.
      font.setPixelSize(std::max(10, AImage.height() / 16));
      p.setFont(font);
      // The box ends one twentieth of the height above the bottom edge, 36 pixels on a 720-high
      // image, so the text is lifted off the edge.
      const QRect box(0, 0, AImage.width(), AImage.height() - AImage.height() / 20);
      const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap;
      p.setPen(Qt::black);
      // A one-pixel black outline comes from drawing the text four times, shifted left, right, up
      // and down; the white text is drawn over it.
      for (const QPoint d : {QPoint(-1, 0), QPoint(1, 0), QPoint(0, -1), QPoint(0, 1)})
        p.drawText(box.translated(d), flags, text);
      p.setPen(Qt::white);
      p.drawText(box, flags, text);
    }
  }
}

// Frees subtitles that are over and returns the one due at AVideoPTS, if any (subpq_mutex held).
const TSubPicture *DueSubtitle(TVideoState *is, double AVideoPTS) {
  // Spent subtitles are freed from the head of the queue until one is still current or the queue
  // is empty.
  while (is->subpq_size > 0) {
    TSubPicture &sp = is->subpq[is->subpq_rindex];
    bool over = false;
    // A subtitle is over once the next one in the queue has started.
    if (is->subpq_size > 1) {
      const TSubPicture &next = is->subpq[(is->subpq_rindex + 1) % SUBPICTURE_QUEUE_SIZE];
      over = AVideoPTS > next.pts + next.sub.start_display_time / 1000.0;
    }
    // It is also over once its own end time has passed; an end time of 0 or UINT32_MAX means no
    // end, so such a subtitle stays until the next one starts.
    if (sp.sub.end_display_time > 0 && sp.sub.end_display_time != UINT32_MAX &&
        AVideoPTS > sp.pts + sp.sub.end_display_time / 1000.0)
      over = true;
    if (!over)
      break;
    avsubtitle_free(&sp.sub);
    sp = TSubPicture();
    is->subpq_rindex = (is->subpq_rindex + 1) % SUBPICTURE_QUEUE_SIZE;
    is->subpq_size--;
    // Wakes SubtitleThread, which may be waiting for a free slot.
    is->subpq_cond.notify_all();
  }
  if (is->subpq_size == 0)
    return nullptr;
  const TSubPicture &sp = is->subpq[is->subpq_rindex];
  // The head is only shown from its start on: a subtitle with pts 10 and start_display_time 500 is
  // shown from 10.5 seconds.
  return AVideoPTS >= sp.pts + sp.sub.start_display_time / 1000.0 ? &sp : nullptr;
}

void DrawAudio(TVideoState *is, TScreenSurface *ASurface, QSize ASize) {
  const int ch = is->audio_channels;
  if (ch <= 0)
    return;
  // show_audio 1 draws the waveform, and any other non-zero value draws the spectrum.
  const bool wave = is->show_audio == 1;
  int frames = wave ? ASize.width() : TAudioDisplay::SpectrumWindow(ASize, ch);
  // The read never covers more than half of the sample ring.
  frames = std::min(frames, SAMPLE_ARRAY_SIZE / ch / 2);
  std::vector<int16_t> samples(size_t(frames) * ch);
  {
    std::lock_guard<std::mutex> lock(is->audio_lock);
    if (is->sample_array.empty())
      return;
    // What plays now: behind the newest stored samples by what still waits to be played.
    const int delay = is->audio_write_buf_size / (2 * ch) + SDL_AUDIO_BUFFER_SIZE;
    // With 2 channels and 4096 bytes still to play, the delay is 1024 frames plus
    // SDL_AUDIO_BUFFER_SIZE; the read starts that far, plus the frames to draw, behind
    // sample_array_index.
    int at = is->sample_array_index - (delay + frames) * ch;
    // The double modulo turns a negative start into a valid ring index.
    at = ((at % SAMPLE_ARRAY_SIZE) + SAMPLE_ARRAY_SIZE) % SAMPLE_ARRAY_SIZE;
    for (size_t i = 0; i < samples.size(); i++)
      samples[i] = is->sample_array[size_t((at + int(i)) % SAMPLE_ARRAY_SIZE)];
  }
  QImage &image = is->display_image[is->display_index];
  // Draws alternate between the two display images, so each draw goes to the image that was not
  // presented last.
  is->display_index ^= 1;
  if (wave)
    is->audio_display.DrawWave(image, ASize, samples.data(), frames, ch);
  else
    is->audio_display.DrawSpectrum(image, ASize, samples.data(), ch);
  ASurface->Present(image, QRect(QPoint(0, 0), ASize));
  // VideoRefresh compares the surface size with this to spot a resize.
  is->displayed_size = ASize;
}

void ShowPicture(TVideoState *is, TVideoPicture &AVP, double ANow) {
  // last_shown now owns the frame; VideoDisplay redraws from it until the next picture is shown.
  is->last_shown = std::move(AVP.Frame);
  is->last_shown_pts = AVP.pts;
  is->last_shown_stale = false;
  is->video_current_pts = AVP.pts;
  // The drift keeps the picture's pts relative to the wall time at which it was shown, or to the
  // pause start while paused; StreamPause shifts it by the time spent paused.
  is->video_current_pts_drift = AVP.pts - (is->paused ? is->pause_start.load() : ANow);
  is->video_current_pos = AVP.pos;
  is->video_clock_valid = true;
  TPlayPipeline::VideoDisplay(is, false);
}

// Takes the first picture out of the queue (pictq_mutex held).
TVideoPicture PopPicture(TVideoState *is) {
  TVideoPicture vp = std::move(is->pictq[is->pictq_rindex]);
  // The slot is reset so that it holds no frame once it has been read.
  is->pictq[is->pictq_rindex] = TVideoPicture();
  is->pictq_rindex = (is->pictq_rindex + 1) % VIDEO_PICTURE_QUEUE_SIZE;
  is->pictq_size--;
  // Wakes QueuePicture, which may be waiting for room.
  is->pictq_cond.notify_all();
  return vp;
}

} // namespace

void TPlayPipeline::RefreshThread(TVideoState *is) {
  while (!is->abort_request) {
    // A Refresh is posted only while refresh_pending was false, so no more than one waits in the
    // play thread's queue at a time.
    if (!is->refresh_pending.exchange(true))
      is->Owner->PostPlayEvent(TCustomPlayer::TPlayThreadEventKind::Refresh);
    // The interval is read on every pass; VideoRefresh sets it after each refresh.
    std::this_thread::sleep_for(std::chrono::milliseconds(is->refresh_interval_ms.load()));
  }
}

void TPlayPipeline::StreamPause(TVideoState *is, bool APause) {
  // A second pause would otherwise overwrite pause_start and lose the time already paused.
  if (APause == is->paused)
    return;
  const double now = NowSeconds();
  if (APause) {
    is->pause_start = now;
    is->paused = true;
    return;
  }
  // Everything timed on the wall clock moves on by the time spent paused.
  const double paused = now - is->pause_start;
  // After 3 seconds paused, a frame_timer of 100 becomes 103, so the next picture keeps its place
  // relative to the one before.
  is->frame_timer += paused;
  {
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    // Targets already worked out for queued pictures move too; otherwise they would all look late
    // on resume and could be dropped.
    for (TVideoPicture &vp : is->pictq)
      if (vp.target_set)
        vp.target += paused;
  }
  // Moving the drift back keeps the video clock where it stood when the pause began.
  is->video_current_pts_drift = is->video_current_pts_drift - paused;
  is->paused = false;
}

void TPlayPipeline::VideoDisplay(TVideoState *is, bool) {
  TScreenSurface *surface = is->Owner->FSurface.get();
  if (surface == nullptr)
    return;
  const QSize size = surface->Size();
  if (size.isEmpty())
    return;
  // While the sound display is on, it takes the place of the picture.
  if (is->audio_st && is->show_audio) {
    DrawAudio(is, surface, size);
    return;
  }
  const AVFrame *f = is->last_shown.get();
  AVStream *st = is->video_st;
  if (f == nullptr || st == nullptr)
    return;
  // The video thread gave the picture the stream's aspect ratio, turned with it where it was
  // turned.
  const QRect r =
      DisplayRect(size, f->width, f->height, f->sample_aspect_ratio, is->Owner->AspectRatio());
  if (r.isEmpty())
    return;
  QImage &image = is->display_image[is->display_index];
  is->display_index ^= 1;
  // The picture is converted to RGB32 at the display rectangle's size; on failure nothing is
  // presented and the previous image stays.
  if (!is->display_converter.ToImage(f, image, r.size(), QImage::Format_RGB32,
                                     is->Owner->VerticalFlip()))
    return;
  if (is->subtitle_st) {
    std::lock_guard<std::mutex> lock(is->subpq_mutex);
    // Subtitles are timed by the pts of the picture on screen, not by the wall clock.
    if (const TSubPicture *sp = DueSubtitle(is, is->last_shown_pts)) {
      int w = f->width, h = f->height;
      // Subtitle coordinates refer to the subtitle decoder's size when it reports one, and to the
      // picture's size otherwise.
      if (is->subtitle_dec && is->subtitle_dec->width > 0 && is->subtitle_dec->height > 0) {
        w = is->subtitle_dec->width;
        h = is->subtitle_dec->height;
      }
      DrawSubtitle(image, sp->sub, w, h);
    }
  }
  // The screen's size is the player's screen size from now on; set before the picture shows, so
  // whoever sees the picture sees the size too.
  is->Owner->SetScreenWidth(size.width());
  is->Owner->SetScreenHeight(size.height());
  surface->Present(image, r);
  is->displayed_size = size;
}

void TPlayPipeline::VideoRefresh(TVideoState *is) {
  TCustomPlayer *owner = is->Owner;
  const double now = NowSeconds();
  bool displayed = false;
  // The video thread sets timing_reset after a flush; the frame timer restarts now, and the
  // picture from before the seek no longer counts as current.
  if (is->timing_reset.exchange(false)) {
    is->frame_timer = now;
    is->frame_last_pts_valid = false;
    is->frame_last_delay = 0;
    is->last_shown_stale = true;
  }
  if (is->video_st) {
    for (;;) {
      // The lock is taken anew on each pass, since a dropped picture loops back here for the next
      // one.
      std::unique_lock<std::mutex> lock(is->pictq_mutex);
      if (is->pictq_size == 0)
        break;
      TVideoPicture &vp = is->pictq[is->pictq_rindex];
      if (is->paused) {
        // Paused: only the first picture after an open or a seek, or a step, is shown.
        if (!is->show_first && !is->step)
          break;
        TVideoPicture shown = PopPicture(is);
        lock.unlock();
        is->show_first = false;
        is->step = false;
        // Pacing restarts from the shown picture, so the picture after a resume is timed from
        // here.
        is->frame_timer = now;
        is->frame_last_pts = shown.pts;
        is->frame_last_pts_valid = true;
        ShowPicture(is, shown, now);
        displayed = true;
        break;
      }
      // The target is worked out only once per picture, because ComputeTargetTime advances
      // frame_timer; a second call would add the delay twice.
      if (!vp.target_set) {
        vp.target = ComputeTargetTime(is, vp.pts);
        vp.target_set = true;
      }
      // Not due yet: the picture stays queued for a later refresh.
      if (now < vp.target)
        break;
      // nextTarget is when the following picture would be due: the pts gap to it when that gap
      // lies between 0 and 10 seconds, else the last delay. With a target of 5.00 and a gap of
      // 0.04 it is 5.04, so at 5.06 this picture is late.
      double nextTarget = vp.target + is->frame_last_delay;
      if (is->pictq_size > 1) {
        const TVideoPicture &next = is->pictq[(is->pictq_rindex + 1) % VIDEO_PICTURE_QUEUE_SIZE];
        const double d = next.pts - vp.pts;
        if (d > 0 && d < 10.0)
          nextTarget = vp.target + d;
      }
      // Each late picture raises skip_frames, which makes OutputPicture drop more pictures before
      // they are queued.
      if (is->Options.Tuning.framedrop && !is->IsDevice && now > nextTarget) {
        is->skip_frames *= 1.0 + FRAME_SKIP_FACTOR;
        // A late picture is dropped when another one waits behind it, or when it is more than half
        // a second late; otherwise it is shown late rather than leaving the screen unchanged.
        if (is->pictq_size > 1 || now > nextTarget + 0.5) {
          PopPicture(is); // late: dropped unseen
          continue;
        }
      }
      TVideoPicture shown = PopPicture(is);
      lock.unlock();
      is->show_first = false;
      ShowPicture(is, shown, now);
      displayed = true;
      break;
    }
  }
  TScreenSurface *surface = owner->FSurface.get();
  const bool audioShown = is->audio_st && is->show_audio;
  // No new picture this time, so only the sound display or a resize calls for a redraw.
  if (surface && !displayed) {
    if (audioShown)
      VideoDisplay(is, false); // the sound display moves on every refresh
    else if (is->last_shown && surface->Size() != is->displayed_size)
      VideoDisplay(is, true); // the screen changed size
  }
  // The refresh runs every 5 ms for video, and every rdftspeed ms, at least 1, while the sound
  // display is shown.
  is->refresh_interval_ms = audioShown ? std::max(1, is->Options.Tuning.rdftspeed) : 5;
  owner->PositionAndEnd(is);
  FlushAudioLog(is);
}

void TCustomPlayer::PositionAndEnd(TVideoState *is) {
  // No position or end is reported for IsImage2.
  if (is->IsImage2)
    return;
  // The video clock gives the position when there is a video stream, and the audio clock
  // otherwise.
  const double clock =
      is->video_st ? TPlayPipeline::GetVideoClock(is) : TPlayPipeline::GetAudioClock(is);
  if (!std::isnan(clock)) {
    // The clock in seconds is turned into AV_TIME_BASE units and made relative to the start: a
    // clock of 12.5 gives 12500000 less StartTime.
    int64_t t = int64_t(clock * AV_TIME_BASE) - (is->StartTime != -1 ? is->StartTime : 0);
    if (!is->video_st && is->AudioDuration >= 0 && t > is->AudioDuration)
      t = is->AudioDuration;
    t = std::max<int64_t>(t, 0);
    // FCurrentPTS keeps the value from before the duration clamp; the clamp only limits what is
    // reported.
    FCurrentPTS = t;
    if (is->Duration > 0 && t >= is->Duration)
      t = is->Duration;
    const int64_t last = FLastPTS;
    // A position is reported the first time, and after that only when it has moved by more than
    // 10000 units, which is 10 ms.
    if (last == NoPTS || std::llabs(t - last) > 10000) {
      FLastPTS = t;
      PutPosition(t);
    }
    const int64_t playTime = FPlayTime;
    // The play-time limit counts only when it is set and no seek is waiting.
    if (playTime != NoPTS && !is->seek_req) {
      const int64_t start = is->Options.Tuning.start_time;
      const int64_t limit = start != NoPTS ? start + playTime : playTime;
      // Being back under the limit re-arms the loop for the next pass.
      if (t < limit) {
        FLoopArmed = true;
      } else if (FLoopArmed) {
        // Once per pass: the clock may still stand past the limit until the seek shows.
        FLoopArmed = false;
        switch (FRepeatType.load()) {
        case rtStop:
          Stop(false);
          break;
        case rtLoop:
          // A loop goes back to the start_time option when it is set, and otherwise to 0 with
          // sfAny.
          if (start != NoPTS)
            Seek(start, TSeekFlags(), false);
          else
            Seek(int64_t(0), {sfAny}, false);
          break;
        case rtNone:
          break;
        }
      }
    }
  }
  // The end is reported once, and only after the demuxer reached the end and all was played: for
  // video an empty picture queue and a drained decoder, for audio alone a drained decoder and an
  // empty write buffer. QueuePicture clears EventEOF, so the end can be reported again after a
  // seek.
  if (!is->IsDevice && is->ReachEOF && !is->EventEOF) {
    bool played;
    if (is->video_st) {
      std::lock_guard<std::mutex> lock(is->pictq_mutex);
      played = is->pictq_size == 0 && is->video_drained;
    } else {
      std::lock_guard<std::mutex> lock(is->audio_lock);
      played = is->audio_drained && is->audio_write_buf_size == 0;
    }
    if (played) {
      is->EventEOF = true;
      ReportState(psEnd);
    }
  }
}
