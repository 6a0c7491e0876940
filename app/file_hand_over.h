// The window's side of the channel to later starts of the program (TInstanceChannel): the
// window comes to the front, and the files handed over join the job list as the add commands
// add them, once the window is free to add.
#pragma once

#include <QObject>
#include <QStringList>

#include <functional>

class QTimer;
class TForm1;
class TInstanceChannel;

class TFileHandOver : public QObject {
  Q_OBJECT
public:
  // AIdle answers whether the event loop runs at its top: not inside an add, a start or a
  // dialog, which serve the event loop while they work and must not see a second add begin.
  // Connections the channel refuses go to the window's log.
  TFileHandOver(TForm1 &AForm, TInstanceChannel &AChannel, std::function<bool()> AIdle);

  // Files are added from now on: the start's own rows (restored, then its command line's) are
  // in, so that files handed over come after them.
  void Open();

private:
  void Receive(const QStringList &APaths);
  void Deliver();

  TForm1 &FForm;
  std::function<bool()> FIdle;
  QStringList FPending; // handed over, not added yet
  QTimer *FTimer;       // tries to add them
  bool FOpen = false;
};
