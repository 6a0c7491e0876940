// The preview group: the player on Panel6, its buttons and slider, and snapshots.
#include "main_window.h"

#include "av_probe.h"
#include "ff_player.h"
#include "player_screen.h"
#include "position_slider.h"
#include "snapshot.h"
#include "snapshot_settings.h"
#include "sync_call.h"
#include "system_actions.h"
#include "window_dialogs.h"

#include <QActionGroup>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>

namespace {

const QString KUp = QStringLiteral("UP");
const QString KDown = QStringLiteral("Down");

// Builds a button icon from the `:/glyphs` resources, using `<AName>.png` for the normal state.
// With AWithDisabled it adds `<AName>_disabled.png` for the disabled state. Without it, Qt derives
// the disabled look from the normal pixmap.
QIcon PlayerGlyph(const QString &AName, bool AWithDisabled) {
  QIcon icon;
  icon.addPixmap(QPixmap(QStringLiteral(":/glyphs/%1.png").arg(AName)), QIcon::Normal);
  if (AWithDisabled)
    icon.addPixmap(QPixmap(QStringLiteral(":/glyphs/%1_disabled.png").arg(AName)), QIcon::Disabled);
  return icon;
}

// Gives the name that FFPlayerState writes to the log. A value outside the six listed states falls
// through to an empty string.
const char *StateName(TPlayState AState) {
  switch (AState) {
  case psPlay:
    return "Play";
  case psPause:
    return "Pause";
  case psResume:
    return "Resume";
  case psStep:
    return "Step";
  case psStop:
    return "Stop";
  case psEnd:
    return "End";
  }
  return "";
}

} // namespace

