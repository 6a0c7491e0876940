#include "whole_file.h"

#include "ff_utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString ErrorText(int AError) {
  return QString::fromLocal8Bit(std::strerror(AError));
}

// Closes a descriptor it owns.
struct TFd {
  int Fd = -1;
  ~TFd() { Close(); }
  int Close() {
    const int result = Fd >= 0 ? ::close(Fd) : 0;
    Fd = -1;
    return result;
  }
};

// The file a link chain ends at; the name itself when it is no link. Empty for a loop.
QString FollowLinks(const QString &AFileName) {
  QString name = AFileName;
  for (int i = 0; i < 40; ++i) {
    const QFileInfo info(name);
    if (!info.isSymLink())
      return name;
    name = info.symLinkTarget();
  }
  return QString();
}

// A name for the new file beside ATarget that no other writer uses.
QByteArray TemporaryName(const QString &ATarget) {
  const QFileInfo info(ATarget);
  const std::string name = HiddenTempName(QFile::encodeName(info.fileName()).toStdString());
  return QFile::encodeName(info.dir().path()) + '/' + QByteArray::fromStdString(name);
}

bool WriteAll(int AFd, const QByteArray &AData, int &AError) {
  const char *p = AData.constData();
  qsizetype left = AData.size();
  while (left > 0) {
    const ssize_t n = ::write(AFd, p, static_cast<size_t>(left));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      AError = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    left -= n;
  }
  return true;
}

} // namespace

TWholeFileRead ReadWholeFile(const QString &AFileName, qint64 AMaxBytes) {
  TWholeFileRead result;
  const QByteArray name = QFile::encodeName(AFileName);
  TFd fd;
  // Non-blocking, so that a FIFO without a writer or a slow device answers at once.
  fd.Fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd.Fd < 0) {
    const int error = errno;
    result.Result = error == ENOENT || error == ENOTDIR ? TFileReadResult::frMissing
                                                        : TFileReadResult::frUnreadable;
    result.Error = ErrorText(error);
    return result;
  }
  struct stat st {};
  if (::fstat(fd.Fd, &st) != 0) {
    result.Result = TFileReadResult::frUnreadable;
    result.Error = ErrorText(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.Result = TFileReadResult::frNotRegular;
    result.Error = QStringLiteral("not a regular file");
    return result;
  }
  QByteArray data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      result.Result = TFileReadResult::frUnreadable;
      result.Error = ErrorText(errno);
      return result;
    }
    if (n == 0)
      break;
    if (data.size() + n > AMaxBytes) {
      result.Result = TFileReadResult::frTooLarge;
      result.Error = QStringLiteral("larger than %1 bytes").arg(AMaxBytes);
      return result;
    }
    data.append(buffer, n);
  }
  result.Result = TFileReadResult::frRead;
  result.Data = std::move(data);
  return result;
}

bool WriteWholeFile(const QString &AFileName, const QByteArray &AData, QString *AError) {
  const auto fail = [AError](const QString &AWhy) {
    if (AError)
      *AError = AWhy;
    return false;
  };
  // A link (settings kept in a folder of their own, say) stays a link.
  const QString target = FollowLinks(QFileInfo(AFileName).absoluteFilePath());
  if (target.isEmpty())
    return fail(ErrorText(ELOOP));
  const QFileInfo info(target);
  if (!QDir().mkpath(info.absolutePath()))
    return fail(QStringLiteral("cannot make its folder"));
  const QByteArray targetName = QFile::encodeName(info.absoluteFilePath());
  const QByteArray folderName = QFile::encodeName(info.absolutePath());
  struct stat old {};
  const bool hadOld = ::lstat(targetName.constData(), &old) == 0;
  if (hadOld && !S_ISREG(old.st_mode))
    return fail(QStringLiteral("not a regular file"));

  // An unnamed file first, so that a kill half-way leaves nothing behind; a named one where
  // the file system has no unnamed files.
  TFd fd;
  bool unnamed = true;
  QByteArray temporary;
  fd.Fd = ::open(folderName.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd.Fd < 0) {
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
      return fail(ErrorText(errno));
    unnamed = false;
    for (int attempt = 0; fd.Fd < 0 && attempt < 16; ++attempt) {
      temporary = TemporaryName(target);
      fd.Fd =
          ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd.Fd < 0 && errno != EEXIST)
        return fail(ErrorText(errno));
    }
    if (fd.Fd < 0)
      return fail(ErrorText(EEXIST));
  }
  const auto failWith = [&](int AError) {
    fd.Close();
    if (!temporary.isEmpty())
      ::unlink(temporary.constData());
    return fail(ErrorText(AError));
  };
  if (hadOld && ::fchmod(fd.Fd, old.st_mode & 07777) != 0)
    return failWith(errno);
  int error = 0;
  if (!WriteAll(fd.Fd, AData, error))
    return failWith(error);
  // A full disk or an I/O error may show only here.
  if (::fsync(fd.Fd) != 0)
    return failWith(errno);
  if (unnamed) {
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd.Fd);
    for (int attempt = 0; temporary.isEmpty() && attempt < 16; ++attempt) {
      const QByteArray name = TemporaryName(target);
      if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW) == 0)
        temporary = name;
      else if (errno != EEXIST)
        return failWith(errno);
    }
    if (temporary.isEmpty())
      return failWith(EEXIST);
  }
  if (fd.Close() != 0 && errno != EINTR)
    return failWith(errno);
  if (::rename(temporary.constData(), targetName.constData()) != 0)
    return failWith(errno);
  // The new name itself on disk; a file system that cannot sync a folder has nothing to lose.
  TFd folder;
  folder.Fd = ::open(folderName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.Fd >= 0)
    ::fsync(folder.Fd);
  return true;
}
