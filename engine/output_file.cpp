/*
 * Creates an output file inside a chosen folder without leaving it, writes it under a ".part"
 * name, and gives it its final name only when done. EnterFolders walks the folder chain one step
 * at a time from a held directory descriptor, which ends up in FDir. Create then makes or takes
 * over a locked ".part" file there, falling back to numbered names when the planned one is busy.
 * StillThere checks by device and inode that the current name still refers to FFd, and Settle
 * renames the ".part" to the final name, replacing an existing file only when allowed and not
 * protected. MakeReplacement and CommitReplacement swap a freshly written file in under the
 * ".part" name, and every name operation after Create goes through FDir until Close.
 */
#include "output_file.h"

#include "ff_error.h"
#include "ff_utils.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// AVERROR negates the errno, so system errors are formatted the same way as library errors.
std::string ErrorOf(const std::string &APath, int AErrno) {
  return FormatLibraryError(APath, AVERROR(AErrno));
}

// The path a descriptor stands for, "" when the system does not tell.
std::string PathOfFd(int AFd) {
  // readlink does not terminate its result. A result that fills the buffer may be cut off, so it
  // is treated as unknown, the same as a failure such as /proc being absent.
  char buf[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(AFd);
  const ssize_t n = ::readlink(link.c_str(), buf, sizeof(buf));
  return n > 0 && static_cast<size_t>(n) < sizeof(buf) ? std::string(buf, static_cast<size_t>(n))
                                                       : std::string();
}

bool Inside(const std::string &AReal, const std::string &ARoot) {
  // The match is on whole components: /a/bc is not inside /a/b, because the character after the
  // root must be '/'.
  if (ARoot == "/")
    return true;
  return AReal == ARoot ||
         (AReal.size() > ARoot.size() && AReal.compare(0, ARoot.size(), ARoot) == 0 &&
          AReal[ARoot.size()] == '/');
}

std::vector<std::string> PathElements(const std::string &APath) {
  std::vector<std::string> parts;
  size_t pos = 0;
  // Using <= lets a final component without a trailing slash be read. Empty parts and "." are
  // dropped while ".." is kept for the walker, e.g. "a//./b/" gives a, b.
  while (pos <= APath.size()) {
    const size_t slash = APath.find('/', pos);
    const std::string part =
        APath.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
    if (!part.empty() && part != ".")
      parts.push_back(part);
    if (slash == std::string::npos)
      break;
    pos = slash + 1;
  }
  return parts;
}

} // namespace

TOutputFile::~TOutputFile() {
  // Close discards an uncommitted replacement and closes the descriptors; a ".part" file already
  // on disk keeps its name.
  Close();
}

std::string TOutputFile::PartPath() const {
  return PartFileName(FPrefix + FName);
}

std::string TOutputFile::FinalPath() const {
  return FPrefix + FName;
}

void TOutputFile::Close() {
  // The replacement goes first, while FDir is still open, because DropReplacement removes its
  // hidden name through FDir.
  DropReplacement();
  if (FFd >= 0)
    ::close(FFd);
  if (FDir >= 0)
    ::close(FDir);
  FFd = FDir = -1;
}