// Assumes pnlPlayerButtons already has a QHBoxLayout; the static_cast does not check this. Buttons
// appear left to right in the order they are added.
void TForm1::CreatePlayerControls() {
  auto *layout = static_cast<QHBoxLayout *>(pnlPlayerButtons->layout());
  layout->setSpacing(1);
  auto button = [this, layout](const char *AName, const QString &AHint, const QString &AGlyph,
                               bool AWithDisabled) {
    auto *b = new QToolButton(pnlPlayerButtons);
    b->setObjectName(QString::fromLatin1(AName));
    b->setToolTip(AHint);
    b->setIcon(PlayerGlyph(AGlyph, AWithDisabled));
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    b->setFocusPolicy(Qt::NoFocus);
    layout->addWidget(b);
    return b;
  };
  bsSkinButton13 = button("bsSkinButton13", tr("播放"), "preview_play", true);
  bsSkinButton14 = button("bsSkinButton14", tr("暂停"), "preview_pause", true);
  bsSkinButton15 = button("bsSkinButton15", tr("停止"), "preview_stop", true);
  bsSkinButton16 = button("bsSkinButton16", tr("静音"), "preview_sound", false);
  //: The button shown while the sound is off; it turns the sound on again.
  bsSkinButton20 = button("bsSkinButton20", tr("静音", "muted"), "preview_muted", false);
  // Only one of the two mute buttons is visible at a time. bsSkinButton16Click and
  // bsSkinButton20Click swap them.
  bsSkinButton20->hide();
  // The stretch pushes the snapshot and settings buttons to the right end of the row.
  layout->addStretch(1);
  bsSkinButton22 = button("bsSkinButton22", tr("快照"), "preview_snapshot", true);
  bsSkinButton23 = button("bsSkinButton23", tr("设置"), "preview_settings", false);

  connect(bsSkinButton13, &QToolButton::clicked, this, &TForm1::bsSkinButton13Click);
  connect(bsSkinButton14, &QToolButton::clicked, this, &TForm1::bsSkinButton14Click);
  connect(bsSkinButton15, &QToolButton::clicked, this, &TForm1::bsSkinButton15Click);
  connect(bsSkinButton16, &QToolButton::clicked, this, &TForm1::bsSkinButton16Click);
  connect(bsSkinButton20, &QToolButton::clicked, this, &TForm1::bsSkinButton20Click);
  connect(bsSkinButton22, &QToolButton::clicked, this, &TForm1::bsSkinButton22Click);

  bsSkinPopupMenu2 = new QMenu(bsSkinButton23);
  bsSkinPopupMenu2->setObjectName(QStringLiteral("bsSkinPopupMenu2"));
  MenuItem1 = bsSkinPopupMenu2->addAction(tr("打开快照目录"), this, &TForm1::MenuItem1Click);
  MenuItem2 = bsSkinPopupMenu2->addAction(tr("设置快照目录"), this, &TForm1::MenuItem2Click);
  bsSkinPopupMenu2->addSeparator();
  QMenu *types = bsSkinPopupMenu2->addMenu(tr("快照保存类型"));
  // A QActionGroup is exclusive by default, so checking one format unchecks the other three.
  auto *group = new QActionGroup(types);
  auto type = [types, group](const QString &AText, const char *AName) {
    QAction *a = types->addAction(AText);
    a->setObjectName(QString::fromLatin1(AName));
    a->setCheckable(true);
    group->addAction(a);
    return a;
  };
  BMP1 = type(tr("BMP文件"), "BMP1");
  JPG1 = type(tr("JPG文件"), "JPG1");
  GIF1 = type(tr("GIF文件"), "GIF1");
  PNG1 = type(tr("PNG文件"), "PNG1");
  // BMP stays checked only until SnapShotFormat reads the stored choice, which happens when the
  // menu opens or a snapshot is taken.
  BMP1->setChecked(true);
  connect(BMP1, &QAction::triggered, this, &TForm1::BMP1Click);
  connect(JPG1, &QAction::triggered, this, &TForm1::JPG1Click);
  connect(GIF1, &QAction::triggered, this, &TForm1::GIF1Click);
  connect(PNG1, &QAction::triggered, this, &TForm1::PNG1Click);
  // The menu drops down on the press and shows the stored choice.
  bsSkinButton23->setMenu(bsSkinPopupMenu2);
  bsSkinButton23->setPopupMode(QToolButton::InstantPopup);
  bsSkinButton23->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
  connect(bsSkinPopupMenu2, &QMenu::aboutToShow, this, &TForm1::bsSkinButton23Click);

  bsSkinSlider1->setSingleStep(5);
  connect(bsSkinSlider1, &TPositionSlider::MouseDown, this, &TForm1::bsSkinSlider1MouseDown);
  connect(bsSkinSlider1, &TPositionSlider::MouseUp, this, &TForm1::bsSkinSlider1MouseUp);
  connect(bsSkinSlider1, &QSlider::valueChanged, this, [this] {
    // While held, the picture follows the slider; a move made while the last seek is still
    // under way is skipped, the release seeks to where the slider ends.
    if (bsSkinSlider1_down_UP == KDown && !FTrackChanging && FFPlayer)
      FFPlayer->Seek(SliderTime(), {}, false);
  });
}

// Must run before any handler here that calls FFPlayer without a null check, such as
// Button31Click, the button clicks and the slider presses.
void TForm1::PreparePreviewPlayer() {
  FFPlayer = std::make_unique<TFFPlayer>(this);
  // The settings in force for the preview.
  FFPlayer->SetAudioDriver(adDefault);
  FFPlayer->SetVideoDriver(vdDefault);
  FFPlayer->SetAspectRatio(0);
  FFPlayer->SetAudioVolume(128);
  FFPlayer->SetHook(false);
  FFPlayer->SetTriggerEventInMainThread(true);
  FFPlayer->SetOnFileOpen([this](TCustomPlayer *ASender, int64_t ADuration, int AWidth, int AHeight,
                                 int &AScreenWidth, int &AScreenHeight) {
    FFPlayerFileOpen(ASender, ADuration, AWidth, AHeight, AScreenWidth, AScreenHeight);
  });
  FFPlayer->SetOnPosition(
      [this](TCustomPlayer *ASender, int64_t APTS) { FFPlayerPosition(ASender, APTS); });
  FFPlayer->SetOnState(
      [this](TCustomPlayer *ASender, TPlayState AState) { FFPlayerState(ASender, AState); });
  Panel6->SetPlaceholder(QPixmap(QStringLiteral(":/glyphs/preview_screen.png")));
  // The slider starts out released, so position reports from the player are allowed to move it.
  bsSkinSlider1_down_UP = KUp;
  // FPreviewing is still false at this point, so every player button and the slider start
  // disabled.
  UpdatePlayerButtons();
}

