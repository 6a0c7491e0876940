// The output folder and the skin, kept in "option.ini".
#include "main_window.h"

#include "window_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QLineEdit>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QUrl>

namespace {
const QString KOutPath = QStringLiteral("OutPath");

// The folder a user typed or pasted: blanks around it dropped, "~" for the home folder, a
// file browser's file:// address taken as its path, doubled and trailing slashes gone.
QString TypedFolder(const QString &AText) {
  QString text = AText.trimmed();
  if (text.startsWith(QStringLiteral("file://")))
    text = QUrl(text).toLocalFile();
  if (text == QStringLiteral("~") || text.startsWith(QStringLiteral("~/")))
    text = QDir::homePath() + text.mid(1);
  return text.isEmpty() ? text : QDir::cleanPath(text);
}
} // namespace

void TForm1::ReadOutputFolder() {
  QString folder;
  if (FIni.Exists())
    folder = FIni.ReadString(KOutPath, KOutPath, KMissingValue);
  if (folder.isEmpty() || folder == KMissingValue) {
    folder = FPaths.DefaultOutPath;
    FIni.WriteString(KOutPath, KOutPath, folder);
  }
  // A folder that cannot be made is still shown and used; the run reports what fails.
  QDir().mkpath(folder);
  Video_OutPut_Folder_Edit->setText(folder);
  FileOutPutPath = folder;
}

void TForm1::WriteOutputFolder() {
  if (QFileInfo(FileOutPutPath).isDir())
    FIni.WriteString(KOutPath, KOutPath, FileOutPutPath);
}

void TForm1::ChooseOutputFolder() {
  ChooseOutputFolderCore(FDialogs->ChooseFolder(this, tr("选择输出目录"), FileOutPutPath));
}

void TForm1::ChooseOutputFolderCore(const QString &AFolder) {
  if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir())
    return;
  Video_OutPut_Folder_Edit->setText(AFolder);
  FileOutPutPath = AFolder;
  WriteOutputFolder();
  lvFiles->setFocus();
}

void TForm1::OutputFolderEdited() {
  if (Video_OutPut_Folder_Edit->isReadOnly())
    return;
  const QString typed = Video_OutPut_Folder_Edit->text();
  const QString folder = TypedFolder(typed);
  if (folder.isEmpty() || folder == QDir::cleanPath(FileOutPutPath)) {
    Video_OutPut_Folder_Edit->setText(FileOutPutPath);
    return;
  }
  QString problem;
  // A relative path would depend on where the program was started from.
  if (QDir::isRelativePath(folder))
    problem = tr("输出目录需要完整的路径：\n%1").arg(typed.trimmed());
  else if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
    problem = tr("无法创建输出目录：\n%1").arg(folder);
  else if (!QFileInfo(folder).isWritable())
    problem = tr("输出目录不能写入：\n%1").arg(folder);
  if (!problem.isEmpty()) {
    // Put back first: the message takes the focus, and the field must not be checked again.
    Video_OutPut_Folder_Edit->setText(FileOutPutPath);
    FDialogs->Message(this, problem);
    return;
  }
  FileOutPutPath = folder;
  Video_OutPut_Folder_Edit->setText(folder);
  WriteOutputFolder();
}

void TForm1::ReadSkinSetting() {
  const QString value =
      FIni.ReadString(QStringLiteral("Skin"), QStringLiteral("SetSkin"), KMissingValue);
  bool ok = false;
  const int index = value.toInt(&ok);
  // One built-in skin: anything but its index is replaced by it.
  if (!ok || index != 0)
    FIni.WriteString(QStringLiteral("Skin"), QStringLiteral("SetSkin"), QStringLiteral("0"));
  ApplySkin(0);
}

void TForm1::ApplySkin(int AIndex) {
  FSkinIndex = AIndex;
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QPalette palette = QApplication::style()->standardPalette();
  palette.setColor(QPalette::Window, QColor(0xec, 0xf0, 0xf5));
  palette.setColor(QPalette::Button, QColor(0xf5, 0xf7, 0xfa));
  palette.setColor(QPalette::Base, Qt::white);
  palette.setColor(QPalette::AlternateBase, QColor(0xf3, 0xf6, 0xfa));
  palette.setColor(QPalette::Highlight, QColor(0x2f, 0x7f, 0xd1));
  palette.setColor(QPalette::HighlightedText, Qt::white);
  QApplication::setPalette(palette);
  // Simplified Chinese letter forms where the font is there.
  if (QFontDatabase::hasFamily(QStringLiteral("Noto Sans CJK SC"))) {
    QFont font(QStringLiteral("Noto Sans CJK SC"));
    font.setPointSize(9);
    QApplication::setFont(font);
  }
}
