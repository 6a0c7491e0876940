/*
 * Exercises the options dialog against an ini file in a temporary folder. Each test writes chosen
 * Options values, builds the dialog, then checks its controls and getters and what the file holds
 * afterwards. The fixture records every call of the dialog's preview callback. Stored values that
 * fail the checks are expected to show defaults and be written back at once. Control changes take
 * effect immediately but reach the file only through the OK button.
 */
#include "qt_print.h"
#include "options_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <map>
#include <vector>

namespace {

// Order matters: the File column of the first test's cases is compared position by position
// against these keys.
const char *const KKeys[] = {"Thread_Count", "After_Done", "Thread_Priority", "Overwrite_File",
                             "Show_Preview"};

struct TStored {
  // A key left out of the map is never written, so the dialog finds it absent from the file.
  std::map<std::string, std::string> Values; // missing keys are absent
};

class OptionsDialogTest : public ::testing::Test {
protected:
  QTemporaryDir FDir;
  TIniFile FIni{FDir.path() + "/option.ini"};
  std::vector<bool> FPreviews;

  std::unique_ptr<TForm5> Create(const TStored &AStored) {
    // Removing the file first keeps one case's values from leaking into the next; the OutPath
    // entry checks that the dialog leaves other sections alone.
    QFile::remove(FIni.FileName());
    FIni.WriteString("OutPath", "OutPath", "/out");
    for (const auto &[key, value] : AStored.Values)
      FIni.WriteString("Options", QString::fromStdString(key), QString::fromStdString(value));
    // Cleared here so each case sees only the callbacks made by its own dialog.
    FPreviews.clear();
    return std::make_unique<TForm5>(FIni, [this](bool AOn) { FPreviews.push_back(AOn); });
  }
  // The "Error" default makes a key the dialog never wrote show up as "Error" in comparisons.
  QString Stored(const char *AKey) { return FIni.ReadString("Options", AKey, "Error"); }
};

// Each group of radios has exactly one checked.
void ExpectOneChecked(const TForm5 &AForm) {
  // Every radio group of the dialog, so a reading that checks none or two of a group fails.
  const std::vector<std::vector<QRadioButton *>> groups = {
      {AForm.rbOpenFolder, AForm.rbShutDown, AForm.rbPlaySound, AForm.rbDoNothing},
      {AForm.rbOverwrite, AForm.rbAutoRename},
      {AForm.rbIdle, AForm.rbLowest, AForm.rbLower, AForm.rbNormal}};
  for (const auto &group : groups) {
    int checked = 0;
    for (QRadioButton *r : group)
      checked += r->isChecked();
    EXPECT_EQ(checked, 1) << group.front()->text().toStdString();
  }
}

// Worked cases: Thread_Count 5 and 19 are shown as stored; 0, 20 and "abc" show "1" and store "0".
// After_Done 7 and "01" become 0, and Thread_Priority 9 and -1 become 3. Overwrite_File "x"
// becomes "1", and a stored "0" reads back as overwrite on. Show_Preview "2" becomes "0".
TEST_F(OptionsDialogTest, StoredValuesAreShownAndBadOnesRewritten) {
  const struct {
    TStored Stored;
    // What the dialog shows.
    const char *Count;
    int AfterDone, Priority;
    bool Overwrite, Preview;
    // What the file holds afterwards, in the order of KKeys.
    std::vector<const char *> File;
  } cases[] = {
      {{}, "1", 0, 3, false, false, {"0", "0", "3", "1", "0"}},
      {{{{"Thread_Count", "Error"}, {"After_Done", "Error"}}},
       "1",
       0,
       3,
       false,
       false,
       {"0", "0", "3", "1", "0"}},
      {{{{"Thread_Count", "5"},
         {"After_Done", "2"},
         {"Thread_Priority", "1"},
         {"Overwrite_File", "0"},
         {"Show_Preview", "1"}}},
       "5",
       2,
       1,
       true,
       true,
       {"5", "2", "1", "0", "1"}},
      {{{{"Thread_Count", "19"},
         {"After_Done", "7"},
         {"Thread_Priority", "9"},
         {"Overwrite_File", "x"},
         {"Show_Preview", "2"}}},
       "19",
       0,
       3,
       false,
       false,
       {"19", "0", "3", "1", "0"}},
      {{{{"Thread_Count", "0"}, {"After_Done", "3"}, {"Thread_Priority", "0"}}},
       "1",
       3,
       0,
       false,
       false,
       {"0", "3", "0", "1", "0"}},
      {{{{"Thread_Count", "20"}, {"After_Done", "1"}, {"Thread_Priority", "-1"}}},
       "1",
       1,
       3,
       false,
       false,
       {"0", "1", "3", "1", "0"}},
      {{{{"Thread_Count", "abc"}, {"After_Done", "01"}}},
       "1",
       0,
       3,
       false,
       false,
       {"0", "0", "3", "1", "0"}},
  };
  for (const auto &c : cases) {
    auto form = Create(c.Stored);
    SCOPED_TRACE(c.Count);
    EXPECT_EQ(form->cbThreadCount->currentText(), c.Count);
    EXPECT_EQ(form->AfterDone(), c.AfterDone);
    EXPECT_EQ(form->ThreadPriority(), c.Priority);
    EXPECT_EQ(form->OverwriteOutput(), c.Overwrite);
    EXPECT_EQ(form->ShowPreview(), c.Preview);
    // Construction reports the preview state exactly once, with the value shown.
    EXPECT_EQ(FPreviews, std::vector<bool>{c.Preview}); // the task list is told once
    ExpectOneChecked(*form);
    for (size_t i = 0; i < c.File.size(); ++i)
      EXPECT_EQ(Stored(KKeys[i]), c.File[i]) << KKeys[i];
    EXPECT_EQ(FIni.ReadString("OutPath", "OutPath", "Error"), "/out");
  }
}

TEST_F(OptionsDialogTest, ControlsAreLiveAndOnlyOkSaves) {
  auto form = Create({});
  form->cbThreadCount->setCurrentIndex(3);
  form->rbPlaySound->setChecked(true);
  form->rbLower->setChecked(true);
  form->rbOverwrite->setChecked(true);
  form->chkPreview->setChecked(true);
  // The false comes from construction; the true comes from the checkbox toggle, with no button
  // pressed.
  EXPECT_EQ(FPreviews, (std::vector<bool>{false, true})); // at once, before any button
  EXPECT_EQ(form->ThreadCount(), 4);
  EXPECT_EQ(form->AfterDone(), 2);
  EXPECT_EQ(form->ThreadPriority(), 2);

  form->btnCancel->click();
  // Cancel leaves the file holding the value written at construction.
  EXPECT_EQ(Stored("Thread_Count"), "0");
  EXPECT_EQ(form->ThreadCount(), 4); // cancelling keeps what the user set for this run

  form->btnOK->click();
  EXPECT_EQ(Stored("Thread_Count"), "4");
  EXPECT_EQ(Stored("After_Done"), "2");
  EXPECT_EQ(Stored("Show_Preview"), "1");
  EXPECT_EQ(Stored("Thread_Priority"), "2");
  EXPECT_EQ(Stored("Overwrite_File"), "0");

  // The next start shows the saved count again.
  TForm5 next(FIni, nullptr);
  // A new dialog reading the same file, with no preview callback, sees the values saved by OK.
  EXPECT_EQ(next.cbThreadCount->currentText(), "4");
  EXPECT_TRUE(next.rbPlaySound->isChecked());
}

// Unreadable values ("yes", "2", "Error") fall back to the defaults: restore on, recursive add and
// keep dates off.
TEST_F(OptionsDialogTest, JobListSwitchesAreReadRewrittenAndSaved) {
  const struct {
    std::map<std::string, std::string> Stored;
    bool Restore, Recursive, KeepDates;
    const char *File[3]; // Restore_Jobs, Recursive_Add, Keep_Dates afterwards
  } cases[] = {
      {{}, true, false, false, {"1", "0", "0"}},
      {{{"Restore_Jobs", "0"}, {"Recursive_Add", "1"}, {"Keep_Dates", "1"}},
       false,
       true,
       true,
       {"0", "1", "1"}},
      {{{"Restore_Jobs", "yes"}, {"Recursive_Add", "2"}, {"Keep_Dates", "Error"}},
       true,
       false,
       false,
       {"1", "0", "0"}},
  };
  for (const auto &c : cases) {
    auto form = Create({c.Stored});
    EXPECT_EQ(form->chkRestoreJobs->text(), "启动时恢复上次的文件列表");
    EXPECT_EQ(form->chkRecursiveAdd->text(), "添加目录时包含子目录");
    EXPECT_EQ(form->chkKeepDates->text(), "保持源文件的修改时间");
    EXPECT_EQ(form->RestoreJobs(), c.Restore);
    EXPECT_EQ(form->RecursiveAdd(), c.Recursive);
    EXPECT_EQ(form->KeepDates(), c.KeepDates);
    EXPECT_EQ(Stored("Restore_Jobs"), c.File[0]);
    EXPECT_EQ(Stored("Recursive_Add"), c.File[1]);
    EXPECT_EQ(Stored("Keep_Dates"), c.File[2]);
  }
  // Live at once, saved by 确定 only.
  auto form = Create({});
  form->chkRecursiveAdd->setChecked(true);
  form->chkKeepDates->setChecked(true);
  // Turns off a switch whose default is on, so the save of a false value is checked too.
  form->chkRestoreJobs->setChecked(false);
  EXPECT_TRUE(form->RecursiveAdd());
  form->btnCancel->click();
  // Cancel writes nothing, so the file still has the default even though the getter already
  // returned true.
  EXPECT_EQ(Stored("Recursive_Add"), "0");
  form->btnOK->click();
  EXPECT_EQ(Stored("Restore_Jobs"), "0");
  EXPECT_EQ(Stored("Recursive_Add"), "1");
  EXPECT_EQ(Stored("Keep_Dates"), "1");
}

} // namespace