// The file name argument is ignored; Button31Click always opens T_Movie_PLayer_FileName.
void TForm1::PreviewOpen(const QString &) {
  Button31Click();
}

void TForm1::PreviewStop() {
  if (FFPlayer)
    FFPlayer->Stop(true);
  // The flags are cleared here rather than waiting for a psStop event, so the buttons disable
  // straight away.
  FPreviewing = false;
  FPreviewPicture = false;
  UpdatePlayerButtons();
}

void TForm1::PreviewSliderReset() {
  SetSliderPosition(0);
}

// After this, player events no longer reach the form's handlers, including the hook callback.
void TForm1::DetachPlayerEvents() {
  if (!FFPlayer)
    return;
  FFPlayer->SetOnFileOpen(nullptr);
  FFPlayer->SetOnPosition(nullptr);
  FFPlayer->SetOnState(nullptr);
  FFPlayer->SetOnHook(nullptr);
}

void TForm1::Button31Click() {
  // The AV library is loaded on the first open only. If loading fails, the error is logged and
  // nothing is opened.
  if (!FFPlayer->AVLibLoaded() && !FFPlayer->LoadAVLib(FPaths.LibraryFolder().toStdString())) {
    AppendLog(QString::fromStdString(FFPlayer->LastErrMsg()));
    return;
  }
  // With FScreenControl set, FFPlayerFileOpen reports Panel6's size as the screen size.
  FScreenControl = Panel6;
  FFPlayer->SetAudioDriver(adDefault);
  FFPlayer->SetVideoDriver(vdDefault);
  OpenPreview(T_Movie_PLayer_FileName);
}

void TForm1::OpenPreview(const QString &AFileName) {
  FPreviewPicture = false;
  // FPreviewPicture stays false here. FFPlayerFileOpen sets it once the frame size is known.
  FPreviewing = FFPlayer->Open(AFileName.toStdString(), Panel6, true);
  if (!FPreviewing)
    AppendLog(QString::fromStdString(FFPlayer->LastErrMsg()));
  UpdatePlayerButtons();
}

void TForm1::FFPlayerFileOpen(TCustomPlayer *, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                              int &AScreenWidth, int &AScreenHeight) {
  // The player's prober is bound to the file the player has just opened: its facts cost no
  // second open of the file.
  QString info;
  {
    const TPlayerProbe probe = FFPlayer->AVProbe();
    if (probe->FileHandle() != nullptr)
      info = QString::fromStdString(probe->FileInfoText());
  }
  // Converts CRLF line endings and drops one trailing newline, so "a\r\nb\r\n" is logged as
  // "a\nb".
  info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (info.endsWith(QLatin1Char('\n')))
    info.chop(1);
  if (!info.isEmpty())
    AppendLog(info);
  // ADuration is in microseconds: 90000000 is logged as "duration: 90.000000".
  AppendLog(QString::asprintf("duration: %f, frame size: %dx%d", double(ADuration) / 1000000.0,
                              AFrameWidth, AFrameHeight));
  // If there is no screen control and no primary screen, both outputs keep the values the player
  // passed in.
  if (FScreenControl) {
    AScreenWidth = FScreenControl->width();
    AScreenHeight = FScreenControl->height();
  } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
    AScreenWidth = screen->size().width();
    AScreenHeight = screen->size().height();
  }
  FDuration = ADuration;
  // A file without a picture (0x0 frame size) leaves FPreviewPicture false, which keeps the
  // snapshot button disabled.
  FPreviewPicture = AFrameWidth > 0 && AFrameHeight > 0;
  // The flag makes the valueChanged handler skip its seek while the slider is reset to 0.
  FTrackChanging = true;
  bsSkinSlider1->setSingleStep(5);
  // One slider unit per pixel of the slider's current width, at least 1. A 400-pixel slider runs
  // from 0 to 400. This is not redone on resize.
  bsSkinSlider1->setMaximum(std::max(1, bsSkinSlider1->width()));
  bsSkinSlider1->setValue(0);
  FTrackChanging = false;
}

