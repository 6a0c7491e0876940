/*
 * Runs a preview player on several threads. Open starts a read thread and, once the file has
 * opened, a refresh thread inside a TVideoState. A play thread serves a queue of quit, refresh,
 * redisplay and task events, each under the data lock. An event thread takes position and state
 * notifications from a ring and delivers them to the owner's handlers, on the main thread when
 * asked. Public calls change the shared state under LockData and post pipeline work to the play
 * thread. Stop posts Quit, waits while serving the main thread, then retires the event thread.
 */
#include "ff_player.h"

#include "display_turn.h"
#include "ff_error.h"
#include "ffmpeg_loader.h"
#include "player_screen.h"
#include "sync_call.h"
#include "video_state.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

extern "C" {
#include <libavutil/time.h>
}

using namespace std::chrono_literals;

namespace {

const char *SDLAudioDriverName(TAudioDriver ADriver) {
  switch (ADriver) {
  case adDirectSound:
    return "pulseaudio";
  case adWaveOut:
    return "alsa";
  default:
    return nullptr; // SDL's own choice (and the SDL_AUDIODRIVER variable)
  }
}

// Takes the input lock. The main thread serves queued calls between short waits: the holder
// may be logging through it. It waits in the lock itself, so busy holders cannot starve it. The
// waits run to a system-clock time: that is the plain timed lock, which the thread checker
// follows (it does not see the steady-clock kind).
std::unique_lock<std::timed_mutex> LockInput(std::timed_mutex &AMutex) {
  std::unique_lock<std::timed_mutex> lock(AMutex, std::defer_lock);
  LockServing(lock, std::chrono::milliseconds::max(), 10ms);
  return lock;
}

} // namespace

double NowSeconds() {
  // av_gettime_relative counts microseconds on a monotonic clock where the platform has one; the
  // pipeline's clocks work in seconds.
  return av_gettime_relative() / 1000000.0;
}

TCustomPlayer::TCustomPlayer(void *AOwner)
    : TFFBaseComponent(AOwner), FPlayEvent(std::make_shared<TEventChannel>()),
      FAVProbe(std::make_unique<TAVProbe>(this)) {}

TCustomPlayer::~TCustomPlayer() {
  {
    // The handlers are cleared before Stop, so the notifications it raises while closing reach no
    // owner being destroyed; the file-open handler is left as it is.
    std::lock_guard<std::mutex> lock(FEventLock);
    FOnPosition = nullptr;
    FOnState = nullptr;
    FOnHook = nullptr;
  }
  Stop(true);
  JoinEventThreads();
}

bool TCustomPlayer::AVLibLoaded() const {
  return FFLoader().Loaded(PlayerLibraries);
}

bool TCustomPlayer::LoadAVLib(const std::string &APath) {
  FFLoader().SetLibraryPath(APath);
  if (FFLoader().Load(PlayerLibraries))
    return true;
  SetLastErrMsg(FFLoader().LastErrMsg());
  return false;
}

void TCustomPlayer::UnloadAVLib() {
  FFLoader().Unload(PlayerLibraries);
}

std::string TCustomPlayer::About() const {
  return "TFFPlayer: previews media files with sound, version " + Version();
}

void TCustomPlayer::SetFormat(const std::string &AValue) {
  if (!AVLibLoaded()) {
    SetLastErrMsg("libav or libsdl not loaded.");
    return;
  }
  // An empty name lets the library probe. Any other name must be a demuxer the library knows, else
  // this throws and the previous format stays.
  if (!AValue.empty() && av_find_input_format(AValue.c_str()) == nullptr)
    throw FFmpegException(::Format("Unknown input format: %s", AValue.c_str()));
  FFormat = AValue;
}

std::string TCustomPlayer::FileName() const {
  std::lock_guard<std::mutex> lock(FTextLock);
  return FFileName;
}

std::string TCustomPlayer::LastErrMsg() const {
  std::lock_guard<std::mutex> lock(FTextLock);
  return FLastErrMsg;
}

void TCustomPlayer::SetLastErrMsg(const std::string &AMsg) {
  std::lock_guard<std::mutex> lock(FTextLock);
  FLastErrMsg = AMsg;
}

void TCustomPlayer::Log(TLogLevel ALevel, const std::string &AMsg) const {
  GetLogger()->Log(this, ALevel, AMsg);
}

void TCustomPlayer::Error(const std::string &AMsg, bool AKeep) {
  // With AKeep false the message is only logged and LastErrMsg keeps its previous text.
  if (AKeep)
    SetLastErrMsg(AMsg);
  Log(llError, AMsg);
}