std::string TOutputFile::EnterFolders(const TRequest &ARequest) {
  const std::string &path = ARequest.Path;
  const size_t slash = path.rfind('/');
  // FPrefix keeps its trailing slash, so FPrefix + FName rebuilds the path; e.g. "out/a/f.mkv"
  // gives "out/a/" and "f.mkv".
  FPrefix = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  FName = path.substr(FPrefix.size());
  // A path ending in '/' or naming "." or ".." has no file name to create.
  if (FName.empty() || FName == "." || FName == "..")
    return ErrorOf(path, EISDIR);

  // The folders between the root and the file; without a root, the file's own folder is it.
  std::string root = ARequest.Root;
  // Trailing slashes are trimmed except for a lone "/"; e.g. "out//" becomes "out", with
  // rootPrefix "out/".
  while (root.size() > 1 && root.back() == '/')
    root.pop_back();
  const std::string rootPrefix = root == "/" ? root : root + "/";
  std::string below;
  // With root "." and a relative path, every folder of the path is walked from the current folder.
  if (root == "." && !path.empty() && path[0] != '/') {
    below = FPrefix;
  } else if (!root.empty() && FPrefix.compare(0, rootPrefix.size(), rootPrefix) == 0) {
    // Only the part below the root is walked; e.g. root "out" and prefix "out/a/b/" give "a/b/".
    below = FPrefix.substr(rootPrefix.size());
  } else {
    // A path outside the given root also ends up here, so that root is not used and nothing is
    // walked.
    root = FPrefix.empty() ? std::string(".") : FPrefix;
  }
  if (root.empty())
    root = ".";

  if (ARequest.MakeFolders) {
    // The output folder itself is the user's choice: made as given, links and all.
    std::error_code ec;
    // Errors are ignored because the open just below reports a root that is still missing.
    std::filesystem::create_directories(root, ec);
  }
  int dir = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0)
    return ErrorOf(path, errno);
  // The root's real path, used to judge where followed links and ".." land; empty when the system
  // does not tell.
  const std::string rootReal = PathOfFd(dir);
  // walked is only used in messages and mirrors the path as it was given.
  std::string walked = root == "." ? std::string() : (root == "/" ? root : root + "/");
  for (const std::string &part : PathElements(below)) {
    walked += part;
    // With O_NOFOLLOW a link fails with ELOOP or ENOTDIR instead of being entered, so links are
    // examined below.
    int next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && ARequest.MakeFolders) {
      // EEXIST is tolerated because another process may make the same folder between the open and
      // the mkdirat.
      if (::mkdirat(dir, part.c_str(), 0777) != 0 && errno != EEXIST) {
        const int error = errno;
        ::close(dir);
        return ErrorOf(path, error);
      }
      next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    bool followed = false;
    if (next < 0 && (errno == ELOOP || errno == ENOTDIR)) {
      // A symbolic link: followed only where it stays inside, which only the system's own
      // name for the folder reached can tell.
      struct stat st {};
      if (::fstatat(dir, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        // Without the root's real path, nothing can be checked, so any link is refused.
        if (rootReal.empty()) {
          ::close(dir);
          return walked + ": the output folder holds a link to outside it";
        }
        // This open follows the link; where it leads is checked once it has been entered.
        next = ::openat(dir, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        followed = true;
        if (next < 0 && errno == ENOENT) {
          // A link to nothing: never made, wherever it points.
          ::close(dir);
          return ErrorOf(walked, ENOENT);
        }
      } else {
        // Not a link: something other than a folder is in the way, and it is reported as not a
        // directory.
        errno = ENOTDIR;
      }
    }
    if (next < 0) {
      const int error = errno;
      ::close(dir);
      return ErrorOf(path, error);
    }
    ::close(dir);
    dir = next;
    // The check runs after moving into the new folder: a followed link or ".." must still lie
    // inside the root, judged by the system's path for the descriptor.
    if ((followed || part == "..") && !rootReal.empty() && !Inside(PathOfFd(dir), rootReal)) {
      ::close(dir);
      return walked + ": the output folder holds a link to outside it";
    }
    // Without the root's real path, ".." cannot be checked and is refused.
    if (part == ".." && rootReal.empty()) {
      ::close(dir);
      return walked + ": the output folder holds a link to outside it";
    }
    walked += "/";
  }
  // FDir now owns the last folder's descriptor, and every later name is resolved relative to it.
  FDir = dir;
  return std::string();
}

bool TOutputFile::Exists(const std::string &AName) const {
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW makes a dangling link count as an existing name too.
  return ::fstatat(FDir, AName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

int TOutputFile::CreateLocked(const std::string &APartName) {
  // An unnamed file, locked before it gets its name: nobody ever sees the ".part" unlocked.
  int fd = ::openat(FDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // Linking through /proc with AT_SYMLINK_FOLLOW gives the unnamed file a name; linkat fails
    // with EEXIST rather than replace a ".part" that is already there.
    if (::linkat(AT_FDCWD, self.c_str(), FDir, APartName.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return fd;
    const int error = errno;
    ::close(fd);
    // An existing ".part" is reported as -EEXIST so Create can try to take it over.
    if (error == EEXIST)
      return -EEXIST;
    // No /proc, or no links on this file system: the named way below.
  }
  // A file of a name nobody else uses, locked, then renamed to the ".part" name if still free.
  for (int attempt = 0;; ++attempt) {
    // A clash of temporary names is retried up to 100 times before EEXIST is returned; other open
    // errors return the negated errno at once.
    const std::string temp = HiddenTempName(APartName);
    fd = ::openat(FDir, temp.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST && attempt < 100)
        continue;
      return -errno;
    }
    ::flock(fd, LOCK_EX | LOCK_NB);
    // The rename never replaces, so an existing ".part" stays and its error comes back after the
    // temporary is removed.
    const int ret = RenameNoReplace(temp, APartName);
    if (ret == 0)
      return fd;
    ::unlinkat(FDir, temp.c_str(), 0);
    ::close(fd);
    return ret;
  }
}

int TOutputFile::TakeOver(const std::string &APartName, bool AKeep) {
  // A negative result is a negated errno, as the checks here read it.
  const int fd = LockUnheldFile(FDir, APartName.c_str(), O_RDWR);
  // A link or something else than a file under that name is never ours to take.
  if (fd == -ELOOP || fd == -EINVAL)
    return -EEXIST;
  if (fd < 0)
    return fd;
  // Without AKeep the leftover is emptied so it can be written again from the start; O_NONBLOCK is
  // then cleared so later I/O on the descriptor blocks as usual.
  if (!AKeep && ::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return -error;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int TOutputFile::RenameNoReplace(const std::string &AFrom, const std::string &ATo) {
  // RENAME_NOREPLACE fails with EEXIST when ATo exists. EINVAL, ENOSYS and EOPNOTSUPP mean it is
  // unsupported here, which leads to the fallbacks.
  if (::renameat2(FDir, AFrom.c_str(), FDir, ATo.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // Any other error is returned as it is. In the unsupported case, a hard link is tried next and
  // the source name is then removed.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
    return -errno;
  // File systems without it: a link never replaces either.
  if (::linkat(FDir, AFrom.c_str(), FDir, ATo.c_str(), 0) == 0) {
    ::unlinkat(FDir, AFrom.c_str(), 0);
    return 0;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
    return -errno;
  // Nor links: the best that is left is to look first.
  if (Exists(ATo))
    return -EEXIST;
  return ::renameat(FDir, AFrom.c_str(), FDir, ATo.c_str()) == 0 ? 0 : -errno;
}

std::string TOutputFile::Create(const TRequest &ARequest, std::vector<std::string> &ANotes) {
  // Create can be called again on the same object, because it starts from a closed state.
  Close();
  FSettled = false;
  FTookOver = false;
  FOverwrite = ARequest.Overwrite;
  if (std::string error = EnterFolders(ARequest); !error.empty())
    return error;
  FPlanned = FName;
  int fd = -EEXIST;
  // The planned name, unless a file is there that must not be replaced: new, or a leftover of
  // an earlier run of the same job.
  const bool taken = !FOverwrite && Exists(FPlanned);
  if (!taken) {
    // A leftover ".part" can vanish between CreateLocked seeing it and TakeOver opening it (ENOENT
    // or ESTALE); creation is then tried again, up to 8 times.
    for (int attempt = 0; attempt < 8; ++attempt) {
      fd = CreateLocked(PartFileName(FPlanned));
      if (fd != -EEXIST)
        break;
      fd = TakeOver(PartFileName(FPlanned), ARequest.KeepLeftover);
      if (fd >= 0) {
        // Only a kept leftover counts as taken over; an emptied one is reported in ANotes.
        FTookOver = ARequest.KeepLeftover;
        if (!FTookOver)
          ANotes.push_back(PartPath() + ": left by a run that ended early; written again");
        break;
      }
      // Any other TakeOver failure is treated as the name being busy, which moves on to numbered
      // names.
      if (fd != -ENOENT && fd != -ESTALE) {
        fd = -EEXIST;
        break;
      }
    }
  }
  if (fd == -EEXIST) {
    // Taken, or being written by another conversion: the next free name.
    for (int n = 1; fd == -EEXIST; ++n) {
      // Candidates are tried until one is free: an existing final name is skipped, and a ".part"
      // already present (EEXIST) moves on to the next n. Any other error ends the loop.
      const std::string candidate = NumberedFileName(FPlanned, n);
      if (Exists(candidate))
        continue;
      fd = CreateLocked(PartFileName(candidate));
      if (fd >= 0) {
        FName = candidate;
        ANotes.push_back(taken ? FPrefix + FPlanned + " is taken: the output is " + FinalPath()
                               : PartFileName(FPrefix + FPlanned) +
                                     " is being written by another conversion: the output is " +
                                     FinalPath());
      }
    }
  }
  // The error names the planned path rather than a numbered one.
  if (fd < 0) {
    const std::string error = ErrorOf(FPrefix + FPlanned, -fd);
    Close();
    return error;
  }
  FFd = fd;
  struct stat st {};
  // Device and inode identify the file for StillThere and Remove, whatever its name is later.
  if (::fstat(FFd, &st) == 0) {
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
  return std::string();
}

bool TOutputFile::StillThere() const {
  if (FFd < 0)
    return false;
  struct stat st {};
  // The name depends on whether Settle has run: the ".part" name before it, the final name after.
  const std::string name = FSettled ? FName : PartFileName(FName);
  return ::fstatat(FDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == FDev &&
         st.st_ino == FIno;
}

int64_t TOutputFile::Size() const {
  struct stat st {};
  // Returns -1 when the file is closed or fstat fails.
  return FFd >= 0 && ::fstat(FFd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

std::string TOutputFile::Sync() {
  // A sync error names whichever path the file has at that moment.
  if (FFd >= 0 && ::fsync(FFd) != 0)
    return ErrorOf(FSettled ? FinalPath() : PartPath(), errno);
  return std::string();
}

std::string TOutputFile::Settle(const std::vector<std::pair<dev_t, ino_t>> &AProtected,
                                std::vector<std::string> &ANotes) {
  // An empty result when the file is closed or already settled, so calling this again changes
  // nothing.
  if (FFd < 0 || FSettled)
    return std::string();
  // If the ".part" was removed or replaced by another file, the output is not given a name.
  if (!StillThere())
    return ErrorOf(FinalPath(), ENOENT);
  const std::string part = PartFileName(FName);
  // Only the planned name, with Overwrite set, may replace an existing file; a numbered name never
  // replaces.
  bool replace = FOverwrite && FName == FPlanned;
  if (replace) {
    struct stat st {};
    // An existing file at the final name that matches any protected device and inode pair is never
    // replaced; the rename without replacing is used instead.
    if (::fstatat(FDir, FName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
      for (const auto &[dev, ino] : AProtected)
        replace = replace && !(st.st_dev == dev && st.st_ino == ino);
  }
  int ret = replace ? (::renameat(FDir, part.c_str(), FDir, FName.c_str()) == 0 ? 0 : -errno)
                    : RenameNoReplace(part, FName);
  // ENOTEMPTY and EISDIR mean a folder holds the name.
  if (ret == -EEXIST || ret == -ENOTEMPTY || ret == -EISDIR) {
    // Another file took the name meanwhile: the next free one, leaving names that another
    // conversion is writing to that conversion.
    const std::string wanted = FinalPath();
    for (int n = 1; ret == -EEXIST || ret == -ENOTEMPTY || ret == -EISDIR; ++n) {
      const std::string candidate = NumberedFileName(FPlanned, n);
      // The current name is skipped, and so are names that have a ".part", which belong to another
      // conversion.
      if (candidate == FName || Exists(PartFileName(candidate)) || Exists(candidate))
        continue;
      ret = RenameNoReplace(part, candidate);
      if (ret == 0) {
        FName = candidate;
        ANotes.push_back(wanted + " was taken meanwhile: the output is " + FinalPath());
      }
    }
  }
  if (ret < 0)
    return ErrorOf(FinalPath(), -ret);
  FSettled = true;
  // The new name lasts through a power loss too.
  ::fsync(FDir);
  return std::string();
}

std::string TOutputFile::Empty() {
  // Only the size drops to 0, through FFd; the file keeps its current name.
  if (FFd >= 0 && ::ftruncate(FFd, 0) != 0)
    return ErrorOf(PartPath(), errno);
  return std::string();
}

int TOutputFile::MakeReplacement() {
  // Any earlier replacement is discarded first.
  DropReplacement();
  if (FFd < 0 || FDir < 0)
    return -EBADF;
  int fd = ::openat(FDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
  if (fd < 0) {
    // No unnamed files here: a hidden name, removed unless it is committed.
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      // The fallback when O_TMPFILE fails: a hidden name, remembered so that DropReplacement can
      // remove it.
      FReplacementName = HiddenTempName(PartFileName(FName));
      fd = ::openat(FDir, FReplacementName.c_str(),
                    O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno != EEXIST)
        break;
    }
    if (fd < 0) {
      FReplacementName.clear();
      return -errno;
    }
  }
  ::flock(fd, LOCK_EX | LOCK_NB);
  FReplacement = fd;
  // The caller gets a duplicate descriptor while FReplacement keeps its own, so the caller can
  // close its copy without affecting CommitReplacement.
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) {
    const int error = errno;
    DropReplacement();
    return -error;
  }
  return copy;
}

std::string TOutputFile::CommitReplacement() {
  if (FReplacement < 0)
    return std::string();
  const std::string part = PartFileName(FName);
  // The data is flushed before the swap, so the ".part" name only ever moves to fully written
  // content.
  if (::fsync(FReplacement) != 0) {
    const int error = errno;
    DropReplacement();
    return ErrorOf(PartPath(), error);
  }
  std::string name = FReplacementName;
  // An unnamed file first gets a hidden name through /proc, as in CreateLocked.
  if (name.empty()) {
    name = HiddenTempName(part);
    const std::string self = "/proc/self/fd/" + std::to_string(FReplacement);
    if (::linkat(AT_FDCWD, self.c_str(), FDir, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      const int error = errno;
      DropReplacement();
      return ErrorOf(PartPath(), error);
    }
  }
  // renameat replaces the old ".part" in one step, so the ".part" name always refers to one whole
  // file.
  if (::renameat(FDir, name.c_str(), FDir, part.c_str()) != 0) {
    const int error = errno;
    ::unlinkat(FDir, name.c_str(), 0);
    FReplacementName.clear();
    DropReplacement();
    return ErrorOf(PartPath(), error);
  }
  ::fsync(FDir);
  ::close(FFd);
  // The old file is closed and the replacement becomes FFd; its device and inode are stored so
  // StillThere keeps matching.
  FFd = std::exchange(FReplacement, -1);
  FReplacementName.clear();
  struct stat st {};
  if (::fstat(FFd, &st) == 0) {
    FDev = st.st_dev;
    FIno = st.st_ino;
  }
  return std::string();
}

void TOutputFile::DropReplacement() {
  // Only a hidden-named replacement has a name to remove; an unnamed one disappears when its
  // descriptor is closed.
  if (!FReplacementName.empty() && FDir >= 0)
    ::unlinkat(FDir, FReplacementName.c_str(), 0);
  FReplacementName.clear();
  if (FReplacement >= 0)
    ::close(FReplacement);
  FReplacement = -1;
}

bool TOutputFile::SetModified(const struct timespec &ATime) {
  // UTIME_OMIT leaves the access time alone, so only the modification time is set.
  const timespec times[2] = {{0, UTIME_OMIT}, ATime};
  return FFd >= 0 && ::futimens(FFd, times) == 0;
}

void TOutputFile::Remove() {
  // The name is removed only while it still refers to this file, so a file that took the name
  // meanwhile is left in place.
  if (StillThere())
    ::unlinkat(FDir, (FSettled ? FName : PartFileName(FName)).c_str(), 0);
}
