// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, `kill`, Ctrl+C, a closed terminal) as a Qt
// signal on the main thread, so that the program ends through its own close sequence. The
// handler only writes the signal's number into a pipe that the event loop reads.
#pragma once

#include <QObject>

#include <array>
#include <csignal>
#include <vector>

class QSocketNotifier;

class TTerminationSignals : public QObject {
  Q_OBJECT
public:
  // Installs the handlers; one object at a time. Raises std::system_error.
  explicit TTerminationSignals(QObject *AParent = nullptr);
  // Puts the handlers that were there before back.
  ~TTerminationSignals() override;
  TTerminationSignals(const TTerminationSignals &) = delete;
  TTerminationSignals &operator=(const TTerminationSignals &) = delete;

  // The signals handled, in the order of their handlers.
  static constexpr std::array<int, 3> Watched = {SIGTERM, SIGINT, SIGHUP};

signals:
  // Each signal received, on the thread that made this object. One read while nothing is
  // connected (start-up can serve the event loop before the program's end is bound) is kept and
  // raised once something connects, from the event loop.
  void Received(int ASignal);

protected:
  void connectNotify(const QMetaMethod &ASignal) override;

private:
  void ReadPending();
  void RaiseUnheard();

  std::vector<int> FUnheard; // read before anything was connected, oldest first

  QSocketNotifier *FNotifier = nullptr;
  std::array<struct sigaction, Watched.size()> FOld{};
};
