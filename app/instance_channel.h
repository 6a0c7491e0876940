// One window per settings folder: the first start of the window owns a local socket named
// after its settings folder, and a later start hands its files to it instead of opening a
// second window that would write the same job list.
//
// Ownership is a lock on a file beside the socket, held for the owner's life: the kernel lets
// go of it when the owner ends in any way (a crash, SIGKILL), so a socket left behind is known
// stale and taken over, and two starts at once never both own it. An owner that ends normally
// removes both files.
//
// A message is "LCFILES1", the length of what follows as 4 bytes, most significant first (at
// most KMaxHandOverBytes), then each path as its bytes and a 0 byte. The owner answers one byte,
// "A", once it has taken the files; anything else (another user's connection, a malformed or
// oversized message, one that does not come whole in time) is closed unanswered and reported.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QSocketNotifier;
class QTimer;

// The most bytes of paths one message carries; a longer list goes in several messages.
inline constexpr qint64 KMaxHandOverBytes = 1024 * 1024;
// How long the owner waits for a whole message from one connection.
inline constexpr std::chrono::milliseconds KHandOverPeerTimeout{5000};
// How many connections the owner serves at once; more are closed at once.
inline constexpr int KMaxHandOverPeers = 8;

struct TChannelPaths {
  QString Socket; // the owner listens here
  QString Lock;   // the owner holds a lock on this file
};

// Where the channel of the settings folder ASettingsFolder lives: in $XDG_RUNTIME_DIR when it
// is the user's own, else in /tmp/lingchuan-converter-UID, made with mode 0700; named after a
// hash of the settings folder's real path. nullopt with the reason in AError when no such folder
// can be had safely.
std::optional<TChannelPaths> ChannelPaths(const QString &ASettingsFolder, QString &AError);

// The messages that carry APaths (one when they fit, none is left out; one empty message for
// no paths, which only asks the owner to come to the front).
std::vector<QByteArray> HandOverMessages(const QStringList &APaths);

enum class TMessageState {
  msIncomplete, // more bytes are needed
  msWhole,      // APaths holds the message's paths
  msBad,        // not a message of the channel: AWhy says why
};
// Reads the bytes a connection sent so far.
TMessageState ReadHandOverMessage(const QByteArray &ABytes, QStringList &APaths, QString &AWhy);

class TInstanceChannel : public QObject {
  Q_OBJECT
public:
  enum class TClaim {
    icOwner,      // this program owns the channel and listens
    icHandedOver, // the owner took the files: this program has nothing more to do
    icAlone,      // no channel can be had (Problem says why): the program runs on its own
    icNoAnswer,   // another program owns it but took no files in time (Problem says why)
  };

  explicit TInstanceChannel(const QString &ASettingsFolder, QObject *AParent = nullptr);
  // Stops listening and lets go of the channel.
  ~TInstanceChannel() override;
  TInstanceChannel(const TInstanceChannel &) = delete;
  TInstanceChannel &operator=(const TInstanceChannel &) = delete;

  // Owns the channel when no other program does; otherwise hands APaths to the owner, trying
  // again until ATimeout has passed (an owner that is closing answers nothing, and once it has
  // ended this program becomes the owner).
  TClaim Claim(const QStringList &APaths, std::chrono::milliseconds ATimeout);
  QString Problem() const { return FProblem; }
  const std::optional<TChannelPaths> &Paths() const { return FPaths; }

  // Whether files handed over now are taken; while it answers false (the window is closing),
  // a sender gets no answer and tries again. Taken when unset.
  void SetTakesFiles(std::function<bool()> ATakesFiles) { FTakesFiles = std::move(ATakesFiles); }

signals:
  // Paths another start handed over, on the thread that claimed. Paths taken while nothing is
  // connected (start-up may serve the event loop before the window binds the channel) are kept
  // and raised once something connects, from the event loop.
  void FilesReceived(const QStringList &APaths);
  // A connection closed unanswered, and why.
  void Refused(const QString &AWhy);

protected:
  void connectNotify(const QMetaMethod &ASignal) override;

private:
  struct TPeer;
  void RaiseUnheard();
  // Takes the lock without waiting; false when another program holds it, or with FProblem
  // set when it cannot be had at all.
  bool TakeLock();
  bool Listen();
  void AcceptPending();
  void ReadPeer(int AFd);
  void DropPeer(int AFd, const QString &AWhy);
  // Sends AMessage to the owner; true once it answered that it took it.
  bool SendToOwner(const QByteArray &AMessage, std::chrono::milliseconds ATimeout) const;

  std::optional<TChannelPaths> FPaths;
  QString FProblem;
  int FLockFd = -1;
  int FListenFd = -1;
  QSocketNotifier *FListenNotifier = nullptr;
  std::map<int, std::unique_ptr<TPeer>> FPeers; // by descriptor
  std::function<bool()> FTakesFiles;
  QStringList FUnheard; // taken while nothing was connected
};
