/*
 * Builds the options dialog's controls, sets them in captioned panels, loads the stored options
 * into them at construction and writes them to the "Options" section when 确定 is pressed. The
 * getters read the controls at the moment they are called, so the controls themselves are the
 * settings in use. The preview box is the only control whose changes reach the caller at once,
 * through the callback; reading options blocks its signal and calls the callback once itself.
 */
#include "options_dialog.h"

#include "stored_options.h"
#include "ui_language.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every key WriteOptions stores goes under this one section.
const QString KSection = QStringLiteral("Options");

// Stacks the controls top to bottom in a captioned box; the closing stretch keeps them at the top
// when a grid row makes the box taller than they need.
QGroupBox *Group(const QString &ACaption, std::initializer_list<QWidget *> AControls,
                 QWidget *AParent) {
  auto *box = new QGroupBox(ACaption, AParent);
  auto *layout = new QVBoxLayout(box);
  for (QWidget *w : AControls)
    layout->addWidget(w);
  layout->addStretch(1);
  return box;
}

} // namespace

TForm5::TForm5(const TIniFile &AIni, std::function<void(bool)> AOnPreview, QWidget *AParent)
    : QDialog(AParent), FIni(AIni), FOnPreview(std::move(AOnPreview)) {
  setObjectName(QStringLiteral("Form5"));
  setWindowTitle(tr("选项"));

  rbOpenFolder = new QRadioButton(tr("自动打开输出文件夹"), this);
  rbShutDown = new QRadioButton(tr("自动关闭计算机"), this);
  rbPlaySound = new QRadioButton(tr(" 播放提示音乐"), this);
  rbDoNothing = new QRadioButton(tr("不进行任何操作"), this);
  rbOverwrite = new QRadioButton(tr("直接覆盖输出文件"), this);
  rbAutoRename = new QRadioButton(tr("自动重命名输出文件"), this);
  cbThreadCount = new QComboBox(this);
  // Item i-1 holds the number i, which ReadOptions relies on when it turns a stored count into an
  // index.
  for (int i = 1; i <= KMaxThreadCount; ++i)
    cbThreadCount->addItem(QString::number(i));
  chkPreview = new QCheckBox(tr("转换时进行实时视频预览"), this);
  rbIdle = new QRadioButton(tr("系统空闲时进行"), this);
  rbLowest = new QRadioButton(tr("最低优先级进行"), this);
  rbLower = new QRadioButton(tr("较低优先级进行"), this);
  rbNormal = new QRadioButton(tr("正常优先级进行"), this);
  chkRestoreJobs = new QCheckBox(tr("启动时恢复上次的文件列表"), this);
  chkRecursiveAdd = new QCheckBox(tr("添加目录时包含子目录"), this);
  chkKeepDates = new QCheckBox(tr("保持源文件的修改时间"), this);
  cbLanguage = new QComboBox(this);
  cbLanguage->setObjectName(QStringLiteral("cbLanguage"));
  // Each language under its own name, so that a reader of either finds it.
  cbLanguage->addItem(tr("自动（跟随系统语言）"), KLanguageAuto);
  // Each item's data is the stored language code; reading and writing go by this data, never by
  // the item's position.
  cbLanguage->addItem(QStringLiteral("中文"), KLanguageChinese);
  cbLanguage->addItem(QStringLiteral("English"), KLanguageEnglish);
  btnOK = new QPushButton(tr("确定"), this);
  btnCancel = new QPushButton(tr("取消"), this);

  auto *afterDone =
      Group(tr("转换工作完成后"), {rbOpenFolder, rbShutDown, rbPlaySound, rbDoNothing}, this);
  auto *existing = Group(tr("如果输出文件存在时"), {rbOverwrite, rbAutoRename}, this);
  auto *countRow = new QWidget(this);
  auto *countLayout = new QHBoxLayout(countRow);
  countLayout->setContentsMargins(0, 0, 0, 0);
  countLayout->addWidget(new QLabel(tr("同时进行转换的文件个数"), countRow));
  countLayout->addWidget(cbThreadCount);
  countLayout->addStretch(1);
  auto *params = Group(tr("转换参数"), {countRow, chkPreview}, this);
  auto *cpu = Group(tr("转换时CPU利用方式"), {rbIdle, rbLowest, rbLower, rbNormal}, this);
  auto *files =
      Group(tr("文件列表和输出文件"), {chkRestoreJobs, chkRecursiveAdd, chkKeepDates}, this);
  auto *languageRow = new QWidget(this);
  auto *languageLayout = new QHBoxLayout(languageRow);
  languageLayout->setContentsMargins(0, 0, 0, 0);
  languageLayout->addWidget(cbLanguage);
  // The windows are built in one language; switching them while open is not worth the risk.
  languageLayout->addWidget(new QLabel(tr("重新启动程序后生效"), languageRow));
  languageLayout->addStretch(1);
  auto *language = Group(tr("界面语言"), {languageRow}, this);

  // Each panel is one group of radios: exactly one is checked.
  rbOpenFolder->setChecked(true);
  // Only starting states: ReadOptions at the end of the constructor sets each of these again from
  // the stored values.
  rbAutoRename->setChecked(true);
  rbNormal->setChecked(true);
  chkRestoreJobs->setChecked(true);

  auto *grid = new QGridLayout;
  grid->addWidget(afterDone, 0, 0);
  grid->addWidget(existing, 0, 1);
  grid->addWidget(params, 1, 0);
  grid->addWidget(cpu, 1, 1);
  grid->addWidget(files, 2, 0, 1, 2);
  grid->addWidget(language, 3, 0, 1, 2);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  buttons->addWidget(btnCancel);
  auto *layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addLayout(buttons);
  // The dialog takes its layout's size and cannot be resized by the user.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  // Enter presses 确定, which saves.
  btnOK->setDefault(true);
  // Saved before accept, so the file already holds the new values when the caller sees the dialog
  // accepted.
  connect(btnOK, &QPushButton::clicked, this, [this] {
    WriteOptions();
    accept();
  });
  // Cancel writes nothing and puts no control back; the controls keep their edits until
  // ReadOptions runs again.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // The preview follows the box at once, before 确定 is pressed.
  connect(chkPreview, &QCheckBox::toggled, this, [this](bool AOn) {
    if (FOnPreview)
      FOnPreview(AOn);
  });

  ReadOptions();
}