void TCustomPlayer::SetOnFileOpen(TFileOpenEvent AHandler) {
  std::lock_guard<std::mutex> lock(FEventLock);
  FOnFileOpen = std::move(AHandler);
}

void TCustomPlayer::SetOnPosition(TPositionEvent AHandler) {
  std::lock_guard<std::mutex> lock(FEventLock);
  FOnPosition = std::move(AHandler);
}

void TCustomPlayer::SetOnState(TPlayStateEvent AHandler) {
  std::lock_guard<std::mutex> lock(FEventLock);
  FOnState = std::move(AHandler);
}

TFileOpenEvent TCustomPlayer::FileOpenHandler() const {
  std::lock_guard<std::mutex> lock(FEventLock);
  return FOnFileOpen;
}

TPositionEvent TCustomPlayer::PositionHandler() const {
  std::lock_guard<std::mutex> lock(FEventLock);
  return FOnPosition;
}

TPlayStateEvent TCustomPlayer::StateHandler() const {
  std::lock_guard<std::mutex> lock(FEventLock);
  return FOnState;
}

void TCustomPlayer::SetOnHook(THookEvent AHandler) {
  std::lock_guard<std::mutex> lock(FEventLock);
  FOnHook = std::move(AHandler);
}

// The main thread serves queued calls while it waits: the holder may be logging through it.
std::unique_lock<std::recursive_mutex> TCustomPlayer::LockData() const {
  std::unique_lock<std::recursive_mutex> lock(FDataLock, std::defer_lock);
  LockServing(lock);
  return lock;
}

TPlayerProbe TCustomPlayer::AVProbe() {
  // The probe is handed out together with the input lock, taken as LockInput does.
  return TPlayerProbe(FAVProbe.get(), LockInput(FInputLock));
}

void TCustomPlayer::BindProbe(AVFormatContext *AContext) {
  std::lock_guard<std::timed_mutex> lock(FInputLock);
  try {
    FAVProbe->BindFileHandle(AContext);
  } catch (const std::exception &e) {
    // The file plays on; only its facts are missing.
    Error(e.what(), false);
  }
}

void TCustomPlayer::ReleaseProbe(AVFormatContext *AContext) {
  std::lock_guard<std::timed_mutex> lock(FInputLock);
  // Only the handle the probe still holds is released; a context it no longer holds is left alone.
  if (AContext == nullptr || FAVProbe->FileHandle() != AContext)
    return;
  try {
    FAVProbe->BindFileHandle(nullptr);
  } catch (const std::exception &) {
    FAVProbe->CloseFile(); // forgets the input all the same
  }
}

void TCustomPlayer::InitSDLAudio() {
  // A second call does nothing. A failed initialisation leaves the flag false, so the next Open
  // tries again.
  if (FSDLAudioInited)
    return;
  // A driver with no name mapped resets the hint, leaving the choice to SDL.
  if (const char *name = SDLAudioDriverName(FAudioDriver))
    SDL_SetHint(SDL_HINT_AUDIODRIVER, name);
  else
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
  // Audio brings up SDL's event part, which would otherwise swallow SIGINT and SIGTERM.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
    // The picture can still be previewed; sound streams will fail to open.
    Log(llError, ::Format("Could not initialize SDL audio: %s", SDL_GetError()));
    return;
  }
  FSDLAudioInited = true;
  const char *driver = SDL_GetCurrentAudioDriver();
  Log(llDebug, ::Format("using audio driver: %s\n", driver ? driver : "none"));
}

void TCustomPlayer::QuitSDLAudio() {
  if (!FSDLAudioInited)
    return;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  FSDLAudioInited = false;
}

