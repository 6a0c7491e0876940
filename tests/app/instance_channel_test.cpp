// One window per settings folder: a later start hands its files to the window that owns the
// folder's channel, a channel left by a program that ended is taken over, and whatever else
// reaches the socket (another user, a malformed, oversized or silent sender) is refused and
// logged, without the window waiting for it.
#include "window_checks.h"

#include "file_hand_over.h"
#include "instance_channel.h"
#include "sync_call.h"

#include <QSignalSpy>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstring>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

QByteArray Header(quint32 ALength) {
  QByteArray header("LCFILES1");
  for (int shift : {24, 16, 8, 0})
    header.append(static_cast<char>(ALength >> shift));
  return header;
}

// Connects to ASocket, sends ABytes and answers what came back ("" for nothing) within 20 s.
// Plain system calls only: it also runs in a child process.
int Connect(const QByteArray &ASocket) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, ASocket.constData(), static_cast<size_t>(ASocket.size()));
  timeval t{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof(t));
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &t, sizeof(t));
  if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

char SendAndAnswer(const QByteArray &ASocket, const QByteArray &ABytes) {
  const int fd = Connect(ASocket);
  if (fd < 0)
    return '!';
  send(fd, ABytes.constData(), static_cast<size_t>(ABytes.size()), MSG_NOSIGNAL);
  char answer = 0;
  const ssize_t n = recv(fd, &answer, 1, 0);
  close(fd);
  return n == 1 ? answer : 0;
}

class InstanceChannelTest : public ::testing::Test {
protected:
  void SetUp() override {
    FHadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    FOldRuntime = qgetenv("XDG_RUNTIME_DIR");
    chmod(QFile::encodeName(FRuntime.path()).constData(), 0700);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FRuntime.path()));
  }
  void TearDown() override {
    if (FHadRuntime)
      qputenv("XDG_RUNTIME_DIR", FOldRuntime);
    else
      qunsetenv("XDG_RUNTIME_DIR");
  }
  // Runs AWork on a thread of its own while this thread serves the event loop; its result.
  template <typename T> T Serving(std::function<T()> AWork) {
    T result{}; // read after the join below
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result = AWork();
      done = true;
    });
    WaitServing([&] { return done.load(); }, 60s);
    worker.join();
    return result;
  }
  QByteArray SocketName(const TInstanceChannel &AChannel) {
    return QFile::encodeName(AChannel.Paths()->Socket);
  }

  QTemporaryDir FRuntime, FSettings;
  bool FHadRuntime = false;
  QByteArray FOldRuntime;
};

TEST(HandOverMessageTest, PathsGoWholeAndAnythingElseIsBad) {
  const QStringList paths = {"/in/简单.wav", "/in/a b\nc.mp4"};
  const std::vector<QByteArray> one = HandOverMessages(paths);
  ASSERT_EQ(one.size(), 1u);
  QStringList read;
  QString why;
  EXPECT_EQ(ReadHandOverMessage(one[0], read, why), TMessageState::msWhole);
  EXPECT_EQ(read, paths);
  // Byte by byte, it is incomplete until the last one.
  for (qsizetype n = 0; n < one[0].size(); ++n)
    ASSERT_EQ(ReadHandOverMessage(one[0].left(n), read, why), TMessageState::msIncomplete) << n;
  // No paths: one empty message, which only asks for the window.
  ASSERT_EQ(HandOverMessages({}).size(), 1u);
  EXPECT_EQ(ReadHandOverMessage(HandOverMessages({})[0], read, why), TMessageState::msWhole);
  EXPECT_TRUE(read.isEmpty());
  // A list longer than a message goes in several, none larger than allowed, all paths kept.
  QStringList many;
  for (int i = 0; i < 3000; ++i)
    many << "/" + QString(500, QChar('a' + i % 26));
  QStringList back;
  for (const QByteArray &m : HandOverMessages(many)) {
    EXPECT_LE(m.size(), 12 + KMaxHandOverBytes);
    ASSERT_EQ(ReadHandOverMessage(m, read, why), TMessageState::msWhole);
    back += read;
  }
  EXPECT_EQ(back, many);

  const struct {
    const char *Name;
    QByteArray Bytes;
    const char *Why;
  } bad[] = {
      {"another program's bytes", "GET / HTTP/1.0\r\n", "not a list of files"},
      {"oversized", Header(KMaxHandOverBytes + 1), "1048577 bytes of paths, more than 1048576"},
      {"more than its length", Header(3) + QByteArray("/a\0/b", 5), "more bytes than"},
      {"a path without its end", Header(2) + "/a", "a path without its end"},
      {"a relative path", Header(3) + QByteArray("a/\0", 3), "no full path"},
      {"an empty path", Header(4) + QByteArray("/a\0\0", 4), "no full path"},
  };
  for (const auto &c : bad) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadHandOverMessage(c.Bytes, read, why), TMessageState::msBad);
    EXPECT_TRUE(why.contains(c.Why)) << why.toStdString();
  }
}

