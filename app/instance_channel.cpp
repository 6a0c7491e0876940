/*
 * Implements the one-window channel: ChannelPaths picks a private runtime folder and names a
 * socket and a lock file after a hash of the settings folder's real path, and Claim repeatedly
 * tries to take the lock, becoming the listening owner when it gets it and otherwise sending the
 * prepared messages to the current owner until every one is acknowledged or time runs out. As
 * owner, the listening notifier drives AcceptPending, which registers each connection of the same
 * user as a TPeer keyed by its descriptor, with a read notifier and a deadline timer. ReadPeer
 * gathers the bytes, judges them with ReadHandOverMessage, answers, and either emits FilesReceived
 * or keeps the paths in FUnheard until connectNotify sees a receiver. Peers leave FPeers through
 * DropPeer.
 */
#include "instance_channel.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr char KMagic[] = "LCFILES1";
constexpr qsizetype KMagicSize = sizeof(KMagic) - 1;
// The header is the 8 magic bytes (sizeof counts the terminating 0, so one is taken off) followed
// by the 4 length bytes, 12 bytes in all.
constexpr qsizetype KHeaderSize = KMagicSize + 4;
// The single answer byte: SendToOwner counts a message as taken only when this byte comes back.
constexpr char KTaken = 'A';

QString ErrorText(int AError) {
  return QString::fromLocal8Bit(std::strerror(AError));
}