bool TCustomPlayer::Open(const std::string &AFileName, TPlayerScreen *AScreen, bool APaused) {
  if (!AVLibLoaded()) {
    Error("libav or libsdl not loaded.");
    return false;
  }
  // Any file already open is stopped and waited for first, which also quits SDL audio before it
  // comes up again.
  Stop(true);
  // The flag stays set for later opens too.
  if (FDisableDisplay)
    FDisableVideo = true;
  InitSDLAudio();
  FScreen = AScreen;
  FSurface = AScreen ? AScreen->Surface() : nullptr;
  // A fresh channel for each open: the retired event thread keeps its own channel, so marking that
  // one closed does not touch the new one.
  FPlayEvent = std::make_shared<TEventChannel>();
  {
    std::lock_guard<std::mutex> lock(FPlayQueueLock);
    FPlayQueue.clear();
  }
  // A failed open takes back the screen, the surface and the audio it set up.
  if (!OpenStream(AFileName, APaused)) {
    FScreen = nullptr;
    FSurface.reset();
    QuitSDLAudio();
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(FTextLock);
    FFileName = AFileName;
  }
  FPlaying = true;
  TVideoState *is;
  {
    auto lock = LockData();
    is = FVideoState.get();
  }
  {
    // The read thread starts reading once the owner has had the file-open notification, so the
    // owner reads the prober while nothing moves the input.
    struct TDelivered {
      TEvent &Event;
      // The event is set when the block is left, by return or by an exception from DoFileOpen, so
      // the read thread is never left waiting.
      ~TDelivered() { Event.Set(); }
    } delivered{is->FileOpenDelivered};
    DoFileOpen(is);
  }
  // The event is reset before the play thread starts, so Stop waits for this run's stop and not
  // the last one's.
  FStopEvent.Reset();
  FEventThread = std::make_unique<TOwnedThread>();
  // The channel is captured by value, so it lives as long as this thread even when a later Open
  // replaces FPlayEvent.
  FEventThread->Start([this, channel = FPlayEvent] { EventThreadMain(channel); });
  FPlayThread.Start([this] { PlayThreadMain(); });
  return true;
}

bool TCustomPlayer::OpenStream(const std::string &AFileName, bool APaused) {
  auto state = std::make_unique<TVideoState>();
  TVideoState *is = state.get();
  is->Owner = this;
  // The player's settings are copied into the state's options when the file opens.
  TPipelineOptions &o = is->Options;
  o.Tuning = FTuning;
  o.DisableAudio = FDisableAudio;
  o.DisableDisplay = FDisableDisplay;
  o.DisableVideo = FDisableVideo;
  o.VideoFilters = FVideoFilters;
  o.Format = FFormat;
  o.FrameWidth = FFrameWidth;
  o.FrameHeight = FFrameHeight;
  o.ShowAudio = FShowAudio;
  o.OpenPaused = APaused;
  if (APaused) {
    is->paused = true;
    is->pause_start = NowSeconds();
    is->open_paused = 1;
  }
  is->show_first = true;
  is->step = false;
  is->filename = AFileName;
  is->av_sync_type = FTuning.av_sync_type;
  is->external_clock_time = NowSeconds();
  FLoopArmed = true;
  is->parse_tid.Start([is] { TPlayPipeline::ReadThread(is); });
  // Opened leaves 0 once the read thread has an outcome; 1 means success. The wait serves the main
  // thread, through which the read thread may log.
  WaitServing([is] { return is->Opened.load() != 0; });
  if (is->Opened == 1) {
    {
      auto lock = LockData();
      // The state is published under the data lock only on success, and the refresh thread starts
      // only after that.
      FVideoState = std::move(state);
      // A file without video but with a display shows the chosen audio display instead.
      if (is->video_st == nullptr && !o.DisableDisplay)
        is->show_audio = FShowAudio.load();
    }
    is->refresh_tid.Start([is] { TPlayPipeline::RefreshThread(is); });
    return true;
  }
  // On failure the state is freed only after Opened has left -1 and the read thread is joined.
  WaitServing([is] { return is->Opened.load() != -1; });
  is->parse_tid.Join();
  state.reset();
  ResetFileState();
  ResetFileSettings();
  return false;
}

void TCustomPlayer::DoFileOpen(TVideoState *is) {
  {
    auto lock = LockData();
    // The picture converter is reset for the new file's pictures.
    FRGBContext.Reset();
  }
  // Image sequences report a duration of 0; files without video report a size of -1 × -1.
  const int64_t duration = is->IsImage2 ? 0 : is->Duration;
  int w = -1, h = -1;
  if (AVStream *st = is->video_st) {
    w = st->codecpar->width;
    h = st->codecpar->height;
    // The size of the picture as it is shown: upright.
    if (DisplayTurnOf(st).SwapsSides())
      std::swap(w, h);
  }
  int sw = FScreenWidth, sh = FScreenHeight;
  if (FileOpenHandler()) {
    // Read again where the call runs: the owner may have detached while the call waited.
    auto call = [&] {
      if (const TFileOpenEvent handler = FileOpenHandler())
        handler(this, duration, w, h, sw, sh);
    };
    if (FTriggerEventInMainThread)
      SyncCall(call);
    else
      call();
  }
  // Whatever sw and sh hold after the handler is used; a zero side takes the surface's size.
  if ((sw == 0 || sh == 0) && FSurface) {
    const QSize s = FSurface->Size();
    sw = s.width();
    sh = s.height();
  }
  FScreenWidth = sw;
  FScreenHeight = sh;
}