TEST_F(InstanceChannelTest, ASecondStartHandsItsFilesToTheOwnerAndTakesOverOnceItHasEnded) {
  auto owner = std::make_unique<TInstanceChannel>(FSettings.path());
  ASSERT_EQ(owner->Claim({}, 10s), TInstanceChannel::TClaim::icOwner);
  const QByteArray socketName = SocketName(*owner);
  struct stat st {};
  ASSERT_EQ(stat(socketName.constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  QSignalSpy received(owner.get(), &TInstanceChannel::FilesReceived);

  // The same folder by another name is the same channel.
  const QString sameFolder = FSettings.path() + "/./";
  const auto handOver = [&](const QStringList &APaths) {
    return Serving<TInstanceChannel::TClaim>(
        [&] { return TInstanceChannel(sameFolder).Claim(APaths, 10s); });
  };
  EXPECT_EQ(handOver({"/in/a.wav", "/in/b.wav"}), TInstanceChannel::TClaim::icHandedOver);
  ASSERT_EQ(received.size(), 1);
  EXPECT_EQ(received[0][0].toStringList(), (QStringList{"/in/a.wav", "/in/b.wav"}));

  // Closing, the owner takes nothing and answers nothing: the sender tries again until the
  // owner has ended, and then owns the channel itself.
  owner->SetTakesFiles([] { return false; });
  const QByteArray late = HandOverMessages({"/in/c.wav"})[0];
  EXPECT_EQ(Serving<char>([&] { return SendAndAnswer(socketName, late); }), 0);
  EXPECT_EQ(received.size(), 1);
  const QString lockName = owner->Paths()->Lock;
  owner.reset();
  EXPECT_NE(stat(socketName.constData(), &st), 0) << "the socket outlived its owner";
  EXPECT_FALSE(QFileInfo::exists(lockName)) << "the lock file outlived its owner";

  // A socket left by a program that ended without removing it: the next start takes it over.
  {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketName.constData(), static_cast<size_t>(socketName.size()));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    close(fd);
  }
  TInstanceChannel taker(FSettings.path());
  ASSERT_EQ(taker.Claim({}, 10s), TInstanceChannel::TClaim::icOwner);
  // Taken before the window listens (start-up serves the event loop early): kept for it.
  EXPECT_EQ(handOver({"/in/d.wav"}), TInstanceChannel::TClaim::icHandedOver);
  QSignalSpy taken(&taker, &TInstanceChannel::FilesReceived);
  ASSERT_TRUE(WaitServing([&] { return taken.size() == 1; }, 10s));
  EXPECT_EQ(taken[0][0].toStringList(), QStringList{"/in/d.wav"});
}

TEST_F(InstanceChannelTest, AnythingButAListOfFilesOfThisUserIsRefusedWithoutWaitingForIt) {
  TInstanceChannel owner(FSettings.path());
  ASSERT_EQ(owner.Claim({}, 10s), TInstanceChannel::TClaim::icOwner);
  const QByteArray socketName = SocketName(owner);
  QSignalSpy received(&owner, &TInstanceChannel::FilesReceived);
  QSignalSpy refused(&owner, &TInstanceChannel::Refused);
  const auto send = [&](const QByteArray &ABytes) {
    return Serving<char>([&] { return SendAndAnswer(socketName, ABytes); });
  };
  EXPECT_EQ(send(HandOverMessages({"/in/a.wav"})[0]), 'A');
  // Refused, each closed unanswered and said why.
  EXPECT_EQ(send("not a message at all"), 0);
  // More than a message may hold, sent whole: the owner stops reading at the header.
  EXPECT_EQ(send(Header(4 * 1024 * 1024) + QByteArray(4 * 1024 * 1024, '/')), 0);
  EXPECT_EQ(received.size(), 1);
  ASSERT_EQ(refused.size(), 2);
  EXPECT_EQ(refused[0][0].toString(), "not a list of files");
  EXPECT_EQ(refused[1][0].toString(), "4194304 bytes of paths, more than 1048576");

  // A sender that never finishes is dropped after the owner's time, and the window serves the
  // event loop meanwhile.
  const auto start = std::chrono::steady_clock::now();
  bool timerRan = false;
  QTimer::singleShot(100, [&] { timerRan = true; });
  EXPECT_EQ(send(Header(10) + "/in"), 0);
  EXPECT_TRUE(timerRan);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, KHandOverPeerTimeout * 9 / 10); // a coarse timer may fire 5 % early
  EXPECT_LT(waited, KHandOverPeerTimeout + 10s);
  ASSERT_EQ(refused.size(), 3);
  EXPECT_EQ(refused[2][0].toString(), "no whole message in 5 s");

  // Another user, let in by a socket opened to everyone: refused by its credentials.
  if (geteuid() != 0)
    GTEST_SKIP() << "another user's connection needs root to change user";
  chmod(QFile::encodeName(FRuntime.path()).constData(), 0755);
  chmod(socketName.constData(), 0777);
  const QByteArray message = HandOverMessages({"/in/b.wav"})[0];
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
        setresuid(65534, 65534, 65534) != 0)
      _exit(3);
    _exit(SendAndAnswer(socketName, message) == 'A' ? 1 : 0);
  }
  int status = -1;
  WaitServing([&] { return waitpid(child, &status, WNOHANG) == child; }, 30s);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  EXPECT_EQ(received.size(), 1);
  ASSERT_EQ(refused.size(), 4);
  EXPECT_EQ(refused[3][0].toString(), "a connection of user 65534");
}

