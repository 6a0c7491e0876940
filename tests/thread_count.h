// The threads and open files of this process, for tests that check that nothing is left behind.
#pragma once

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

inline int ThreadCount() {
  // The thread checker's runtime starts a helper thread of its own with the first thread a
  // process makes; one thread made and joined first keeps it out of every comparison. A joined
  // thread can still be listed for a moment, so the count waits until this one is gone.
  [[maybe_unused]] static const bool helperStarted = [] {
    pid_t tid = 0;
    std::thread([&tid] { tid = gettid(); }).join();
    const std::filesystem::path entry = "/proc/self/task/" + std::to_string(tid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::filesystem::exists(entry) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
  }();
  int n = 0;
  for ([[maybe_unused]] const auto &e : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The count once the threads joined just before have left the list: a joined thread can still be
// listed for a moment on a busy machine. Waits up to 2 s for the count to come down to
// AExpected, and gives the count then.
inline int SettledThreadCount(int AExpected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  int n = ThreadCount();
  while (n > AExpected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    n = ThreadCount();
  }
  return n;
}

// The descriptors this process holds open.
inline int OpenFileCount() {
  int n = 0;
  std::error_code ec;
  for ([[maybe_unused]] const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
    ++n;
  return n;
}