void TCustomPlayer::ResetFileState() {
  FCurrentPTS = -1;
  FLastPTS = NoPTS;
  FSeeking = false;
  // Setting both events lets any Pause or WaitSeekEnd waiting on them return.
  FSeekEvent.Set();
  FPictEvent.Set();
  FPlaying = false;
}

void TCustomPlayer::ResetFileSettings() {
  // Per-file settings go back to their defaults, so the next Open starts afresh.
  FPlayTime = NoPTS;
  FTuning.start_time = NoPTS;
  FRepeatType = rtStop;
  FVerticalFlip = false;
  FTuning.seek_by_bytes = -1;
  FTuning.wanted_audio_stream = -1;
  FTuning.wanted_video_stream = -1;
  FTuning.wanted_subtitle_stream = -1;
}

void TCustomPlayer::CloseStream() {
  TVideoState *is = FVideoState.get();
  if (is == nullptr)
    return;
  // The abort flag and the queue aborts stop the pipeline threads. The notifications are made
  // under each queue's mutex, so a thread between its check and its wait cannot miss them.
  is->abort_request = true;
  is->audioq.Abort();
  is->videoq.Abort();
  is->subtitleq.Abort();
  {
    std::lock_guard<std::mutex> lock(is->pictq_mutex);
    is->pictq_cond.notify_all();
  }
  {
    std::lock_guard<std::mutex> lock(is->subpq_mutex);
    is->subpq_cond.notify_all();
  }
  is->parse_tid.Join(); // the read thread closes the streams and the input
  is->refresh_tid.Join();
  // The state is freed only after both threads that use it are joined.
  FVideoState.reset();
  FHookContext.Reset();
  FRGBContext.Reset();
  ResetFileState();
  if (FSurface)
    FSurface->Clear();
}

void TCustomPlayer::PostPlayEvent(TPlayThreadEventKind AKind, std::function<void()> ATask) {
  std::lock_guard<std::mutex> lock(FPlayQueueLock);
  FPlayQueue.push_back({AKind, std::move(ATask)});
  FPlayQueueCond.notify_one();
}

bool TCustomPlayer::RunOnPlayThread(const std::function<void()> &ATask) {
  // On the play thread itself the task runs at once; posting it and waiting would never finish.
  if (FPlayThread.IsCurrent()) {
    ATask();
    return true;
  }
  // With no play thread, or one that has ended, nothing can run the task: false.
  if (!FPlayThread.Joinable() || FPlayThread.Finished())
    return false;
  // done is shared, so the queued task can still set it after this caller has stopped waiting.
  auto done = std::make_shared<TEvent>();
  PostPlayEvent(TPlayThreadEventKind::Task, [ATask, done] {
    ATask();
    done->Set();
  });
  // The wait also ends when the play thread finishes, so a task queued behind a Quit cannot hold
  // the caller; it then returns false.
  WaitServing([&] { return done->IsSet() || FPlayThread.Finished(); });
  return done->IsSet();
}

void TCustomPlayer::PlayThreadMain() {
  ReportState(psPlay);
  {
    auto lock = LockData();
    // Without pictures nothing else reports that an open-paused file stands still.
    if (FVideoState && FVideoState->Options.OpenPaused && FVideoState->video_st == nullptr)
      ReportState(psPause);
  }
  try {
    for (bool quit = false; !quit;) {
      TPlayThreadEvent ev;
      {
        std::unique_lock<std::mutex> lock(FPlayQueueLock);
        FPlayQueueCond.wait(lock, [this] { return !FPlayQueue.empty(); });
        ev = std::move(FPlayQueue.front());
        FPlayQueue.pop_front();
      }
      // Each event runs under the data lock, so callers of LockData never see the pipeline in the
      // middle of one.
      std::lock_guard<std::recursive_mutex> lock(FDataLock);
      switch (ev.Kind) {
      case TPlayThreadEventKind::Quit:
        CloseStream();
        quit = true;
        break;
      case TPlayThreadEventKind::Refresh:
        if (TVideoState *is = FVideoState.get()) {
          TPlayPipeline::VideoRefresh(is);
          // The flag is cleared only when the state refreshed is still the current one.
          if (FVideoState.get() == is)
            is->refresh_pending = false;
        }
        break;
      case TPlayThreadEventKind::Redisplay:
        if (FVideoState)
          TPlayPipeline::VideoDisplay(FVideoState.get(), true);
        break;
      case TPlayThreadEventKind::Task:
        ev.Task();
        break;
      }
    }
  } catch (const std::exception &e) {
    // An exception ends the loop: the file is closed under the data lock and the thread goes on to
    // report its stop.
    Log(llFatal, std::string("PlayThread Exception: ") + e.what());
    std::lock_guard<std::recursive_mutex> lock(FDataLock);
    CloseStream();
  }
  SDL_TLSCleanup(); // streams switched here open and close sound devices
  ReportState(psStop);
  // The stop event is set last, after psStop is queued, so Stop's wait ends only once this thread
  // has nothing more to do.
  FStopEvent.Set();
}