void TForm1::FFPlayerPosition(TCustomPlayer *, int64_t APTS) {
  // While the slider is held, player reports are ignored so the handle stays under the mouse.
  if (bsSkinSlider1_down_UP == KDown)
    return;
  // With maximum 400, APTS 30000000 and FDuration 120000000, the slider goes to 100. The min keeps
  // a PTS past the end at the maximum.
  if (APTS >= 0 && FDuration > 0)
    SetSliderPosition(int(std::min<int64_t>(int64_t(bsSkinSlider1->maximum()) * APTS / FDuration,
                                            bsSkinSlider1->maximum())));
}

void TForm1::FFPlayerState(TCustomPlayer *, TPlayState AState) {
  AppendLog(QString::fromLatin1(StateName(AState)));
  switch (AState) {
  case psStop:
    FPreviewing = false;
    FPreviewPicture = false;
    // The panel shows its own picture again.
    Panel6->update();
    break;
  case psEnd:
    // A finished preview stands at its first picture.
    FFPlayer->Seek(int64_t(0), {sfAny}, false);
    FFPlayer->Pause();
    break;
  default:
    // The window never stays on top: the setting that would ask for it is off.
    break;
  }
  UpdatePlayerButtons();
}

void TForm1::UpdatePlayerButtons() {
  // Having no player counts as paused.
  const bool paused = !FFPlayer || FFPlayer->Paused();
  // Play is enabled only while paused, and pause only while playing; both need an open preview.
  bsSkinButton13->setEnabled(FPreviewing && paused);
  bsSkinButton14->setEnabled(FPreviewing && !paused);
  bsSkinButton15->setEnabled(FPreviewing);
  bsSkinButton22->setEnabled(FPreviewing && FPreviewPicture);
  bsSkinSlider1->setEnabled(FPreviewing && FDuration > 0);
}

void TForm1::bsSkinButton13Click() {
  FFPlayer->Resume();
  UpdatePlayerButtons();
  lvFiles->setFocus();
}

void TForm1::bsSkinButton14Click() {
  FFPlayer->Pause();
  UpdatePlayerButtons();
  lvFiles->setFocus();
}

void TForm1::bsSkinButton15Click() {
  // Stop needs a selected job. It rewinds by stopping and reopening the file. If that throws, the
  // preview is closed with PreviewStop.
  if (SelectedJob() == nullptr)
    return;
  try {
    FFPlayer->Stop(true);
    OpenPreview(T_Movie_PLayer_FileName);
    lvFiles->setFocus();
  } catch (const std::exception &) {
    PreviewStop();
  }
}

void TForm1::bsSkinButton16Click() {
  FFPlayer->SetMute(true);
  bsSkinButton20->show();
  bsSkinButton16->hide();
}

void TForm1::bsSkinButton20Click() {
  FFPlayer->SetMute(false);
  bsSkinButton16->show();
  bsSkinButton20->hide();
}

// Raising FTrackChanging around a programmatic move keeps the valueChanged handler from issuing a
// seek.
void TForm1::SetSliderPosition(int AValue) {
  FTrackChanging = true;
  bsSkinSlider1->setValue(AValue);
  FTrackChanging = false;
}

// This is the inverse of the mapping in FFPlayerPosition: value 100 of 400 with FDuration
// 120000000 gives 30000000. The max with 1 prevents a division by zero.
int64_t TForm1::SliderTime() const {
  const int maximum = std::max(1, bsSkinSlider1->maximum());
  return FDuration * bsSkinSlider1->value() / maximum;
}

