#include "window_checks.h"

#include "about_box.h"
#include "options_dialog.h"
#include "profile_catalog.h"
#include "stored_options.h"
#include "ui_language.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QStyleOptionComboBox>

namespace {

using enum TUiLanguage;

// The window's language for one test; the suite's windows are Chinese again afterwards.
class TLanguageScope {
public:
  explicit TLanguageScope(TUiLanguage ALanguage) { FApplied = ApplyUiLanguage(ALanguage); }
  ~TLanguageScope() { ApplyUiLanguage(ulChinese); }
  bool Applied() const { return FApplied; }

private:
  bool FApplied = false;
};

TEST(UiLanguageTest, LocaleAndStoredChoicePickTheLanguage) {
  const struct {
    const char *LcAll, *LcMessages, *Lang;
    TUiLanguage Want;
  } locales[] = {
      {"", "", "zh_CN.UTF-8", ulChinese},
      {"", "", "zh_TW.UTF-8", ulChinese},
      {"", "", "zh_HK", ulChinese},
      {"", "", "en_US.UTF-8", ulEnglish},
      {"", "", "de_DE.UTF-8", ulEnglish},
      {"", "", "C.UTF-8", ulEnglish},
      {"", "", "C", ulEnglish},
      {"", "", "", ulEnglish},
      // LC_ALL over LC_MESSAGES over LANG, as the C library picks its messages' language.
      {"C.UTF-8", "", "zh_CN.UTF-8", ulEnglish},
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", ulChinese},
      {"", "zh_CN.UTF-8", "en_US.UTF-8", ulChinese},
      {"", "en_GB.UTF-8", "zh_CN.UTF-8", ulEnglish},
  };
  for (const auto &l : locales)
    EXPECT_EQ(LocaleLanguage(l.LcAll, l.LcMessages, l.Lang), l.Want)
        << l.LcAll << "|" << l.LcMessages << "|" << l.Lang;

  const struct {
    const char *Stored;
    TUiLanguage System, Want;
  } choices[] = {
      {"auto", ulChinese, ulChinese},  {"auto", ulEnglish, ulEnglish},
      {"zh_CN", ulEnglish, ulChinese}, {"en", ulChinese, ulEnglish},
      {"fr", ulChinese, ulChinese},    {"", ulEnglish, ulEnglish},
  };
  for (const auto &c : choices)
    EXPECT_EQ(ChosenLanguage(c.Stored, c.System), c.Want) << c.Stored;
}

TEST(UiLanguageTest, OptionsStoreTheChoiceAndMendABadOne) {
  QTemporaryDir dir;
  TIniFile ini(dir.path() + "/option.ini");
  const std::pair<const char *, const char *> stored[] = {
      {nullptr, "auto"}, {"English", "auto"}, {"", "auto"}, {"en", "en"}, {"zh_CN", "zh_CN"}};
  for (const auto &[value, want] : stored) {
    QFile::remove(ini.FileName());
    if (value)
      ini.WriteString("Options", "Language", value);
    EXPECT_EQ(ReadStoredLanguage(ini), want) << (value ? value : "(none)");
    EXPECT_EQ(ini.ReadString("Options", "Language", "Error"), want);
  }

  // 界面语言 shows the stored value and 确定 stores the pick.
  ini.WriteString("Options", "Language", "en");
  TForm5 options(ini, nullptr);
  ASSERT_EQ(options.cbLanguage->count(), 3);
  EXPECT_EQ(options.cbLanguage->currentText(), "English");
  options.cbLanguage->setCurrentIndex(options.cbLanguage->findText("中文"));
  options.btnOK->click();
  EXPECT_EQ(ini.ReadString("Options", "Language", "Error"), "zh_CN");
  EXPECT_EQ(ReadStoredOptions(ini).Language, "zh_CN");
}

// The English window: menus, buttons, captions and messages in English, while the rows hold
// what a Chinese window writes (the catalog's own texts, which conversion goes by).
TEST(UiLanguageTest, EnglishWindowShowsEnglishAndFillsRowsAsTheChineseOne) {
  auto build = [](TWindowFixture &AFixture) {
    TForm1 &form = *AFixture.Form;
    form.show();
    form.bsSkinOfficeComboBox2->SetItemIndex(0);
    form.bsSkinOfficeComboBox1->SetItemIndex(1); // Android手机MPEG-4视频
    AFixture.Dialogs.Files << AFixture.MakeFile("clip.mp4", "h264_aac_640x360.mp4");
    form.btnAddClick();
    EXPECT_EQ(form.JobCount(), 1);
    form.lvFiles->setCurrentItem(form.Job(0));
    form.bsSkinComboBox4->SetItemIndex(3); // 宽屏视频37:20模式
    form.bsSkinComboBox1->SetItemIndex(0); // 保持原分辨率
    QStringList texts; // all but the input, which is in a folder of the fixture's own
    for (int i = Col(jcDuration); i < JobColumnCount; ++i)
      texts << form.Job(0)->text(i);
    return texts;
  };
  QStringList chineseRow;
  {
    TWindowFixture chinese;
    chineseRow = build(chinese);
    EXPECT_EQ(chinese.Form->Job(0)->text(Col(jcAspect)), "37:20");
    EXPECT_EQ(chinese.Form->btnStart->text(), "开始");
  }

  TLanguageScope english(ulEnglish);
  ASSERT_TRUE(english.Applied());
  EXPECT_EQ(UiLanguage(), ulEnglish);
  TWindowFixture f;
  TForm1 &form = *f.Form;
  EXPECT_EQ(build(f), chineseRow);

  QStringList menus;
  for (QAction *a : form.menuBar()->actions())
    menus << a->text();
  EXPECT_EQ(menus, QStringList({"File", "Edit", "Actions", "View", "Help"}));
  EXPECT_EQ(form.mnuAddFolder->text(), "Add a Folder");
  EXPECT_EQ(form.btnStart->text(), "Start");
  EXPECT_EQ(form.btnBrowse->text(), "Browse...");
  EXPECT_EQ(form.lvFiles->headerItem()->text(Col(jcInputFile)), "Input File");
  EXPECT_EQ(form.bsSkinOfficeComboBox2->itemText(0), "Android Video");
  EXPECT_EQ(form.bsSkinOfficeComboBox1->currentText(), "Android Phone MPEG-4 Video (*.mp4)");
  EXPECT_EQ(form.bsSkinComboBox4->currentText(), "Widescreen 37:20");
  EXPECT_EQ(form.bsSkinComboBox1->currentText(), "Original size");
  // The product's name stays as it is.
  EXPECT_EQ(form.windowTitle(), "凌川安卓手机格式转换器");
  EXPECT_EQ(form.Form5()->windowTitle(), "Options");
  EXPECT_EQ(form.Form5()->btnCancel->text(), "Cancel");
  EXPECT_EQ(form.statusBar()->currentMessage(), "Files added: 1");

  // A message box, a file dialog's title, and the rename keeping the profile's extension.
  form.lvFiles->clearSelection();
  form.btnRemoveClick();
  EXPECT_EQ(f.Dialogs.Messages, QStringList{"Please select the item to remove first."});
  form.AddFolder();
  EXPECT_EQ(f.Dialogs.Titles.last(), "Choose a Folder");
  form.lvFiles->setCurrentItem(form.Job(0));
  form.BeginRename();
  EXPECT_TRUE(form.CommitRename("renamed"));
  EXPECT_EQ(form.Job(0)->text(Col(jcOutputFile)), "renamed.mp4");
  // The open dialog's filter: English names, the same patterns.
  EXPECT_TRUE(form.OpenFilter().startsWith("All Files (*.*)|*.*|"))
      << form.OpenFilter().toStdString();
}

// Texts that must show whole in both languages: every line of the About box, the profile list
// with each profile of the largest category, the captions of the choice lists, and the texts
// that once read wrong (a doubled resume command, "1 files").
TEST(UiLanguageTest, TextsShowWholeInBothLanguages) {
  int largest = 0;
  const auto categories = Categories();
  for (int i = 1; i < static_cast<int>(categories.size()); ++i)
    if (categories[i].Profiles.size() > categories[largest].Profiles.size())
      largest = i;
  // A box shows its current text without cutting it.
  auto fitsInBox = [](TChangeComboBox *ABox) { return ABox->ShownText() == ABox->currentText(); };

  for (TUiLanguage language : {ulChinese, ulEnglish}) {
    SCOPED_TRACE(language == ulChinese ? "Chinese" : "English");
    TLanguageScope scope(language);
    ASSERT_TRUE(scope.Applied());
    {
      TForm2 about;
      about.show();
      QApplication::processEvents();
      const QRect inside = about.rect();
      for (QLabel *label : about.findChildren<QLabel *>()) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_TRUE(inside.contains(
            label->geometry().translated(label->parentWidget()->mapTo(&about, QPoint(0, 0)))));
        const int needed =
            label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
        EXPECT_GE(label->height(), needed);
        if (!label->wordWrap()) {
          EXPECT_GE(label->width(), label->sizeHint().width());
        }
      }
    }

    TWindowFixture f;
    TForm1 &form = *f.Form;
    form.resize(1024, 700);
    form.show();
    form.bsSkinOfficeComboBox2->SetItemIndex(largest);
    TChangeComboBox *profiles = form.bsSkinOfficeComboBox1;
    const int count = profiles->count();
    ASSERT_EQ(count, static_cast<int>(categories[largest].Profiles.size()));
    profiles->showPopup();
    QApplication::processEvents();
    QAbstractItemView *list = profiles->view();
    ASSERT_TRUE(list->isVisible());
    // Every row whole, or as many as the screen holds and a scroll bar for the rest.
    const QRect viewport = list->viewport()->rect();
    int whole = 0;
    for (int i = 0; i < count; ++i) {
      const QRect row = list->visualRect(list->model()->index(i, 0));
      if (viewport.contains(row))
        ++whole;
      // Never narrower than a caption.
      EXPECT_GE(viewport.width(), list->sizeHintForIndex(list->model()->index(i, 0)).width())
          << profiles->itemText(i).toStdString();
    }
    const QRect screen = list->window()->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(list->window()->frameGeometry()));
    if (whole < count) {
      EXPECT_TRUE(list->verticalScrollBar()->isVisible());
      const int rowHeight = list->visualRect(list->model()->index(0, 0)).height();
      EXPECT_GE(whole, std::min(count, screen.height() / 2 / rowHeight))
          << whole << " of " << count;
    }
    profiles->hidePopup();