void TCustomPlayer::ReportState(TPlayState AState) {
  FState = AState;
  bool hasHandler;
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    hasHandler = static_cast<bool>(FOnState);
  }
  // Without a state handler, only psStop is queued, as pekEnd, so that the event thread still
  // ends.
  if (hasHandler)
    FPlayEvent->Ring.Put(pekState, AState);
  else if (AState == psStop)
    FPlayEvent->Ring.Put(pekEnd, 0);
}

void TCustomPlayer::PutPosition(int64_t APTS) {
  bool hasHandler;
  {
    std::lock_guard<std::mutex> lock(FEventLock);
    hasHandler = static_cast<bool>(FOnPosition);
  }
  // Positions are queued only while a handler is set.
  if (hasHandler)
    FPlayEvent->Ring.Put(pekPosition, APTS);
}

void TCustomPlayer::Deliver(const std::function<void()> &ACall) {
  // FDeliveryDepth counts deliveries under way, so JoinEventThreads called from inside a handler
  // does not join the thread waiting on it. A handler's exception is logged and goes no further.
  auto guarded = [this, &ACall] {
    FDeliveryDepth++;
    try {
      ACall();
    } catch (const std::exception &e) {
      Log(llError, std::string("Error occurs in event handler: ") + e.what());
    }
    FDeliveryDepth--;
  };
  // The call goes to the main thread only when asked for and when this is not already the main
  // thread.
  if (FTriggerEventInMainThread && !IsMainThread())
    SyncCall(guarded);
  else
    guarded();
}

void TCustomPlayer::EventThreadMain(std::shared_ptr<TEventChannel> AChannel) {
  TPlayEvent &ring = AChannel->Ring;
  for (;;) {
    TPlayEventEntry e;
    // Entries already queued are taken before Closed is checked. An empty ring ends the thread
    // once the channel is closed, else waits up to 100 ms for the next put.
    if (!ring.Take(e)) {
      if (AChannel->Closed)
        return;
      ring.Event.WaitFor(100ms);
      continue;
    }
    // The handler is read where the call runs: a delivery waits for the main thread, and an
    // owner that detaches meanwhile (a window being destroyed) must not be called any more.
    if (e.Kind == pekPosition) {
      // The latest position is kept even when no handler takes it.
      FEventPTS = e.Value;
      if (PositionHandler())
        Deliver([this, &e] {
          if (const TPositionEvent handler = PositionHandler())
            handler(this, e.Value);
        });
    } else if (e.Kind == pekState) {
      FEventState = int(e.Value);
      if (StateHandler())
        Deliver([this, &e] {
          if (const TPlayStateEvent handler = StateHandler())
            handler(this, TPlayState(e.Value));
        });
      // psStop is the last state, so the thread ends once it has been delivered.
      if (e.Value == psStop)
        return;
    } else if (e.Kind == pekEnd) {
      return;
    }
  }
}

void TCustomPlayer::JoinEventThreads() {
  // Inside a delivery the event thread that made it waits for this very call to return.
  if (OnEventLoopThread() && FDeliveryDepth > 0)
    return;
  // A thread cannot join itself: the current one is skipped and stays retired for a later call.
  for (auto &t : FRetiredEventThreads)
    if (!t->IsCurrent())
      t->Join();
  // Only threads already joined leave the list.
  std::erase_if(FRetiredEventThreads, [](const auto &t) { return !t->Joinable(); });
}

