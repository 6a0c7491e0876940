#include "window_checks.h"

#include "sync_call.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QScreen>
#include <QTest>

namespace {

// The next start of the program in AFirst's program folder, with its "option.ini".
std::unique_ptr<TWindowFixture> Restarted(const TWindowFixture &AFirst) {
  return std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
    QFile::remove(AAppFolder + "option.ini");
    QFile::copy(AFirst.AppFolder + "option.ini", AAppFolder + "option.ini");
  });
}

// A first start whose "option.ini" holds AValue under [ASection] AKey.
std::unique_ptr<TWindowFixture> StartedWith(const char *AKey, const QString &AValue,
                                            const char *ASection = "Window") {
  return std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
    TIniFile(AAppFolder + "option.ini").WriteString(ASection, AKey, AValue);
  });
}

// A pick by the user: the box's selection and the signal only a user's pick raises.
void Pick(TChangeComboBox *ABox, int AIndex) {
  ABox->SetItemIndex(AIndex);
  emit ABox->activated(AIndex);
}

// The pickers' category, profile and six choices, as one text.
QString Shown(TForm1 &AForm) {
  QStringList shown{QString::number(AForm.bsSkinOfficeComboBox2->ItemIndex()),
                    QString::number(AForm.bsSkinOfficeComboBox1->ItemIndex())};
  for (TChoiceList list : AllChoiceLists)
    shown << QString::number(AForm.ChoiceBox(list)->ItemIndex());
  return shown.join(QLatin1Char(' '));
}

QList<int> Widths(const TForm1 &AForm) {
  QList<int> widths;
  for (int column : AForm.ShownColumns())
    widths << AForm.lvFiles->columnWidth(column);
  return widths;
}

bool OnTheScreen(const QWidget &AWindow) {
  const QRect seen =
      AWindow.geometry().intersected(QGuiApplication::primaryScreen()->availableGeometry());
  return seen.width() >= 100 && seen.height() >= 50;
}

TEST(WindowLayoutTest, SizePlaceAndColumnWidthsComeBackAtTheNextStart) {
  TWindowFixture first;
  TForm1 &form = *first.Form;
  form.show();
  form.setGeometry(QRect(QPoint(0, 40), QSize(803, 550)));
  const QList<int> shown = form.ShownColumns();
  ASSERT_EQ(shown.size(), 9); // the file names, times, sizes, progress, frame rate, time left
  for (qsizetype i = 0; i < shown.size(); ++i)
    form.lvFiles->setColumnWidth(shown[i], 41 + static_cast<int>(i) * 3);
  const QList<int> widths = Widths(form);
  const QRect geometry = form.geometry();
  form.close();
  EXPECT_FALSE(form.Ini().ReadString("Window", "Geometry", "Error").isEmpty());
  EXPECT_EQ(form.Ini().ReadString("Window", "ColumnWidths", "Error"), "41,44,47,50,53,56,59,62,65");

  // Before it is shown: the file-name columns take the spare width once the view has its size.
  auto second = Restarted(first);
  EXPECT_EQ(second->Form->geometry(), geometry);
  EXPECT_EQ(Widths(*second->Form), widths);

  // A maximised window comes back maximised.
  second->Form->show();
  second->Form->showMaximized();
  QApplication::processEvents();
  second->Form->close();
  auto third = Restarted(*second);
  EXPECT_TRUE(third->Form->windowState() & Qt::WindowMaximized);
}

TEST(WindowLayoutTest, AWindowNeverShownWritesNoLayout) {
  TWindowFixture f;
  f.Form->close();
  EXPECT_EQ(f.Form->Ini().ReadString("Window", "Geometry", "Error"), "Error");
  EXPECT_EQ(f.Form->Ini().ReadString("Window", "ColumnWidths", "Error"), "Error");
}

TEST(WindowLayoutTest, DamagedOrForeignGeometryLeavesTheFirstStartPlace) {
  // A window far off every screen, as a screen that has been taken away leaves it.
  QByteArray offScreen;
  {
    TWindowFixture f;
    f.Form->show();
    f.Form->setGeometry(QRect(QPoint(9000, 9000), KWindowSize));
    offScreen = f.Form->saveGeometry();
  }
  const QString values[] = {"", "not base64 at all!",
                            QString::fromLatin1(QByteArray("short").toBase64()),
                            QString::fromLatin1(offScreen.toBase64())};
  const QRect first = TWindowFixture().Form->geometry();
  for (const QString &value : values) {
    auto f = StartedWith("Geometry", value);
    EXPECT_EQ(f->Form->size(), KWindowSize) << value.toStdString();
    EXPECT_TRUE(OnTheScreen(*f->Form)) << value.toStdString();
    EXPECT_FALSE(f->Form->windowState() & Qt::WindowMaximized);
    if (value != values[3]) { // restoring may bring a lost window back by itself
      EXPECT_EQ(f->Form->geometry(), first) << value.toStdString();
    }
  }
}

TEST(WindowLayoutTest, DamagedColumnWidthsLeaveTheFirstStartWidths) {
  const QList<int> defaults = Widths(*TWindowFixture().Form);
  const char *values[] = {"",
                          "abc",
                          "100,100",                                 // too few
                          "100,100,100,100,100,100,100,100,100,100", // too many
                          "100,100,100,x,100,100,100,100,100",
                          "100,100,100,-5,100,100,100,100,100",
                          "100,100,100,0,100,100,100,100,100",
                          "100,100,100,99999999,100,100,100,100,100"};
  for (const char *value : values) {
    auto f = StartedWith("ColumnWidths", value);
    EXPECT_EQ(Widths(*f->Form), defaults) << value;
  }
  // Blanks around the numbers are no damage.
  auto f = StartedWith("ColumnWidths", " 90, 60,60,90,100,50,80 ,80,70");
  EXPECT_EQ(Widths(*f->Form), (QList<int>{90, 60, 60, 90, 100, 50, 80, 80, 70}));
}

