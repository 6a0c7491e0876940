// The last word before the machine is powered off after a run: a countdown the user can cancel,
// since nobody may have meant to leave the machine to switch itself off right now.
#pragma once

#include <QDialog>
#include <QElapsedTimer>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class TShutDownCountdown : public QDialog {
  Q_OBJECT
public:
  // Counts ASeconds down; accepted when they have run out or 立即关机 is chosen, rejected by
  // 取消, Escape or closing it.
  explicit TShutDownCountdown(int ASeconds, QWidget *AParent = nullptr);

  // Whole seconds left, as shown.
  int SecondsLeft() const;

  QLabel *lblText;
  QProgressBar *pbLeft;
  QPushButton *btnNow, *btnCancel;

private:
  void Tick();

  int FSeconds;
  QElapsedTimer FClock; // since the dialog was made: the count holds even when ticks come late
  QTimer *FTimer;
};