void TCustomPlayer::Stop(bool AWaitForStop) {
  bool open;
  {
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    open = is != nullptr;
    if (is) {
      // A paused stream is resumed and any step ended before Quit is posted.
      if (is->paused)
        TPlayPipeline::StreamPause(is, false);
      is->step = false;
    }
  }
  if (open)
    PostPlayEvent(TPlayThreadEventKind::Quit);
  if (!AWaitForStop)
    return;
  const bool hadThread = FPlayThread.Joinable();
  if (hadThread && !FPlayThread.IsCurrent()) {
    int taken = 0;
    // Each round waits 100 ms for the stop event. A round counts only when the data lock is had
    // within 100 ms and a file is still open. Below 10 counted rounds Quit is posted again; from
    // the 10th round while the read thread is Reading, or the 20th in any case, the file is closed
    // from this thread.
    while (!WaitServing(FStopEvent, 100ms)) {
      // The play thread has not answered: once its lock can be had often enough, close the
      // file from here.
      std::unique_lock<std::recursive_mutex> lock(FDataLock, std::defer_lock);
      if (!LockServing(lock, 100ms, 1ms) || FVideoState == nullptr)
        continue;
      taken++;
      if (taken >= 20 || (taken >= 10 && FVideoState->Reading)) {
        Log(llWarning, "the play thread does not answer; closing the file directly");
        CloseStream();
      } else {
        PostPlayEvent(TPlayThreadEventKind::Quit);
      }
    }
    FPlayThread.Join();
  }
  // The old channel is marked closed, so its event thread ends once it has drained the ring.
  FPlayEvent->Closed = true;
  FPlayEvent->Ring.Event.Set(); // wakes the event thread to see that nothing more will come
  if (FEventThread) {
    // The thread is retired rather than joined directly, so a Stop called from inside a delivery
    // does not wait on itself.
    FRetiredEventThreads.push_back(std::move(FEventThread));
    JoinEventThreads();
  }
  // Settings are reset only when a file or play thread existed, so settings made before the first
  // Open are kept.
  if (open || hadThread)
    ResetFileSettings();
  QuitSDLAudio();
}

bool TCustomPlayer::Paused() const {
  auto lock = LockData();
  return FVideoState == nullptr || FVideoState->paused;
}

void TCustomPlayer::Pause() {
  bool video;
  {
    auto lock = LockData();
    if (FVideoState == nullptr || FVideoState->paused)
      return;
    video = FVideoState->video_st != nullptr;
  }
  // Waits up to 250 ms each for a pending seek and for the next picture. A wait that times out
  // sets its event, so later waits do not hang on it.
  if (!WaitServing(FSeekEvent, 250ms))
    FSeekEvent.Set();
  if (video && !WaitServing(FPictEvent, 250ms))
    FPictEvent.Set();
  {
    // Checked again: the lock was released while waiting, and the file may have closed or been
    // paused meanwhile.
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    if (is == nullptr || is->paused)
      return;
    TPlayPipeline::StreamPause(is, true);
    is->step = false;
  }
  ReportState(psPause);
}

void TCustomPlayer::Resume() {
  {
    auto lock = LockData();
    if (FVideoState == nullptr || !FVideoState->paused)
      return;
  }
  // Only a pending seek is waited for here; no picture event is.
  if (!WaitServing(FSeekEvent, 250ms))
    FSeekEvent.Set();
  {
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    if (is == nullptr || !is->paused)
      return;
    TPlayPipeline::StreamPause(is, false);
    is->step = false;
  }
  ReportState(psResume);
}

void TCustomPlayer::TogglePause() {
  bool paused;
  {
    auto lock = LockData();
    if (FVideoState == nullptr)
      return;
    paused = FVideoState->paused;
  }
  // Pause and Resume check the state again under their own locks, so a change after this read is
  // harmless.
  if (paused)
    Resume();
  else
    Pause();
}

void TCustomPlayer::StepToNextFrame() {
  bool already;
  {
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    if (is == nullptr)
      return;
    // With video the stream stays paused and the refresh shows one picture; without video it is
    // resumed, so the step plays on.
    if (is->video_st) {
      // Stays paused; the refresh shows one more picture.
      if (!is->paused)
        TPlayPipeline::StreamPause(is, true);
    } else if (is->paused) {
      TPlayPipeline::StreamPause(is, false);
    }
    // psStep is reported only for the first request while a step is pending.
    already = is->step.exchange(true);
  }
  if (!already)
    ReportState(psStep);
}

void TCustomPlayer::ToggleAudioDisplay() {
  auto lock = LockData();
  TVideoState *is = FVideoState.get();
  if (is == nullptr)
    return;
  // Cycles through 0, 1 and 2.
  is->show_audio = (is->show_audio + 1) % 3;
  is->audio_display.Reset();
  if (FSurface)
    FSurface->Clear();
  if (is->video_st)
    PostPlayEvent(TPlayThreadEventKind::Redisplay);
}

void TCustomPlayer::SetAspectRatio(float AValue) {
  // Only a changed value posts a redisplay, and only while playing.
  if (FAspectRatio == AValue)
    return;
  FAspectRatio = AValue;
  if (FPlaying)
    PostPlayEvent(TPlayThreadEventKind::Redisplay);
}

void TCustomPlayer::SetShowAudio(TShowAudio AValue) {
  // Kept for later opens; applied now only to an open file with sound and a display.
  FShowAudio = AValue;
  auto lock = LockData();
  if (FVideoState && FVideoState->audio_st && !FVideoState->Options.DisableDisplay)
    FVideoState->show_audio = AValue;
}