TEST_F(InstanceChannelTest, ARuntimeFolderOpenToOthersIsNotUsed) {
  // Not the user's own runtime folder: the one under /tmp, or none when that is not the user's.
  chmod(QFile::encodeName(FRuntime.path()).constData(), 0777);
  QString error;
  const std::optional<TChannelPaths> paths = ChannelPaths(FSettings.path(), error);
  ASSERT_TRUE(paths) << error.toStdString();
  EXPECT_TRUE(
      paths->Socket.startsWith(QStringLiteral("/tmp/lingchuan-converter-%1/").arg(geteuid())));
  struct stat st {};
  ASSERT_EQ(lstat(QFile::encodeName(QFileInfo(paths->Socket).path()).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The window's side: files handed over come in as the add commands add them, after the start's
// own rows and never inside another operation; while converting they are said to be refused.
TEST_F(InstanceChannelTest, TheWindowAddsHandedOverFilesWhenItIsFreeToAdd) {
  TWindowFixture f;
  f.Form->show();
  TInstanceChannel channel(FSettings.path());
  bool idle = false;
  auto *handOver = new TFileHandOver(*f.Form, channel, [&idle] { return idle; });
  const QString a = f.MakeFile("a.wav"), b = f.MakeFile("b.wav"), c = f.MakeFile("c.wav");
  emit channel.FilesReceived({a});
  WaitServing([] { return false; }, 300ms);
  EXPECT_EQ(f.Form->JobCount(), 0); // not open yet: the start's own rows come first
  handOver->Open();
  WaitServing([] { return false; }, 300ms);
  EXPECT_EQ(f.Form->JobCount(), 0); // inside another operation
  idle = true;
  ASSERT_TRUE(WaitServing([&] { return f.Form->JobCount() == 1; }, 10s));
  emit channel.FilesReceived({b, c});
  ASSERT_TRUE(WaitServing([&] { return f.Form->JobCount() == 3; }, 10s));
  // As the add commands add several files: the last first.
  EXPECT_EQ(Column(*f.Form, jcInputFile), (QStringList{a, c, b}));
  ExpectRowsMatchTasks(*f.Form, f.Tasks);

  f.Form->btnStartClick();
  emit channel.FilesReceived({f.MakeFile("d.wav")});
  ASSERT_TRUE(WaitServing(
      [&] { return f.Form->LogText().contains("***Files from another start not added"); }, 10s));
  EXPECT_EQ(f.Form->JobCount(), 3);
  emit channel.Refused("not a list of files");
  EXPECT_TRUE(
      f.Form->LogText().contains("***Message from another start ignored: not a list of files"));
}

} // namespace
