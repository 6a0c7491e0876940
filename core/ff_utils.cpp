/*
 * Small Linux helpers: time texts, the executable's folder, thread ids, the open-file limit, core
 * counts, output names, and the locking that tells a left-over ".part" file from one still being
 * written. Each helper stands alone; LockUnheldFile works on a name inside a folder descriptor,
 * and HiddenTempName builds a name to sit beside a given one.
 */
#include "ff_utils.h"

#include "ff_error.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sched.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>

extern "C" {
#include <libavutil/avutil.h>
}

std::string DurationText(int64_t ATime_us) {
  if (ATime_us == AV_NOPTS_VALUE)
    return "N/A";
  // Negative times only come from broken files; show their magnitude with a sign.
  const char *sign = ATime_us < 0 ? "-" : "";
  // The negation is done in unsigned arithmetic, so the most negative value does not overflow.
  uint64_t t = ATime_us < 0 ? 0 - static_cast<uint64_t>(ATime_us) : static_cast<uint64_t>(ATime_us);
  const uint64_t hours = t / 3600000000ULL;
  const uint64_t minutes = t / 60000000ULL % 60;
  const uint64_t seconds = t / 1000000ULL % 60;
  // Example: 3723456789 gives 1 h, 62 % 60 = 2 min, 3723 % 60 = 3 s and 456789 * 1000 / 1000000 =
  // 456 ms, so "01:02:03.456"; milliseconds are truncated, not rounded.
  const uint64_t ms = t % 1000000ULL * 1000 / 1000000ULL;
  return Format("%s%.2llu:%.2llu:%.2llu.%.3llu", sign, static_cast<unsigned long long>(hours),
                static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(seconds),
                static_cast<unsigned long long>(ms));
}

std::string ApplicationFolder() {
  char buf[PATH_MAX];
  // readlink does not terminate the text, so its returned length is used; a failure gives "./".
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  if (n <= 0)
    return "./";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

uint32_t CurrentThreadID() {
  return static_cast<uint32_t>(syscall(SYS_gettid));
}

void RaiseOpenFileLimit() {
  rlimit files{};
  // Failures of either call are ignored, leaving the limit as it was.
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

void QuietEncoderLibraries() {
  // The last argument 0 keeps a value the user already set.
  setenv("SVT_LOG", "1", 0);
}

int SystemCoreCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity count is preferred; the online processor count, and then 1, are used only when it
  // is unavailable.
  if (sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
    return CPU_COUNT(&set);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::string PartFileName(const std::string &AOutputFile) {
  return AOutputFile + ".part";
}

std::string NumberedFileName(const std::string &APath, int AN) {
  const size_t slash = APath.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = APath.rfind('.');
  // Example: "a/.hidden" with 2 gives "a/.hidden_2", and "a.b/c" gives "a.b/c_2", since neither
  // dot lies in the last element after its first character.
  if (dot == std::string::npos || dot <= nameStart)
    dot = APath.size();
  return APath.substr(0, dot) + "_" + std::to_string(AN) + APath.substr(dot);
}

int LockUnheldFile(int ADirFd, const char *AName, int AAccess) {
  // Not waiting on a pipe, not following a link.
  const int fd = ::openat(ADirFd, AName, AAccess | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0)
    return -errno;
  const auto refuse = [fd](int AError) {
    ::close(fd);
    return -AError;
  };
  struct stat mine {};
  if (::fstat(fd, &mine) != 0)
    return refuse(errno);
  if (!S_ISREG(mine.st_mode))
    return refuse(EINVAL);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return refuse(errno == EWOULDBLOCK ? EBUSY : errno);
  // Locked; but its writer may have renamed it (finished) or removed it in the meantime.
  struct stat named {};
  // The name is looked up again and compared by device and inode with the open file.
  if (::fstatat(ADirFd, AName, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != mine.st_dev ||
      named.st_ino != mine.st_ino)
    return refuse(ESTALE);
  return fd;
}

std::string HiddenTempName(const std::string &AName) {
  static std::atomic<unsigned> counter{0};
  unsigned random = 0;
  // When getrandom cannot give every byte at once, bits of a stack address are used instead.
  // Example: "out.mp4" becomes ".out.mp4.<pid>-<count>-<8 hex digits>.tmp".
  if (getrandom(&random, sizeof(random), GRND_NONBLOCK) != sizeof(random))
    random = static_cast<unsigned>(reinterpret_cast<uintptr_t>(&random));
  char tail[64];
  std::snprintf(tail, sizeof(tail), ".%d-%u-%08x.tmp", static_cast<int>(::getpid()),
                counter.fetch_add(1), random);
  return "." + AName + tail;
}