void TCustomPlayer::StreamSeek(TVideoState *is, int64_t APos, int64_t ARel, int AFlags) {
  is->seek_pos = APos;
  is->seek_rel = ARel;
  is->seek_flags = AFlags;
  FSeeking = true;
  is->seek_paused = is->paused.load();
  // The event is reset before seek_req is set, so a WaitSeekEnd that follows waits for this seek.
  FSeekEvent.Reset();
  is->seek_req = true;
}

bool TCustomPlayer::Seek(int64_t APTS, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  bool video;
  {
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    // A seek still pending is not replaced: false.
    if (is == nullptr || is->seek_req)
      return false;
    int64_t pos = APTS;
    // Time seeks are clamped to the duration and shifted by the file's start time; byte seeks are
    // passed on as given. For example, APTS 5 000 000 with a start time of 1 400 000 seeks to 6
    // 400 000.
    if (!ASeekFlags.Contains(sfByte)) {
      if (is->Duration >= 0 && pos > is->Duration)
        pos = is->Duration;
      if (is->StartTime != -1)
        pos += is->StartTime;
    }
    StreamSeek(is, pos, APTS <= 0 ? 1 : 0, ASeekFlags.Bits());
    video = is->video_st != nullptr;
  }
  if (AWaitForSeekEnd)
    WaitSeekEnd(video);
  return true;
}

bool TCustomPlayer::Seek(double ADelta, TSeekFlags ASeekFlags, bool AWaitForSeekEnd) {
  bool video;
  {
    auto lock = LockData();
    TVideoState *is = FVideoState.get();
    if (is == nullptr || is->seek_req)
      return false;
    int64_t pos, rel;
    if (ASeekFlags.Contains(sfByte)) {
      pos = is->video_current_pos;
      // With no position known, the input's read position is taken under the input lock.
      if (pos < 0 && is->ic && is->ic->pb) {
        const auto input = LockInput(FInputLock);
        pos = avio_tell(is->ic->pb);
      }
      const int64_t bitRate = is->ic ? is->ic->bit_rate : 0;
      // The delta in seconds becomes bytes by the bit rate: 10 s at 800 000 bit/s moves 1 000 000
      // bytes. Without a bit rate the delta is multiplied by a fixed 180000.
      const double incr = bitRate > 0 ? ADelta * bitRate / 8.0 : ADelta * 180000.0;
      pos += int64_t(incr);
      rel = int64_t(incr);
    } else {
      // A clock that has not started yet (sound never played while paused) gives way.
      double clock = TPlayPipeline::GetMasterClock(is);
      if (std::isnan(clock))
        clock = TPlayPipeline::GetVideoClock(is);
      if (std::isnan(clock))
        clock = TPlayPipeline::GetAudioClock(is);
      if (std::isnan(clock))
        clock = 0;
      // For example, clock 12.5 s and delta -5 give pos 7 500 000 and rel -5 000 000.
      pos = int64_t((clock + ADelta) * AV_TIME_BASE);
      rel = int64_t(ADelta * AV_TIME_BASE);
    }
    StreamSeek(is, pos, rel, ASeekFlags.Bits());
    video = is->video_st != nullptr;
  }
  if (AWaitForSeekEnd)
    WaitSeekEnd(video);
  return true;
}

void TCustomPlayer::WaitSeekEnd(bool AHasVideo) {
  // Bounded, so a file that never gets there cannot hold the caller for ever.
  WaitServing([this] { return FSeekEvent.IsSet(); }, 10s);
  // Each wait lasts at most 10 s.
  if (AHasVideo)
    WaitServing([this] { return FPictEvent.IsSet(); }, 10s);
}

QImage TCustomPlayer::CurrentFrame() {
  int64_t pts;
  return CurrentFrame(pts);
}

