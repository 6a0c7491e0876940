#include "silent_audio.h"

#include <chrono>

TSilentAudioOutput::TSilentAudioOutput(SDL_AudioCallback ACallback, void *AUserData, int AFreq,
                                       int AChannels, int ASamples)
    : FCallback(ACallback), FUserData(AUserData), FFreq(AFreq), FSamples(ASamples),
      FBuffer(size_t(ASamples) * size_t(AChannels) * 2), FThread([this] { Run(); }) {}

TSilentAudioOutput::~TSilentAudioOutput() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FStop = true;
  }
  FWake.notify_all();
  FThread.join();
}

void TSilentAudioOutput::Run() {
  using clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<clock::duration>(
      std::chrono::duration<double>(double(FSamples) / FFreq));
  // Paced by the clock, not by the calls: a late wake does not slow the sound down.
  auto next = clock::now();
  std::unique_lock<std::mutex> lock(FLock);
  while (!FStop) {
    lock.unlock();
    FCallback(FUserData, FBuffer.data(), int(FBuffer.size()));
    lock.lock();
    next += period;
    // After a long stall (a suspended machine) the pace starts again from now.
    if (clock::now() - next > 10 * period)
      next = clock::now();
    FWake.wait_until(lock, next, [this] { return FStop; });
  }
}