// The order is the stored After_Done value: the radio at index i stands for value i.
std::array<QRadioButton *, 4> TForm5::AfterDoneRadios() const {
  return {rbOpenFolder, rbShutDown, rbPlaySound, rbDoNothing};
}

// The order is the stored Thread_Priority value, 0 idle to 3 normal.
std::array<QRadioButton *, 4> TForm5::PriorityRadios() const {
  return {rbIdle, rbLowest, rbLower, rbNormal};
}

void TForm5::ReadOptions() {
  const TStoredOptions stored = ReadStoredOptions(FIni);
  // A stored count n selects item n-1, for example 4 selects index 3; zero or less selects the
  // first item, "1".
  cbThreadCount->setCurrentIndex(stored.ThreadCount > 0 ? stored.ThreadCount - 1 : 0);
  // The stored value is used straight as an index into the four radios, so it must be 0 to 3.
  AfterDoneRadios()[stored.AfterDone]->setChecked(true);
  PriorityRadios()[stored.ThreadPriority]->setChecked(true);
  (stored.Overwrite ? rbOverwrite : rbAutoRename)->setChecked(true);
  chkRestoreJobs->setChecked(stored.RestoreJobs);
  chkRecursiveAdd->setChecked(stored.RecursiveAdd);
  chkKeepDates->setChecked(stored.KeepDates);
  // findData gives -1 for an unknown code, so anything unknown selects the first item, the
  // automatic language.
  cbLanguage->setCurrentIndex(std::max(0, cbLanguage->findData(stored.Language)));
  // With the signal blocked, the callback runs exactly once below, even when the box's state does
  // not change and toggled would not have fired.
  const QSignalBlocker quiet(chkPreview);
  chkPreview->setChecked(stored.ShowPreview);
  if (FOnPreview)
    FOnPreview(stored.ShowPreview);
}

void TForm5::WriteOptions() {
  // The count is stored as the text of the selected item, for example "4".
  FIni.WriteString(KSection, QStringLiteral("Thread_Count"), cbThreadCount->currentText());
  FIni.WriteString(KSection, QStringLiteral("After_Done"), QString::number(AfterDone()));
  FIni.WriteString(KSection, QStringLiteral("Show_Preview"),
                   ShowPreview() ? QStringLiteral("1") : QStringLiteral("0"));
  FIni.WriteString(KSection, QStringLiteral("Thread_Priority"), QString::number(ThreadPriority()));
  // Stored the other way round from the box: "0" when overwriting, "1" when renaming.
  FIni.WriteString(KSection, QStringLiteral("Overwrite_File"),
                   OverwriteOutput() ? QStringLiteral("0") : QStringLiteral("1"));
  const auto flag = [](bool AOn) { return AOn ? QStringLiteral("1") : QStringLiteral("0"); };
  FIni.WriteString(KSection, QStringLiteral("Restore_Jobs"), flag(RestoreJobs()));
  FIni.WriteString(KSection, QStringLiteral("Recursive_Add"), flag(RecursiveAdd()));
  FIni.WriteString(KSection, QStringLiteral("Keep_Dates"), flag(KeepDates()));
  // Never empty: Language falls back to the automatic code.
  FIni.WriteString(KSection, QStringLiteral("Language"), Language());
}

int TForm5::ThreadCount() const {
  bool ok = false;
  const int n = cbThreadCount->currentText().toInt(&ok);
  // Text that is no number, as when no item is selected, gives 1.
  return ok && n > 0 ? n : 1;
}

int TForm5::AfterDone() const {
  const auto radios = AfterDoneRadios();
  for (size_t i = 0; i < radios.size(); ++i)
    if (radios[i]->isChecked())
      return static_cast<int>(i);
  // With no radio checked, the value for opening the output folder.
  return 0;
}

int TForm5::ThreadPriority() const {
  const auto radios = PriorityRadios();
  for (size_t i = 0; i < radios.size(); ++i)
    if (radios[i]->isChecked())
      return static_cast<int>(i);
  // With no radio checked, normal priority.
  return 3;
}

bool TForm5::OverwriteOutput() const {
  return rbOverwrite->isChecked();
}

bool TForm5::ShowPreview() const {
  return chkPreview->isChecked();
}

bool TForm5::RestoreJobs() const {
  return chkRestoreJobs->isChecked();
}

bool TForm5::RecursiveAdd() const {
  return chkRecursiveAdd->isChecked();
}

bool TForm5::KeepDates() const {
  return chkKeepDates->isChecked();
}

QString TForm5::Language() const {
  const QString value = cbLanguage->currentData().toString();
  // With no item selected the data is empty, and the automatic code is given.
  return value.isEmpty() ? KLanguageAuto : value;
}