TEST(WindowLayoutTest, TheLastPickedProfileAndChoicesComeBackAtTheNextStart) {
  TWindowFixture first;
  TForm1 &form = *first.Form;
  const QString firstStart = Shown(form);
  EXPECT_TRUE(firstStart.startsWith(QStringLiteral("0 0 "))) << firstStart.toStdString();
  Pick(form.bsSkinOfficeComboBox2, 8);
  Pick(form.bsSkinOfficeComboBox1, 2);
  Pick(form.bsSkinComboBox3, 1);
  const QString picked = Shown(form);
  // Written soon after the picks, without waiting for the close: a killed program keeps them.
  ASSERT_TRUE(WaitServing([&] { return form.Ini().ReadString("Profile", "Category", "") == "902"; },
                          std::chrono::seconds(5)));
  EXPECT_EQ(form.Ini().ReadString("Profile", "Choices", "").size(), 12);

  // A row shown in the pickers is no pick of the user's: its profile is not kept.
  QStringList files{first.MakeFile("a.wav")};
  first.Dialogs.FileLists.push_back(files);
  form.bsSkinOfficeComboBox2->SetItemIndex(0);
  form.AddFiles();
  form.lvFiles->setCurrentItem(form.Job(0));
  EXPECT_NE(Shown(form), picked);
  form.show();
  form.close();
  auto second = Restarted(first);
  EXPECT_EQ(Shown(*second->Form), picked);

  // A pick that closes the window before it was written is written by the close.
  Pick(second->Form->bsSkinComboBox3, 2);
  const QString again = Shown(*second->Form);
  second->Form->show();
  second->Form->close();
  EXPECT_EQ(Shown(*Restarted(*second)->Form), again);
}

TEST(WindowLayoutTest, ADamagedOrForeignProfileLeavesTheFirstOrItsDefaults) {
  const QString firstStart = Shown(*TWindowFixture().Form);
  for (const char *value : {"", "abc", "0", "1300", "9999", "199"})
    EXPECT_EQ(Shown(*StartedWith("Category", value, "Profile")->Form), firstStart) << value;
  // The profile is kept; choices beyond its lists leave its defaults.
  const QString defaults = Shown(*StartedWith("Category", "902", "Profile")->Form);
  EXPECT_TRUE(defaults.startsWith(QStringLiteral("8 2 "))) << defaults.toStdString();
  auto f = std::make_unique<TWindowFixture>([](const QString &AAppFolder) {
    TIniFile ini(AAppFolder + "option.ini");
    ini.WriteString("Profile", "Category", "902");
    ini.WriteString("Profile", "Choices", "000000000099");
  });
  EXPECT_EQ(Shown(*f->Form), defaults);
}

class FileNameColumnsTest : public MainWindowTest {
protected:
  int Width(TJobColumn AColumn) { return Form().lvFiles->columnWidth(Col(AColumn)); }
  void ResizeTo(int AWidth) {
    Form().resize(AWidth, Form().height());
    QApplication::processEvents();
  }
  int ViewWidth() { return Form().lvFiles->viewport()->width(); }
  int HeaderLength() { return Form().lvFiles->header()->length(); }
};

TEST_F(FileNameColumnsTest, TheNameColumnsShareTheSpareWidthAndGiveItBack) {
  QApplication::processEvents();
  const int input = Width(jcInputFile), output = Width(jcOutputFile);
  const int length = HeaderLength();

  ResizeTo(Form().width() + 401);
  const int spare = ViewWidth() - length;
  ASSERT_GT(spare, 200);
  EXPECT_EQ(Width(jcInputFile) + Width(jcOutputFile), input + output + spare);
  EXPECT_LE(std::abs(Width(jcInputFile) - input - (Width(jcOutputFile) - output)), 1);
  EXPECT_EQ(HeaderLength(), ViewWidth());

  // A column the user widened keeps its width; the names give back what the view loses, down
  // to their first widths.
  Form().lvFiles->setColumnWidth(Col(jcProgress), 160);
  ResizeTo(Form().width() - 100);
  EXPECT_EQ(Width(jcProgress), 160);
  EXPECT_EQ(HeaderLength(), ViewWidth());
  ResizeTo(KWindowSize.width());
  EXPECT_EQ(Width(jcProgress), 160);
  EXPECT_EQ(Width(jcInputFile), std::max(80, input));
  EXPECT_EQ(Width(jcOutputFile), std::max(80, output));

  // The user can still resize a name column.
  Form().lvFiles->setColumnWidth(Col(jcInputFile), 300);
  EXPECT_EQ(Form().lvFiles->header()->sectionResizeMode(Col(jcInputFile)),
            QHeaderView::Interactive);
  EXPECT_EQ(Width(jcInputFile), 300);
}

TEST_F(FileNameColumnsTest, TheInputKeepsItsFullPathInTextAndTooltip) {
  AddJobs({"片段 一.avi"});
  const QString path = F->InPath("片段 一.avi");
  ASSERT_EQ(Form().JobCount(), 1);
  EXPECT_EQ(Form().Job(0)->text(Col(jcInputFile)), path);
  EXPECT_EQ(Form().Job(0)->toolTip(Col(jcInputFile)), path);
}

} // namespace