void TForm1::bsSkinSlider1MouseDown() {
  bsSkinSlider1_down_UP = KDown;
  // The press pauses, and bsSkinSlider1MouseUp always resumes, whatever the play state was before
  // the press.
  FFPlayer->Pause();
  UpdatePlayerButtons();
}

void TForm1::bsSkinSlider1MouseUp() {
  FFPlayer->Pause();
  const int64_t target = SliderTime();
  // A seek made while dragging may still be under way; this one, the last, must not be lost.
  if (!FFPlayer->Seek(target, {}, false))
    WaitServing([&] { return FFPlayer->Seek(target, {}, false) || !FPreviewing; },
                std::chrono::seconds(1));
  FFPlayer->Resume();
  bsSkinSlider1_down_UP = KUp;
  UpdatePlayerButtons();
}

QString TForm1::SnapShotFolder() {
  const QString folder = ReadSnapShotDir(FIni, FPaths.DefaultSnapShotPath);
  // A folder that cannot be made shows when the picture is saved into it.
  QDir().mkpath(folder);
  return folder;
}

TPictureFormat TForm1::SnapShotFormat() {
  // The format starts at pfBMP, which PictureFormatFromText may replace from the stored text.
  // items[format] assumes the enum order BMP, JPG, GIF, PNG is 0 to 3.
  TPictureFormat format = pfBMP;
  PictureFormatFromText(ReadSnapShotPicture(FIni), format);
  QAction *items[] = {BMP1, JPG1, GIF1, PNG1};
  items[format]->setChecked(true);
  return format;
}

void TForm1::bsSkinButton22Click() {
  // The folder is made and the menu check refreshed before the picture is tested, so both happen
  // even when there is no frame.
  const QImage picture = FFPlayer->CurrentFrame().copy();
  const QString folder = SnapShotFolder();
  const TPictureFormat format = SnapShotFormat();
  // A zero-width image means there is no current frame; in that case nothing is saved and no
  // message is shown.
  if (picture.width() <= 0)
    return;
  QString error;
  const QString saved =
      SaveSnapShot(picture, folder, SnapShotBaseName(T_Movie_PLayer_FileName), format, &error);
  if (saved.isEmpty()) {
    // Nothing was written: the user is told why.
    AppendLog(error);
    FDialogs->Message(this, error);
    return;
  }
  // The message stays in the status bar for 5000 ms.
  statusBar()->showMessage(tr("快照已保存：%1").arg(QDir::toNativeSeparators(saved)), 5000);
}

void TForm1::bsSkinButton23Click() {
  SnapShotFormat();
}

void TForm1::MenuItem1Click() {
  FActions->OpenFolder(SnapShotFolder());
}

void TForm1::MenuItem2Click() {
  // The folder dialog starts at the stored snapshot folder. MenuItem2ClickCore ignores an empty
  // result and any path that is not an existing directory.
  MenuItem2ClickCore(FDialogs->ChooseFolder(this, tr("选择输出目录"),
                                            ReadSnapShotDir(FIni, FPaths.DefaultSnapShotPath)));
}

void TForm1::MenuItem2ClickCore(const QString &AFolder) {
  if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir())
    return;
  WriteSnapShotDir(FIni, AFolder);
}

// Stores the chosen format and checks its menu item. It uses the same enum-to-index order as
// SnapShotFormat.
void TForm1::ChooseSnapShotFormat(TPictureFormat AFormat) {
  WriteSnapShotPicture(FIni, PictureFormatText(AFormat));
  QAction *items[] = {BMP1, JPG1, GIF1, PNG1};
  items[AFormat]->setChecked(true);
}

void TForm1::BMP1Click() {
  ChooseSnapShotFormat(pfBMP);
}

void TForm1::JPG1Click() {
  ChooseSnapShotFormat(pfJPG);
}

void TForm1::GIF1Click() {
  ChooseSnapShotFormat(pfGIF);
}

void TForm1::PNG1Click() {
  ChooseSnapShotFormat(pfPNG);
}