// A folder only this user can enter: it, not a link, owned by the user, no access for others.
bool PrivateFolder(const QByteArray &AFolder) {
  // lstat judges a symbolic link itself rather than what it points to, so a link never passes; the
  // 077 mask is every group and other permission bit.
  struct stat st {};
  return ::lstat(AFolder.constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
         st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// The runtime folder: $XDG_RUNTIME_DIR when it is the user's own, else one made under /tmp.
QString RuntimeFolder(QString &AError) {
  // The variable is used only when it is an absolute path and passes the private-folder test;
  // otherwise a per-user folder under /tmp is used.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && PrivateFolder(runtime))
    return QFile::decodeName(runtime);
  const QByteArray folder = "/tmp/lingchuan-converter-" + QByteArray::number(::geteuid());
  // EEXIST is accepted because the folder may remain from an earlier start; whether it may be used
  // is decided by the checks below.
  if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) {
    AError = QStringLiteral("%1: %2").arg(QFile::decodeName(folder), ErrorText(errno));
    return QString();
  }
  struct stat st {};
  // A folder that is already ours but too open is tightened to 0700; a link or a folder of another
  // user is left alone and then rejected by the next test.
  if (::lstat(folder.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 077) != 0)
    ::chmod(folder.constData(), 0700);
  if (!PrivateFolder(folder)) {
    AError =
        QStringLiteral("%1 is not a folder of this user's alone").arg(QFile::decodeName(folder));
    return QString();
  }
  return QFile::decodeName(folder);
}

// The zeroed address keeps sun_path terminated: at most one byte less than its size is copied, and
// ChannelPaths already refuses socket names that would not fit.
sockaddr_un SocketAddress(const QString &APath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray name = QFile::encodeName(APath);
  std::memcpy(address.sun_path, name.constData(),
              std::min<size_t>(static_cast<size_t>(name.size()), sizeof(address.sun_path) - 1));
  return address;
}

// Sleeps ADuration; a signal cuts it short, which only means one more try.
void Pause(std::chrono::milliseconds ADuration) {
  // The milliseconds are split into whole seconds and nanoseconds: 1500 ms gives 1 s and 500000000
  // ns.
  const timespec t{static_cast<time_t>(ADuration.count() / 1000),
                   static_cast<long>(ADuration.count() % 1000) * 1000000L};
  ::nanosleep(&t, nullptr);
}

// The send and receive timeouts keep SendToOwner from blocking longer than ATimeout on a silent
// owner; 5000 ms gives 5 s and 0 microseconds.
void SetTimeouts(int AFd, std::chrono::milliseconds ATimeout) {
  const timeval t{static_cast<time_t>(ATimeout.count() / 1000),
                  static_cast<suseconds_t>(ATimeout.count() % 1000) * 1000};
  ::setsockopt(AFd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
  ::setsockopt(AFd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
}

// The length is written most significant byte first: a payload of 300 bytes gets the length bytes
// 00 00 01 2C.
QByteArray Message(const QByteArray &APayload) {
  QByteArray message(KMagic, KMagicSize);
  const auto n = static_cast<quint32>(APayload.size());
  message.append(static_cast<char>(n >> 24));
  message.append(static_cast<char>(n >> 16));
  message.append(static_cast<char>(n >> 8));
  message.append(static_cast<char>(n));
  return message + APayload;
}

} // namespace

std::optional<TChannelPaths> ChannelPaths(const QString &ASettingsFolder, QString &AError) {
  const QString folder = RuntimeFolder(AError);
  if (folder.isEmpty())
    return std::nullopt;
  // The folder's real path, so that every way of naming it gives one channel.
  QDir().mkpath(ASettingsFolder);
  // canonicalFilePath is empty for a folder that does not exist, which is why the folder is made
  // first; the cleaned absolute path serves when it still fails.
  QString settings = QFileInfo(ASettingsFolder).canonicalFilePath();
  if (settings.isEmpty())
    settings = QDir::cleanPath(QFileInfo(ASettingsFolder).absoluteFilePath());
  // The first 16 hex digits (64 bits of the SHA-256) name the channel, so one settings folder
  // always maps to the same socket and lock names.
  const QByteArray hash =
      QCryptographicHash::hash(QFile::encodeName(settings), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  const QString base = folder + QStringLiteral("/lingchuan-converter-") + QString::fromLatin1(hash);
  TChannelPaths paths{base + QStringLiteral(".socket"), base + QStringLiteral(".lock")};
  // The socket name must leave room for the terminating 0 in sun_path, hence the refusal at equal
  // length as well.
  if (QFile::encodeName(paths.Socket).size() >=
      static_cast<qsizetype>(sizeof(sockaddr_un::sun_path))) {
    AError = QStringLiteral("%1: the name is too long for a socket").arg(paths.Socket);
    return std::nullopt;
  }
  return paths;
}

// Each path is sent as its bytes and a 0 byte; the current payload goes out as a message before a
// name that would push it past KMaxHandOverBytes, and the name starts the next one.
std::vector<QByteArray> HandOverMessages(const QStringList &APaths) {
  std::vector<QByteArray> messages;
  QByteArray payload;
  for (const QString &path : APaths) {
    const QByteArray name = QFile::encodeName(path) + '\0';
    // A single path longer than a message cannot name a file: PATH_MAX is far below.
    if (name.size() > KMaxHandOverBytes)
      continue;
    if (payload.size() + name.size() > KMaxHandOverBytes) {
      messages.push_back(Message(payload));
      payload.clear();
    }
    payload += name;
  }
  // This both flushes the last partial payload and, for an empty APaths, yields the single empty
  // message that only asks the owner to come to the front.
  if (!payload.isEmpty() || messages.empty())
    messages.push_back(Message(payload));
  return messages;
}

TMessageState ReadHandOverMessage(const QByteArray &ABytes, QStringList &APaths, QString &AWhy) {
  APaths.clear();
  const qsizetype magic = std::min(ABytes.size(), KMagicSize);
  // Only the bytes received so far are compared with the magic, so a foreign sender is refused
  // after its first bytes, before a whole header has arrived: "LCF" is incomplete, "XY" is bad.
  if (std::memcmp(ABytes.constData(), KMagic, static_cast<size_t>(magic)) != 0) {
    AWhy = QStringLiteral("not a list of files");
    return TMessageState::msBad;
  }
  if (ABytes.size() < KHeaderSize)
    return TMessageState::msIncomplete;
  const auto *size = reinterpret_cast<const unsigned char *>(ABytes.constData() + KMagicSize);
  // The first byte is widened to 64 bits before its shift so a length byte of 0x80 or more cannot
  // overflow an int.
  const qint64 length = (qint64{size[0]} << 24) | (size[1] << 16) | (size[2] << 8) | size[3];
  // The announced length is checked before waiting for the rest, so a sender claiming a huge
  // payload is dropped without its bytes being gathered.
  if (length > KMaxHandOverBytes) {
    AWhy = QStringLiteral("%1 bytes of paths, more than %2").arg(length).arg(KMaxHandOverBytes);
    return TMessageState::msBad;
  }
  if (ABytes.size() < KHeaderSize + length)
    return TMessageState::msIncomplete;
  // A connection carries exactly one message; any byte after it makes the whole message bad.
  if (ABytes.size() > KHeaderSize + length) {
    AWhy = QStringLiteral("more bytes than its length says");
    return TMessageState::msBad;
  }
  const QByteArray payload = ABytes.mid(KHeaderSize);
  if (!payload.isEmpty() && !payload.endsWith('\0')) {
    AWhy = QStringLiteral("a path without its end");
    return TMessageState::msBad;
  }
  QStringList paths;
  if (!payload.isEmpty())
    for (const QByteArray &name : payload.left(payload.size() - 1).split('\0')) {
      if (!name.startsWith('/')) {
        AWhy = QStringLiteral("a path that is no full path");
        return TMessageState::msBad;
      }
      paths << QFile::decodeName(name);
    }
  // APaths is filled only for a whole message; every other outcome leaves it cleared.
  APaths = paths;
  return TMessageState::msWhole;
}

// One connection being read.
struct TInstanceChannel::TPeer {
  int Fd = -1;
  QSocketNotifier *Notifier = nullptr;
  QTimer *Deadline = nullptr;
  // Bytes collects what earlier read notifications delivered, since a message may come in several
  // pieces.
  QByteArray Bytes;
};

TInstanceChannel::TInstanceChannel(const QString &ASettingsFolder, QObject *AParent)
    : QObject(AParent) {
  // With no paths, FProblem holds the reason and Claim answers icAlone.
  FPaths = ChannelPaths(ASettingsFolder, FProblem);
}

TInstanceChannel::~TInstanceChannel() {
  // DropPeer with an empty reason emits no Refused while the channel is being destroyed.
  while (!FPeers.empty())
    DropPeer(FPeers.begin()->first, QString());
  // Only an owner, which has a listening descriptor, removes the socket and lock files.
  if (FListenFd >= 0) {
    delete FListenNotifier;
    ::close(FListenFd);
    // Both before the lock goes: the next owner's files are never the ones removed. A start
    // that waits on the removed lock file finds it gone once it has the lock, and tries again.
    ::unlink(QFile::encodeName(FPaths->Socket).constData());
    ::unlink(QFile::encodeName(FPaths->Lock).constData());
  }
  if (FLockFd >= 0)
    ::close(FLockFd);
}

bool TInstanceChannel::TakeLock() {
  const QByteArray name = QFile::encodeName(FPaths->Lock);
  // O_NOFOLLOW refuses a lock file name that is a symbolic link.
  FLockFd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (FLockFd < 0) {
    FProblem = QStringLiteral("%1: %2").arg(FPaths->Lock, ErrorText(errno));
    return false;
  }
  // EWOULDBLOCK means another start holds the lock; that and EINTR leave FProblem empty so Claim
  // retries instead of giving up.
  if (::flock(FLockFd, LOCK_EX | LOCK_NB) == 0) {
    // The lock counts only while the file is still the one of that name.
    struct stat held {
    }, named{};
    // If the previous owner unlinked the lock file between open and flock, the lock would sit on a
    // file no one else opens; comparing device and inode detects that, and the next try opens the
    // new file.
    if (::fstat(FLockFd, &held) == 0 && ::stat(name.constData(), &named) == 0 &&
        held.st_dev == named.st_dev && held.st_ino == named.st_ino)
      return true;
  } else if (errno != EWOULDBLOCK && errno != EINTR) {
    FProblem = QStringLiteral("%1: %2").arg(FPaths->Lock, ErrorText(errno));
  }
  ::close(FLockFd);
  FLockFd = -1;
  return false;
}

TInstanceChannel::TClaim TInstanceChannel::Claim(const QStringList &APaths,
                                                 std::chrono::milliseconds ATimeout) {
  if (!FPaths)
    return TClaim::icAlone;
  const std::vector<QByteArray> messages = HandOverMessages(APaths);
  size_t sent = 0;
  const auto end = std::chrono::steady_clock::now() + ATimeout;
  for (;;) {
    // Getting the lock means no owner is alive; a failed Listen gives up the lock again and the
    // program runs on its own with FProblem set.
    if (TakeLock()) {
      if (Listen())
        return TClaim::icOwner;
      ::close(FLockFd);
      FLockFd = -1;
      return TClaim::icAlone;
    }
    // Only TakeLock's hard errors set FProblem here; a lock held by another start leaves it empty.
    if (!FProblem.isEmpty())
      return TClaim::icAlone;
    const auto now = std::chrono::steady_clock::now();
    if (now >= end)
      break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
    // sent persists across the loop's turns, so messages the owner already took are not sent
    // again; each connection waits at most the time left, capped at KHandOverPeerTimeout.
    while (sent < messages.size() &&
           SendToOwner(messages[sent], std::min(left, KHandOverPeerTimeout)))
      ++sent;
    if (sent == messages.size())
      return TClaim::icHandedOver;
    // A short pause before the next try, giving a closing owner time to end and free the lock.
    Pause(std::chrono::milliseconds(100));
  }
  // The timeout is shown in seconds: 5000 ms reads "5 s".
  FProblem = QStringLiteral("the window that uses these settings took no files in %1 s")
                 .arg(ATimeout.count() / 1000.0);
  return TClaim::icNoAnswer;
}

bool TInstanceChannel::SendToOwner(const QByteArray &AMessage,
                                   std::chrono::milliseconds ATimeout) const {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  SetTimeouts(fd, ATimeout);
  const sockaddr_un address = SocketAddress(FPaths->Socket);
  bool taken = false;
  if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
    qsizetype done = 0;
    while (done < AMessage.size()) {
      // MSG_NOSIGNAL turns an owner that closed the connection into an error instead of SIGPIPE;
      // partial sends are continued from done.
      const ssize_t n = ::send(fd, AMessage.constData() + done,
                               static_cast<size_t>(AMessage.size() - done), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        break;
      done += n;
    }
    char answer = 0;
    ssize_t n = -1;
    // The answer is awaited only after the whole message went out; an owner that closes unanswered
    // makes recv return 0, which counts as not taken.
    if (done == AMessage.size()) {
      do
        n = ::recv(fd, &answer, 1, 0);
      while (n < 0 && errno == EINTR);
    }
    taken = n == 1 && answer == KTaken;
  }
  ::close(fd);
  return taken;
}

bool TInstanceChannel::Listen() {
  const QByteArray name = QFile::encodeName(FPaths->Socket);
  // Whoever made it has ended: the lock is ours.
  ::unlink(name.constData());
  FListenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_un address = SocketAddress(FPaths->Socket);
  // The folder is the user's alone, so nobody reaches the socket before its mode is set.
  if (FListenFd < 0 ||
      ::bind(FListenFd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0 ||
      ::chmod(name.constData(), 0600) != 0 || ::listen(FListenFd, 16) != 0) {
    // errno still comes from the step that failed, because the following close and unlink run
    // after the text is built.
    FProblem = QStringLiteral("%1: %2").arg(FPaths->Socket, ErrorText(errno));
    if (FListenFd >= 0)
      ::close(FListenFd);
    FListenFd = -1;
    ::unlink(name.constData());
    return false;
  }
  // The notifier is a child of the channel; the destructor deletes it before closing the
  // descriptor it watches.
  FListenNotifier = new QSocketNotifier(FListenFd, QSocketNotifier::Read, this);
  connect(FListenNotifier, &QSocketNotifier::activated, this, &TInstanceChannel::AcceptPending);
  return true;
}

void TInstanceChannel::AcceptPending() {
  for (;;) {
    // The listening socket is non-blocking, so accepting until accept4 fails drains every pending
    // connection in one notification.
    const int fd = ::accept4(FListenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0)
      return;
    ucred peer{};
    socklen_t size = sizeof(peer);
    // The kernel-reported credentials of the connecting process decide; only connections from the
    // same effective user are read.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      ::close(fd);
      emit Refused(QStringLiteral("a connection of user %1").arg(peer.uid));
      continue;
    }
    if (static_cast<int>(FPeers.size()) >= KMaxHandOverPeers) {
      ::close(fd);
      emit Refused(QStringLiteral("more than %1 connections at once").arg(KMaxHandOverPeers));
      continue;
    }
    auto peerState = std::make_unique<TPeer>();
    peerState->Fd = fd;
    peerState->Notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    // The lambdas capture the descriptor, not the TPeer, and look it up again, so a notification
    // after DropPeer finds nothing and does nothing.
    connect(peerState->Notifier, &QSocketNotifier::activated, this, [this, fd] { ReadPeer(fd); });
    // A slow or silent sender is not waited for.
    peerState->Deadline = new QTimer(this);
    peerState->Deadline->setSingleShot(true);
    connect(peerState->Deadline, &QTimer::timeout, this, [this, fd] {
      DropPeer(fd, QStringLiteral("no whole message in %1 s")
                       .arg(std::chrono::duration<double>(KHandOverPeerTimeout).count()));
    });
    peerState->Deadline->start(KHandOverPeerTimeout);
    FPeers.emplace(fd, std::move(peerState));
  }
}

void TInstanceChannel::ReadPeer(int AFd) {
  const auto found = FPeers.find(AFd);
  if (found == FPeers.end())
    return;
  TPeer &peer = *found->second;
  char buffer[65536];
  bool ended = false;
  for (;;) {
    // Reading stops at EAGAIN, since the peer socket is non-blocking; 0 or another error means the
    // sender has closed its end.
    const ssize_t n = ::read(AFd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      break;
    if (n <= 0) {
      ended = true;
      break;
    }
    peer.Bytes.append(buffer, n);
    // Past the longest message: no need to read on.
    if (peer.Bytes.size() > KHeaderSize + KMaxHandOverBytes)
      break;
  }
  QStringList paths;
  QString why;
  // The whole buffer is judged again after each notification, so a message that arrives in pieces
  // is accepted once its last byte is in.
  switch (ReadHandOverMessage(peer.Bytes, paths, why)) {
  case TMessageState::msBad:
    DropPeer(AFd, why);
    return;
  case TMessageState::msIncomplete:
    // A sender that closed before its message was whole can never complete it.
    if (ended)
      DropPeer(AFd, QStringLiteral("cut short"));
    return;
  case TMessageState::msWhole:
    break;
  }
  if (FTakesFiles && !FTakesFiles()) {
    // Closing: the sender tries again, and starts a window of its own once this one has ended.
    DropPeer(AFd, QString());
    return;
  }
  // MSG_DONTWAIT keeps the event loop from blocking on this answer; if it cannot be sent, the
  // sender sees no answer and tries again.
  [[maybe_unused]] const ssize_t n = ::send(AFd, &KTaken, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  // The peer is dropped before the signal, so receivers that serve the event loop cannot see it
  // again.
  DropPeer(AFd, QString());
  // With no receiver the paths are kept; a message without paths is kept as one empty entry so
  // that its request to come to the front is not lost.
  if (isSignalConnected(QMetaMethod::fromSignal(&TInstanceChannel::FilesReceived)))
    emit FilesReceived(paths);
  else
    FUnheard += paths.isEmpty() ? QStringList{QString()} : paths;
}

void TInstanceChannel::connectNotify(const QMetaMethod &ASignal) {
  // Queued: the receiver's binding is complete before it hears.
  if (ASignal == QMetaMethod::fromSignal(&TInstanceChannel::FilesReceived) && !FUnheard.isEmpty())
    QMetaObject::invokeMethod(this, &TInstanceChannel::RaiseUnheard, Qt::QueuedConnection);
}

void TInstanceChannel::RaiseUnheard() {
  if (FUnheard.isEmpty())
    return;
  // FUnheard is emptied before the signal, so paths taken while receivers run are kept for later
  // and none is raised twice.
  QStringList unheard = std::exchange(FUnheard, {});
  // An empty entry stands for a start that handed over no files: the window comes to the front.
  unheard.removeAll(QString());
  emit FilesReceived(unheard);
}

// Removes a peer from FPeers, closes its descriptor and reports AWhy through Refused when it is
// not empty; an unknown descriptor is ignored.
void TInstanceChannel::DropPeer(int AFd, const QString &AWhy) {
  const auto found = FPeers.find(AFd);
  if (found == FPeers.end())
    return;
  // The peer is taken out of the map before anything else, so a notification or timeout that
  // arrives while it is being torn down finds nothing.
  const std::unique_ptr<TPeer> peer = std::move(found->second);
  FPeers.erase(found);
  // This may run inside their own handlers.
  peer->Notifier->setEnabled(false);
  // deleteLater rather than delete, because DropPeer may run inside this notifier's or this
  // timer's own signal.
  peer->Notifier->deleteLater();
  peer->Deadline->stop();
  peer->Deadline->deleteLater();
  ::close(AFd);
  if (!AWhy.isEmpty())
    emit Refused(AWhy);
}
