// The profile pickers and the six choice lists, bound to the catalog: what they offer, how a
// profile and the choices become working parameters, and how a change reaches the selected row.
#include "main_window.h"

#include "change_combo_box.h"
#include "job_builder.h"
#include "options_dialog.h"
#include "profile_catalog.h"
#include "ui_language.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QSet>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <stdexcept>

namespace {

// Converts catalog text to a QString as UTF-8, passing the size explicitly because a string_view
// need not end in a null character.
QString Text(std::string_view AText) {
  return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

// The icon comes from the resources by number: index 3 gives ":/glyphs/category_3.png".
QIcon CategoryIcon(int AIndex) {
  return QIcon(QStringLiteral(":/glyphs/category_%1.png").arg(AIndex));
}

// The section and keys under which ReadLastProfile and WriteLastProfile keep the category code and
// the choice code.
const QString KProfileSection = QStringLiteral("Profile");
const QString KCategoryKey = QStringLiteral("Category");
const QString KChoicesKey = QStringLiteral("Choices");

QIcon ProfileIcon(int AIndex) {
  return QIcon(QStringLiteral(":/glyphs/profile_%1.png").arg(AIndex));
}

} // namespace

// Adds one item per catalog category, in catalog order, so the picker's item index is the category
// index that FindProfile and Button2Click look up.
void TForm1::FillCategoryPicker() {
  bsSkinOfficeComboBox2->clear();
  for (const TCategory &category : Categories())
    bsSkinOfficeComboBox2->addItem(CategoryIcon(category.IconIndex),
                                   CatalogText(category.Caption, category.EnglishCaption));
  // Position 0 without raising the change: start-up fills the profiles itself.
  bsSkinOfficeComboBox2->setCurrentIndex(0);
}

// Both pickers' item indexes go to FindProfile; while either picker selects nothing its index is
// negative.
const TProfile *TForm1::SelectedProfile() const {
  return FindProfile(bsSkinOfficeComboBox2->ItemIndex(), bsSkinOfficeComboBox1->ItemIndex());
}

// Maps each choice list to its widget. The return after the switch covers a value outside the six
// enumerators and falls back to the resolution list.
TChangeComboBox *TForm1::ChoiceBox(TChoiceList AList) const {
  switch (AList) {
  case TChoiceList::clResolution:
    return bsSkinComboBox1;
  case TChoiceList::clVideoBitrate:
    return bsSkinComboBox2;
  case TChoiceList::clAudioBitrate:
    return bsSkinComboBox3;
  case TChoiceList::clAspect:
    return bsSkinComboBox4;
  case TChoiceList::clFrameRate:
    return bsSkinComboBox9;
  case TChoiceList::clSampleRate:
    return bsSkinComboBox10;
  }
  return bsSkinComboBox1;
}

// All or nothing: a single list with no selection (index -1, for example after Button18Click
// cleared them for a missing profile) makes the whole result nullopt, so callers never get a
// partial selection.
std::optional<TChoiceSelection> TForm1::ChoiceSelection() const {
  TChoiceSelection selection{};
  for (TChoiceList list : AllChoiceLists) {
    const int index = ChoiceBox(list)->ItemIndex();
    if (index < 0)
      return std::nullopt;
    selection[ListIndex(list)] = index;
  }
  return selection;
}

// False until SetForms has given the options dialog.
bool TForm1::OverwriteOutput() const {
  return FForm5 != nullptr && FForm5->OverwriteOutput();
}

// Copies only the JobColumnCount catalog columns; the window's time-left column lies beyond them
// and is not part of a job row.
TJobRow TForm1::ReadJobRow(const QTreeWidgetItem *AItem) {
  TJobRow row;
  for (int i = 0; i < JobColumnCount; ++i)
    row.Columns[i] = AItem->text(i).toStdString();
  return row;
}

// Only cells whose text differs are written, so a row that comes back unchanged is left untouched.
void TForm1::WriteJobRow(QTreeWidgetItem *AItem, const TJobRow &ARow) {
  for (int i = 0; i < JobColumnCount; ++i) {
    const QString text = QString::fromStdString(ARow.Columns[i]);
    if (AItem->text(i) != text)
      AItem->setText(i, text);
  }
}

// The profile picker is cleared before the category is checked, so an out-of-range or missing
// category leaves it empty.
void TForm1::Button2Click() {
  bsSkinOfficeComboBox1->clear();
  const int category = bsSkinOfficeComboBox2->ItemIndex();
  const auto categories = Categories();
  if (category < 0 || category >= static_cast<int>(categories.size()))
    return;
  const auto profiles = categories[category].Profiles;
  for (int i = 0; i < static_cast<int>(profiles.size()); ++i)
    bsSkinOfficeComboBox1->addItem(ProfileIcon(ProfileIconIndex(i)),
                                   CatalogText(profiles[i].Caption, profiles[i].EnglishCaption));
  // The list as wide as its longest caption, also where the box itself is narrower.
  QAbstractItemView *list = bsSkinOfficeComboBox1->view();
  // Example: a longest caption of 240 px, a 16 px scroll bar and a 1 px frame give a minimum list
  // width of 258 px.
  list->setMinimumWidth(list->sizeHintForColumn(0) +
                        list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                        2 * list->frameWidth());
  // SetItemIndex raises the picker's change, unlike the setCurrentIndex used by
  // FillCategoryPicker.
  bsSkinOfficeComboBox1->SetItemIndex(0);
}

TJobTarget TForm1::AddTarget() const {
  // Keeps a new job's output apart from the outputs the rows already name. By name only, as a
  // folder add asks this for every file; during an add the add's own set, not a copy of it, since
  // a copy per file would cost the square of the rows.
  std::shared_ptr<const QSet<QString>> names;
  // Outside an add, the rows' output names are collected fresh. During an add, a shared_ptr with a
  // do-nothing deleter points at FAddNames itself, so the check sees names added later in the same
  // add. The target must not be used once that set is gone.
  if (FAddNames) {
    names = std::shared_ptr<const QSet<QString>>(&*FAddNames, [](const QSet<QString> *) {});
  } else {
    auto all = std::make_shared<QSet<QString>>();
    for (int i = 0; i < JobCount(); ++i)
      all->insert(Job(i)->text(Col(jcOutputFile)));
    names = std::move(all);
  }
  TJobTarget target;
  target.OutputFolder = FileOutPutPath.toStdString();
  target.Subfolder = FAddSubfolder.toStdString();
  target.Overwrite = OverwriteOutput();
  // A path counts as reserved only when it starts with the output folder's prefix and the rest
  // equals some row's output name. For prefix P, the path P + "a.mp4" is checked as "a.mp4"; a
  // path in any other folder is never reserved.
  target.Reserved =
      [names = std::move(names),
       prefix = JoinOutputPath(target.OutputFolder, std::string())](const std::string &APath) {
        return APath.starts_with(prefix) &&
               names->contains(QString::fromStdString(APath.substr(prefix.size())));
      };
  return target;
}

// Nothing is applied while the pickers select no profile.
void TForm1::Button5Click() {
  const TProfile *profile = SelectedProfile();
  if (profile != nullptr)
    ApplyJobProfile(FParams, *profile, AddTarget());
}

void TForm1::Button6Click() {
  FParams.Reset();
}

// Needs both a profile and a complete selection; otherwise the working parameters stay as they
// were.
void TForm1::Button13Click() {
  const TProfile *profile = SelectedProfile();
  const std::optional<TChoiceSelection> selection = ChoiceSelection();
  if (profile != nullptr && selection)
    ConfirmChoices(FParams, *profile, *selection);
}

// All six lists are first cleared and enabled, so a missing profile leaves them empty but usable.
void TForm1::Button18Click() {
  const TProfile *profile = SelectedProfile();
  for (TChoiceList list : AllChoiceLists) {
    ChoiceBox(list)->clear();
    ChoiceBox(list)->setEnabled(true);
  }
  if (profile == nullptr)
    return;
  // Each default selection runs the list's change, as a pick by the user does.
  for (TChoiceList list : AllChoiceLists) {
    TChangeComboBox *box = ChoiceBox(list);
    // The item itself rides along: confirming a choice goes by it, whatever is shown.
    for (std::string_view item : ChoiceItems(*profile, list))
      box->addItem(CatalogText(item, EnglishChoiceItem(item)), Text(item));
    // Raises the list's change, so ChoiceChange rewrites the selected row with each default.
    box->SetItemIndex(DefaultIndex(*profile, list));
  }
  // Disabling comes after filling, so a disabled list still shows its default item.
  for (TChoiceList list : AllChoiceLists)
    if (!ChoiceListEnabled(*profile, list))
      ChoiceBox(list)->setEnabled(false);
}

// Button18Click refills the lists first, so the selection read next is the new profile's defaults.
// ReprofileRow works on a copy; JobEdited runs only when the row really changed, and focus goes
// back to the job list.
void TForm1::bsSkinOfficeComboBox1Change() {
  Button18Click();
  QTreeWidgetItem *item = SelectedJob();
  const std::optional<TChoiceSelection> selection = ChoiceSelection();
  if (item == nullptr || SelectedProfile() == nullptr || !selection)
    return;
  const TJobRow before = ReadJobRow(item);
  TJobRow row = before;
  try {
    ReprofileRow(FParams, row, bsSkinOfficeComboBox2->ItemIndex(),
                 bsSkinOfficeComboBox1->ItemIndex(), *selection, FileOutPutPath.toStdString(),
                 OverwriteOutput());
  } catch (const std::exception &) {
    return; // a refused selection leaves the row as it was
  }
  WriteJobRow(item, row);
  if (row != before)
    JobEdited(item);
  lvFiles->setFocus();
}

void TForm1::bsSkinOfficeComboBox2Change() {
  Button2Click();
}

// Both the index and the item stored with it (the catalog's own text, not the translated caption)
// go to ChangeChoice; a refusal by ChangeChoice leaves the row as it was.
void TForm1::ChoiceChange(TChoiceList AList) {
  QTreeWidgetItem *item = SelectedJob();
  TChangeComboBox *box = ChoiceBox(AList);
  if (item == nullptr || box->ItemIndex() < 0)
    return;
  const TJobRow before = ReadJobRow(item);
  TJobRow row = before;
  try {
    ChangeChoice(FParams, row, AList, box->ItemIndex(),
                 box->currentData().toString().toStdString());
  } catch (const std::exception &) {
    return;
  }
  WriteJobRow(item, row);
  if (row != before)
    JobEdited(item);
  lvFiles->setFocus();
}

void TForm1::bsSkinComboBox1Change() {
  ChoiceChange(TChoiceList::clResolution);
}

void TForm1::bsSkinComboBox2Change() {
  ChoiceChange(TChoiceList::clVideoBitrate);
}

void TForm1::bsSkinComboBox3Change() {
  ChoiceChange(TChoiceList::clAudioBitrate);
}

void TForm1::bsSkinComboBox4Change() {
  ChoiceChange(TChoiceList::clAspect);
}

void TForm1::bsSkinComboBox9Change() {
  ChoiceChange(TChoiceList::clFrameRate);
}

void TForm1::bsSkinComboBox10Change() {
  ChoiceChange(TChoiceList::clSampleRate);
}

// Only while jobs are idle (ready or ended), never during a run or a stop. Example: of 5 rows, 2
// converted and 1 already matching the pickers, the status bar reports 2. An exception returns
// before the message.
void TForm1::ApplyToAllClick() {
  if (FWindowState != TWindowState::wsReady && FWindowState != TWindowState::wsEnded)
    return;
  const TProfile *profile = SelectedProfile();
  const std::optional<TChoiceSelection> selection = ChoiceSelection();
  if (profile == nullptr || !selection)
    return;
  const int category = bsSkinOfficeComboBox2->ItemIndex();
  const int index = bsSkinOfficeComboBox1->ItemIndex();
  const std::string folder = FileOutPutPath.toStdString();
  const bool overwrite = OverwriteOutput();
  int changed = 0;
  for (int i = 0; i < JobCount(); ++i) {
    QTreeWidgetItem *item = Job(i);
    // A converted row keeps the format its output was written in.
    if (JobConverted(item))
      continue;
    const TJobRow before = ReadJobRow(item);
    TJobRow row = before;
    try {
      ReprofileRow(FParams, row, category, index, *selection, folder, overwrite);
    } catch (const std::exception &) {
      return; // refused for one row, refused for all: the pickers are the same for each
    }
    if (row == before)
      continue;
    WriteJobRow(item, row);
    JobEdited(item);
    ++changed;
  }
  statusBar()->showMessage(tr("已将当前格式和选项应用到 %1 个尚未转换的文件").arg(changed));
  lvFiles->setFocus();
}

// A single-shot 500 ms timer is restarted by every activated signal, which comes from user picks
// only. A burst of picks therefore writes "option.ini" once, 500 ms after the last pick.
void TForm1::ReadLastProfile() {
  FProfileTimer = new QTimer(this);
  FProfileTimer->setSingleShot(true);
  FProfileTimer->setInterval(500);
  connect(FProfileTimer, &QTimer::timeout, this, &TForm1::WriteLastProfile);
  // Only the user's picks: selecting a row shows its profile without choosing it.
  for (TChangeComboBox *box : {bsSkinOfficeComboBox2, bsSkinOfficeComboBox1})
    connect(box, &QComboBox::activated, FProfileTimer, qOverload<>(&QTimer::start));
  for (TChoiceList list : AllChoiceLists)
    connect(ChoiceBox(list), &QComboBox::activated, FProfileTimer, qOverload<>(&QTimer::start));

  // A missing or unparsable category code leaves the pickers where start-up put them.
  const std::optional<TProfilePosition> position = ParseCategoryCode(
      FIni.ReadString(KProfileSection, KCategoryKey, KMissingValue).toStdString());
  if (!position)
    return;
  // Category first, since its change refills the profile picker; the profile's change then fills
  // the six lists that the stored choices index.
  bsSkinOfficeComboBox2->SetItemIndex(position->Category);
  bsSkinOfficeComboBox1->SetItemIndex(position->Profile);
  const std::optional<TChoiceSelection> selection =
      ParseChoiceCode(FIni.ReadString(KProfileSection, KChoicesKey, KMissingValue).toStdString());
  if (!selection)
    return;
  // All or nothing: choices of another catalog leave the profile's defaults.
  for (TChoiceList list : AllChoiceLists)
    if ((*selection)[ListIndex(list)] >= ChoiceBox(list)->count())
      return;
  for (TChoiceList list : AllChoiceLists)
    ChoiceBox(list)->SetItemIndex((*selection)[ListIndex(list)]);
}

// Stopping the timer keeps a pending write from repeating a direct call. An incomplete pick writes
// nothing, so the file keeps the last complete one.
void TForm1::WriteLastProfile() {
  if (FProfileTimer != nullptr)
    FProfileTimer->stop();
  const std::optional<TChoiceSelection> selection = ChoiceSelection();
  if (SelectedProfile() == nullptr || !selection)
    return;
  FIni.WriteString(KProfileSection, KCategoryKey,
                   QString::number(CategoryCode(bsSkinOfficeComboBox2->ItemIndex(),
                                                bsSkinOfficeComboBox1->ItemIndex())));
  FIni.WriteString(KProfileSection, KChoicesKey, QString::fromStdString(ChoiceCode(*selection)));
}
