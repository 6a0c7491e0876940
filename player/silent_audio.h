// A sound output that hears nothing: where no sound device can be opened (a desktop without a
// sound server, a remote session), it takes sound from the callback at the pace a device
// would, so that a file still plays, its clock runs and the sound display moves.
#pragma once

#include <SDL2/SDL.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class TSilentAudioOutput {
public:
  // Starts calling ACallback with ASamples frames of AChannels 16-bit samples at AFreq per
  // second.
  TSilentAudioOutput(SDL_AudioCallback ACallback, void *AUserData, int AFreq, int AChannels,
                     int ASamples);
  // Returns once the callback has finished, as closing a device does.
  ~TSilentAudioOutput();
  TSilentAudioOutput(const TSilentAudioOutput &) = delete;
  TSilentAudioOutput &operator=(const TSilentAudioOutput &) = delete;

private:
  void Run();

  SDL_AudioCallback FCallback;
  void *FUserData;
  int FFreq;
  int FSamples;
  std::vector<Uint8> FBuffer;
  std::mutex FLock; // protects FStop
  std::condition_variable FWake;
  bool FStop = false;
  std::thread FThread; // last: started when the rest is set
};