    // A profile's caption keeps its extension in sight, also where the box is too narrow for
    // all of it; the choice lists' texts are not cut at all, down to the lists of a sound format
    // that has no picture.
    for (int category = 0; category < static_cast<int>(categories.size()); ++category) {
      form.bsSkinOfficeComboBox2->SetItemIndex(category);
      EXPECT_TRUE(fitsInBox(form.bsSkinOfficeComboBox2))
          << form.bsSkinOfficeComboBox2->currentText().toStdString();
      for (int i = 0; i < profiles->count(); ++i) {
        profiles->SetItemIndex(i);
        const QString caption = profiles->currentText();
        const QString extension = caption.mid(caption.lastIndexOf('('));
        EXPECT_TRUE(profiles->ShownText().endsWith(extension))
            << profiles->ShownText().toStdString();
        for (TChangeComboBox *box :
             {form.bsSkinComboBox1, form.bsSkinComboBox2, form.bsSkinComboBox3,
              form.bsSkinComboBox4, form.bsSkinComboBox9, form.bsSkinComboBox10})
          for (int item = 0; item < box->count(); ++item) {
            box->setCurrentIndex(item);
            EXPECT_TRUE(fitsInBox(box)) << box->currentText().toStdString();
          }
      }
    }

    EXPECT_EQ(form.mnuResume->text(), language == ulChinese ? "继续转换" : "Resume Converting");
    EXPECT_EQ(form.mnuPause->text(), language == ulChinese ? "暂停转换" : "Pause Converting");
  }

  TLanguageScope english(ulEnglish);
  const char *restored = "已恢复上次的文件列表：%n 个文件";
  EXPECT_EQ(QCoreApplication::translate("TForm1", restored, nullptr, 1),
            "Last job list restored: 1 file");
  EXPECT_EQ(QCoreApplication::translate("TForm1", restored, nullptr, 2),
            "Last job list restored: 2 files");
}

} // namespace
