// The output folder, the skin and the window's layout, kept in "option.ini".
#include "main_window.h"

#include "window_dialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QScreen>
#include <QStyleFactory>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

namespace {
const QString KOutPath = QStringLiteral("OutPath");
const QString KWindow = QStringLiteral("Window");
const QString KGeometry = QStringLiteral("Geometry");
const QString KColumnWidths = QStringLiteral("ColumnWidths");
// A stored column width above this is no width the user dragged.
constexpr int KMaxColumnWidth = 10000;

// Enough of the window on some screen to be seen and dragged back.
bool OnSomeScreen(const QRect &AGeometry) {
  for (const QScreen *screen : QGuiApplication::screens()) {
    const QRect seen = AGeometry.intersected(screen->availableGeometry());
    if (seen.width() >= 100 && seen.height() >= 50)
      return true;
  }
  return false;
}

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

void TForm1::ReadWindowLayout() {
  const QString geometry = FIni.ReadString(KWindow, KGeometry, KMissingValue);
  if (geometry != KMissingValue) {
    const auto decoded = QByteArray::fromBase64Encoding(geometry.toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    const QRect first = this->geometry();
    // The place of another screen set-up may be off every screen now.
    if (!decoded || !restoreGeometry(*decoded) || !OnSomeScreen(this->geometry())) {
      setWindowState(Qt::WindowNoState);
      setGeometry(first);
    }
  }

  const QStringList stored =
      FIni.ReadString(KWindow, KColumnWidths, KMissingValue).split(QLatin1Char(','));
  const QList<int> shown = ShownColumns();
  if (stored.size() != shown.size())
    return;
  QList<int> widths;
  for (const QString &text : stored) {
    bool ok = false;
    const int width = text.trimmed().toInt(&ok);
    // All or nothing: one damaged width leaves the first-start widths.
    if (!ok || width < lvFiles->header()->minimumSectionSize() || width > KMaxColumnWidth)
      return;
    widths << width;
  }
  for (qsizetype i = 0; i < shown.size(); ++i)
    lvFiles->setColumnWidth(shown[i], widths[i]);
}

void TForm1::WriteWindowLayout() {
  // A window never shown has no layout of the user's.
  if (!isVisible())
    return;
  FIni.WriteString(KWindow, KGeometry, QString::fromLatin1(saveGeometry().toBase64()));
  QStringList widths;
  for (int column : ShownColumns())
    widths << QString::number(lvFiles->columnWidth(column));
  FIni.WriteString(KWindow, KColumnWidths, widths.join(QLatin1Char(',')));
}

QList<int> TForm1::ShownColumns() const {
  QList<int> shown;
  for (int i = 0; i < lvFiles->columnCount(); ++i)
    if (!lvFiles->isColumnHidden(i))
      shown << i;
  return shown;
}

void TForm1::FitNameColumns(int ADelta) {
  QHeaderView *header = lvFiles->header();
  const int names[] = {Col(jcInputFile), Col(jcOutputFile)};
  const int room = lvFiles->viewport()->width() - header->length();
  if (room > 0) {
    header->resizeSection(names[0], header->sectionSize(names[0]) + room - room / 2);
    header->resizeSection(names[1], header->sectionSize(names[1]) + room / 2);
    return;
  }
  // Only a narrowing view takes width back, so that the columns fit it again where they can:
  // the other columns keep the widths the user gave them.
  if (room == 0 || ADelta >= 0)
    return;
  int take = -room;
  int spare[2];
  for (int i = 0; i < 2; ++i)
    spare[i] = std::max(0, header->sectionSize(names[i]) - JobColumns()[names[i]].Width);
  // Half from each, then what one could not give from the other.
  int given[2] = {std::min(spare[0], take - take / 2), std::min(spare[1], take / 2)};
  take -= given[0] + given[1];
  for (int i = 0; i < 2 && take > 0; ++i) {
    const int more = std::min(spare[i] - given[i], take);
    given[i] += more;
    take -= more;
  }
  for (int i = 0; i < 2; ++i)
    if (given[i] > 0)
      header->resizeSection(names[i], header->sectionSize(names[i]) - given[i]);
}