QImage TCustomPlayer::CurrentFrame(int64_t &APTS) {
  APTS = -1;
  auto lock = LockData();
  TVideoState *is = FVideoState.get();
  if (is == nullptr || is->video_st == nullptr)
    return QImage();
  FramePtr queued;
  double pts = 0;
  {
    std::lock_guard<std::mutex> q(is->pictq_mutex);
    // The next queued picture is taken when the last shown one is stale or missing, or when the
    // first is still to be shown. It is cloned under the queue's mutex, so converting it does not
    // hold the queue.
    if (is->pictq_size > 0 && (is->last_shown_stale || !is->last_shown || is->show_first)) {
      const TVideoPicture &vp = is->pictq[is->pictq_rindex];
      queued.reset(av_frame_clone(vp.Frame.get()));
      pts = vp.pts;
    }
  }
  const AVFrame *frame = queued.get();
  if (frame == nullptr) {
    frame = is->last_shown.get();
    pts = is->last_shown_pts;
  }
  if (frame == nullptr)
    return QImage();
  QImage bitmap(frame->width, frame->height, QImage::Format_RGB888);
  bitmap.fill(Qt::black);
  // A failed conversion gives an empty image and leaves APTS at -1.
  if (!FRGBContext.ToImage(frame, bitmap, bitmap.size(), QImage::Format_RGB888, FVerticalFlip))
    return QImage();
  // Seconds become microseconds counted from the file's start: a pts of 12.0 with a start time of
  // 1 400 000 gives 10 600 000.
  APTS = int64_t(pts * AV_TIME_BASE) - (is->StartTime != -1 ? is->StartTime : 0);
  return bitmap;
}

int TCustomPlayer::AudioStreamIndex() const {
  auto lock = LockData();
  if (FVideoState == nullptr)
    return -1;
  // The stream indexes are also read under the stream lock, where the pipeline changes them.
  std::lock_guard<std::mutex> s(FVideoState->stream_lock);
  return FVideoState->audio_stream;
}

int TCustomPlayer::VideoStreamIndex() const {
  auto lock = LockData();
  if (FVideoState == nullptr)
    return -1;
  std::lock_guard<std::mutex> s(FVideoState->stream_lock);
  return FVideoState->video_stream;
}

int TCustomPlayer::SubtitleStreamIndex() const {
  auto lock = LockData();
  if (FVideoState == nullptr)
    return -1;
  std::lock_guard<std::mutex> s(FVideoState->stream_lock);
  return FVideoState->subtitle_stream;
}

bool TCustomPlayer::SetAudioStreamIndex(int AValue) {
  return SwitchStream(AVMEDIA_TYPE_AUDIO, AValue);
}

bool TCustomPlayer::SetVideoStreamIndex(int AValue) {
  return SwitchStream(AVMEDIA_TYPE_VIDEO, AValue);
}

bool TCustomPlayer::SetSubtitleStreamIndex(int AValue) {
  return SwitchStream(AVMEDIA_TYPE_SUBTITLE, AValue);
}

bool TCustomPlayer::SwitchStream(int AMediaType, int AValue) {
  TVideoState *is;
  int current;
  {
    auto lock = LockData();
    is = FVideoState.get();
    if (is == nullptr) {
      Error("the current stream is not valid.");
      return false;
    }
    {
      std::lock_guard<std::mutex> s(is->stream_lock);
      current = AMediaType == AVMEDIA_TYPE_AUDIO   ? is->audio_stream
                : AMediaType == AVMEDIA_TYPE_VIDEO ? is->video_stream
                                                   : is->subtitle_stream;
    }
    const bool subtitle = AMediaType == AVMEDIA_TYPE_SUBTITLE;
    // Subtitles switched off may be switched on again.
    if (current < 0 && !subtitle) {
      Error("the current stream is not valid.");
      return false;
    }
    const int count = int(is->ic->nb_streams);
    // -1 is accepted only for subtitles, where it switches them off.
    if ((AValue < 0 || AValue >= count) && !(subtitle && AValue == -1)) {
      Error("the stream index is not valid.");
      return false;
    }
    if (AValue >= 0) {
      const AVCodecParameters *par = is->ic->streams[AValue]->codecpar;
      if (AMediaType != AVMEDIA_TYPE_AUDIO && AMediaType != AVMEDIA_TYPE_VIDEO && !subtitle) {
        Error("the stream type is invalid.");
        return false;
      }
      if (par->codec_type != AMediaType) {
        Error("the stream type is not matched.");
        return false;
      }
      if (AMediaType == AVMEDIA_TYPE_AUDIO &&
          (par->sample_rate <= 0 || par->ch_layout.nb_channels <= 0)) {
        Error("the audio stream is not invalid.");
        return false;
      }
    }
    // Asking for the stream already in use does nothing and succeeds.
    if (AValue == current)
      return true;
  }
  bool opened = true;
  const bool ran = RunOnPlayThread([&] {
    // The data lock was released, so a file that changed meanwhile is left alone and the call
    // returns true.
    if (FVideoState.get() != is)
      return;
    if (current >= 0)
      TPlayPipeline::StreamComponentClose(is, current);
    if (AValue >= 0)
      opened = TPlayPipeline::StreamComponentOpen(is, AValue) >= 0;
  });
  // False when the play thread could not run the switch or the new stream failed to open; in the
  // latter case the old stream is already closed.
  return ran && opened;
}
