#include "termination_signals.h"

#include <QMetaMethod>
#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <utility>
#include <unistd.h>

namespace {

// The pipe's ends: the handler writes, the event loop reads. The write end is atomic since a
// handler may run on any thread; -1 while no object is installed.
int GReadEnd = -1;
std::atomic<int> GWriteEnd{-1};

void OnSignal(int ASignal) {
  // Only what is safe in a handler; errno belongs to the code that was interrupted.
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(ASignal);
  if (const int fd = GWriteEnd.load(); fd >= 0) [[maybe_unused]]
    const ssize_t n = ::write(fd, &number, 1);
  errno = saved;
}

} // namespace

TTerminationSignals::TTerminationSignals(QObject *AParent) : QObject(AParent) {
  if (GReadEnd >= 0)
    throw std::system_error(EBUSY, std::generic_category(), "termination signals");
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) != 0)
    throw std::system_error(errno, std::generic_category(), "pipe2");
  GReadEnd = ends[0];
  GWriteEnd = ends[1];
  FNotifier = new QSocketNotifier(GReadEnd, QSocketNotifier::Read, this);
  connect(FNotifier, &QSocketNotifier::activated, this, &TTerminationSignals::ReadPending);
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls go on: the signal is handled by the event loop, not where it hit.
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < Watched.size(); ++i)
    ::sigaction(Watched[i], &action, &FOld[i]);
}

TTerminationSignals::~TTerminationSignals() {
  for (size_t i = 0; i < Watched.size(); ++i)
    ::sigaction(Watched[i], &FOld[i], nullptr);
  delete FNotifier;
  ::close(GWriteEnd.exchange(-1));
  ::close(GReadEnd);
  GReadEnd = -1;
}

void TTerminationSignals::ReadPending() {
  const QMetaMethod received = QMetaMethod::fromSignal(&TTerminationSignals::Received);
  unsigned char number = 0;
  while (::read(GReadEnd, &number, 1) == 1) {
    if (isSignalConnected(received))
      emit Received(number);
    else
      FUnheard.push_back(number);
  }
}

void TTerminationSignals::connectNotify(const QMetaMethod &ASignal) {
  // Queued: the receiver's binding (and any other made with it) is complete before it hears.
  if (ASignal == QMetaMethod::fromSignal(&TTerminationSignals::Received) && !FUnheard.empty())
    QMetaObject::invokeMethod(this, &TTerminationSignals::RaiseUnheard, Qt::QueuedConnection);
}

void TTerminationSignals::RaiseUnheard() {
  const std::vector<int> unheard = std::exchange(FUnheard, {});
  for (const int number : unheard)
    emit Received(number);
}
