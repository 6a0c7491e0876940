/*
 * Shows the window's dialogs with the toolkit's widgets: message boxes, file and folder choosers,
 * a read-only text viewer and the shutdown countdown. Each method builds its dialog, runs it
 * modally with exec() and turns the outcome into the plain value the interface promises. Callers
 * therefore see an empty string or list for a cancel rather than a dialog result code.
 */
#include "window_dialogs.h"

#include "job_text.h"
#include "shutdown_countdown.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The open dialogs show the descriptions of the filter as they are and start on the first.
void PrepareOpenDialog(QFileDialog &ADialog, const QString &AFilter) {
  ADialog.setOption(QFileDialog::HideNameFilterDetails);
  ADialog.setNameFilters(OpenDialogNameFilters(AFilter));
}

} // namespace

void TQtDialogs::Message(QWidget *AParent, const QString &AText) {
  QMessageBox::information(AParent, tr("提示"), AText);
}

void TQtDialogs::Warning(QWidget *AParent, const QString &ACaption, const QString &AText) {
  QMessageBox::warning(AParent, ACaption, AText);
}

QString TQtDialogs::OpenFile(QWidget *AParent, const QString &ATitle, const QString &AFilter) {
  QFileDialog dialog(AParent, ATitle);
  dialog.setFileMode(QFileDialog::ExistingFile);
  PrepareOpenDialog(dialog, AFilter);
  // Accepted with nothing selected is treated as a cancel, so first() is never called on an empty
  // list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
    return QString();
  return dialog.selectedFiles().first();
}

QStringList TQtDialogs::OpenFiles(QWidget *AParent, const QString &ATitle, const QString &AFilter) {
  QFileDialog dialog(AParent, ATitle);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  PrepareOpenDialog(dialog, AFilter);
  // Only a cancel is checked; the list of an accepted dialog is returned as it is.
  if (dialog.exec() != QDialog::Accepted)
    return {};
  return dialog.selectedFiles();
}

QString TQtDialogs::ChooseFolder(QWidget *AParent, const QString &ATitle,
                                 const QString &AStartFolder) {
  return QFileDialog::getExistingDirectory(AParent, ATitle, AStartFolder);
}

int TQtDialogs::ShowModal(QDialog *ADialog) {
  return ADialog->exec();
}

void TQtDialogs::ShowText(QWidget *AParent, const QString &ACaption, const QString &AText) {
  QDialog dialog(AParent);
  dialog.setObjectName(QStringLiteral("dlgText"));
  dialog.setWindowTitle(ACaption);
  // The layout and the widgets are children of the stack dialog and go away with it when the
  // method returns.
  auto *layout = new QVBoxLayout(&dialog);
  auto *text = new QPlainTextEdit(AText, &dialog);
  text->setReadOnly(true);
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  // The prober lines its columns up with spaces.
  text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(text);
  auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Wide enough for the longest lines where the screen allows it.
  QSize size(720, 480);
  // With no parent the primary screen is used. The 720 by 480 start is cut to 90% of the available
  // area in each direction, so a 640 by 480 area gives 576 by 432.
  if (const QScreen *screen = AParent ? AParent->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  dialog.resize(size);
  dialog.exec();
}

bool TQtDialogs::Question(QWidget *AParent, const QString &AText) {
  return QMessageBox::question(AParent, tr("提示"), AText, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

bool TQtDialogs::ShutDownCountdown(QWidget *AParent, int ASeconds) {
  TShutDownCountdown countdown(ASeconds, AParent);
  // Only an Accepted result means power off; any other exec() result counts as cancelled.
  return countdown.exec() == QDialog::Accepted;
}
