/*
 * Shows a modal warning with a message and a bar that count down the seconds before shutdown. The
 * remaining time comes from a clock started at construction, and a quarter-second timer redraws
 * the message and bar from it. When the count reaches zero on a visible dialog, it accepts itself,
 * the same result as 立即关机.
 */
#include "shutdown_countdown.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TShutDownCountdown::TShutDownCountdown(int ASeconds, QWidget *AParent)
    : QDialog(AParent), FSeconds(std::max(ASeconds, 0)) {
  setObjectName(QStringLiteral("frmShutDownCountdown"));
  setWindowTitle(QStringLiteral("凌川安卓手机格式转换器"));
  setModal(true);
  auto *icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  lblText = new QLabel(this);
  lblText->setObjectName(QStringLiteral("lblText"));
  lblText->setWordWrap(true);
  lblText->setMinimumWidth(320);
  pbLeft = new QProgressBar(this);
  pbLeft->setObjectName(QStringLiteral("pbLeft"));
  // A maximum of at least 1: a 0 to 0 range would make the bar a busy indicator instead of an
  // empty bar.
  pbLeft->setRange(0, std::max(FSeconds, 1));
  pbLeft->setTextVisible(false);
  auto *buttons = new QDialogButtonBox(this);
  btnNow = buttons->addButton(tr("立即关机"), QDialogButtonBox::AcceptRole);
  btnCancel = buttons->addButton(tr("取消"), QDialogButtonBox::RejectRole);
  btnNow->setObjectName(QStringLiteral("btnNow"));
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  // Enter cancels: a key pressed by chance must not power the machine off.
  btnNow->setAutoDefault(false);
  btnCancel->setDefault(true);
  btnCancel->setFocus();
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto *top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  auto *texts = new QVBoxLayout;
  texts->addWidget(lblText);
  texts->addWidget(pbLeft);
  top->addLayout(texts, 1);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);

  FClock.start();
  FTimer = new QTimer(this);
  // Several ticks a second, so the shown number never lags a whole second behind.
  FTimer->setInterval(250);
  connect(FTimer, &QTimer::timeout, this, &TShutDownCountdown::Tick);
  FTimer->start();
  // The first tick fills the message before the dialog is shown; it never accepts then, since the
  // dialog is not yet visible.
  Tick();
}

int TShutDownCountdown::SecondsLeft() const {
  const qint64 left_ms = qint64(FSeconds) * 1000 - FClock.elapsed();
  // Rounds up, so the number reaches zero only when the time is fully over: with 10 seconds and
  // 250 ms gone, 9750 ms left gives (9750 + 999) / 1000 = 10.
  return left_ms <= 0 ? 0 : int((left_ms + 999) / 1000);
}

void TShutDownCountdown::Tick() {
  const int left = SecondsLeft();
  lblText->setText(
      tr("转换已全部结束，计算机将在 %1 秒后关闭。\n要让计算机继续运行，请点击“取消”。").arg(left));
  pbLeft->setValue(left);
  if (left == 0 && isVisible()) {
    // Stopped first, so no later tick accepts the dialog a second time.
    FTimer->stop();
    accept();
  }
}
