/*
 * Turns SIGINT, SIGTERM and SIGHUP into reads on a signalfd, and gives other threads an eventfd
 * whose counter wakes the main loop. Both descriptors are non-blocking, so Received and Reset
 * return at once when nothing is pending.
 */
#include "signal_watch.h"

#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <pthread.h>
#include <system_error>

TSignalWatch::TSignalWatch() {
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGHUP);
  if (const int rc = pthread_sigmask(SIG_BLOCK, &watched, &FOldMask); rc != 0)
    throw std::system_error(rc, std::generic_category(), "pthread_sigmask");
  FFd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  if (FFd < 0) {
    const int error = errno;
    // The mask is restored before throwing, so a failed construction leaves the signals as they
    // were.
    pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    throw std::system_error(error, std::generic_category(), "signalfd");
  }
}

TSignalWatch::~TSignalWatch() {
  close(FFd);
  pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

int TSignalWatch::Received() {
  signalfd_siginfo info{};
  // Drains every queued signal until the read fails, keeping only the first signal number, so
  // later calls return that same value.
  while (read(FFd, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info)))
    if (FReceived == 0)
      FReceived = static_cast<int>(info.ssi_signo);
  return FReceived;
}

TWakeEvent::TWakeEvent() {
  FFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (FFd < 0)
    throw std::system_error(errno, std::generic_category(), "eventfd");
}

TWakeEvent::~TWakeEvent() {
  close(FFd);
}

void TWakeEvent::Set() {
  const uint64_t one = 1;
  // A full counter is still readable: the wake-up is not lost.
  [[maybe_unused]] const ssize_t n = write(FFd, &one, sizeof(one));
}

void TWakeEvent::Reset() {
  uint64_t count = 0;
  // Reading an eventfd returns its counter and sets it to zero, so several Sets before one Reset
  // make one wake-up.
  [[maybe_unused]] const ssize_t n = read(FFd, &count, sizeof(count));
}
