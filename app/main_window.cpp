/*
 * Builds and runs the main window of a program that converts video and audio files. It holds a job
 * list with a placeholder picture and drop target, format and output-folder pickers, a panel of
 * preset lists, a preview player, a toolbar with menus, and a separate log panel. The constructor
 * runs CreateWidgets and then FormCreate, which reads the saved settings and puts the window in
 * its empty state. The enabled state of every command comes from FWindowState in
 * ApplyCommandStates, so state changes go through SetWindowState. Logger lines gather in
 * FLogPending and reach the panel in batches. Closing detaches events, stops tasks and writes
 * settings once, guarded by FClosing.
 */
#include "main_window.h"

#include "about_box.h"
#include "app_icon.h"
#include "av_probe.h"
#include "change_combo_box.h"
#include "ff_logger.h"
#include "ff_player.h"
#include "options_dialog.h"
#include "player_screen.h"
#include "position_slider.h"
#include "system_actions.h"
#include "task_list_link.h"
#include "ui_language.h"
#include "window_dialogs.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextEdit>
#include <QMimeData>
#include <QStyleOptionProgressBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

// Resources of a static library are only linked when something names them.
static void InitAppResources() {
  // Registers the ":/" resources that Glyph, GlyphPair and the empty-list picture load from; the
  // constructor calls this before any widget is built.
  Q_INIT_RESOURCE(app);
}

namespace {

// The window title; ProgramTitle hands the same text to other code.
const QString KTitle = QStringLiteral("凌川安卓手机格式转换器");

// An icon whose disabled state shows its own greyed picture.
QIcon GlyphPair(const QString &AName) {
  QIcon icon;
  // Both files are named after AName: "add" gives add.png for the normal state and
  // add_disabled.png for the disabled one.
  icon.addPixmap(QPixmap(QStringLiteral(":/glyphs/%1.png").arg(AName)), QIcon::Normal);
  icon.addPixmap(QPixmap(QStringLiteral(":/glyphs/%1_disabled.png").arg(AName)), QIcon::Disabled);
  return icon;
}

// Only the normal picture is loaded; the disabled look is the greying QIcon derives by itself,
// unlike GlyphPair.
QIcon Glyph(const QString &AName) {
  return QIcon(QPixmap(QStringLiteral(":/glyphs/%1.png").arg(AName)));
}

// Grid lines between the cells of the job list, and the progress cell drawn as a bar with its
// text ("N/A" and empty cells stay text).
class TGridDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

protected:
  // Qt calls this for every cell it paints, and paint calls it for the bar's background, so the
  // shortened file name and the elide mode apply in both places.
  void initStyleOption(QStyleOptionViewItem *AOption, const QModelIndex &AIndex) const override {
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    // The input column holds the full path (the job list and the tooltip use it); the cell
    // shows its file name. A narrow cell keeps the end of the name, as for an output in a
    // subfolder.
    if (AIndex.column() == Col(jcInputFile)) {
      // A path such as "/data/in/clip.mp4" shows as "clip.mp4"; a text ending in a slash, or with
      // none, is left whole because there is no name after it.
      const qsizetype slash = AOption->text.lastIndexOf(QLatin1Char('/'));
      if (slash >= 0 && slash + 1 < AOption->text.size())
        AOption->text = AOption->text.mid(slash + 1);
      // Eliding on the left keeps the name's end and extension visible when the column is narrow.
      AOption->textElideMode = Qt::ElideLeft;
    } else if (AIndex.column() == Col(jcOutputFile) && AOption->text.contains(QLatin1Char('/'))) {
      // An output name without a folder part keeps the view's ElideMiddle, which CreateJobArea
      // sets.
      AOption->textElideMode = Qt::ElideLeft;
    }
  }

public:
  // Draws a progress cell as a bar carrying the cell's own text, and any other cell as usual; both
  // kinds then get the grid lines.
  void paint(QPainter *APainter, const QStyleOptionViewItem &AOption,
             const QModelIndex &AIndex) const override {
    const QString text = AIndex.data().toString();
    // "37%", or with a note after it: "37% (已停止)".
    const qsizetype sign = text.indexOf(QLatin1Char('%'));
    bool percent = false;
    const int value =
        AIndex.column() == Col(jcProgress) && sign > 0 ? text.left(sign).toInt(&percent) : 0;
    if (percent) {
      // The background is painted from a copy with the text cleared, so the selection highlight
      // shows under the bar without the text being drawn twice.
      QStyleOptionViewItem background = AOption;
      initStyleOption(&background, AIndex);
      background.text.clear();
      QStyle *style = AOption.widget ? AOption.widget->style() : QApplication::style();
      style->drawControl(QStyle::CE_ItemViewItem, &background, APainter, AOption.widget);
      QStyleOptionProgressBar bar;
      // The inset of 2 pixels on the top and left and 3 on the bottom and right keeps the bar
      // clear of the grid lines drawn afterwards.
      bar.rect = AOption.rect.adjusted(2, 2, -3, -3);
      bar.minimum = 0;
      bar.maximum = 100;
      // A value outside 0–100, such as "120%", fills the bar to its end while the text still reads
      // as the cell does.
      bar.progress = std::clamp(value, 0, 100);
      // The text gets 4 pixels less than the bar; a long note after the percentage is cut at its
      // end.
      bar.text = AOption.fontMetrics.elidedText(text, Qt::ElideRight, bar.rect.width() - 4);
      bar.textVisible = true;
      bar.textAlignment = Qt::AlignCenter;
      bar.state = AOption.state | QStyle::State_Horizontal;
      bar.palette = AOption.palette;
      bar.fontMetrics = AOption.fontMetrics;
      style->drawControl(QStyle::CE_ProgressBar, &bar, APainter, AOption.widget);
    } else {
      QStyledItemDelegate::paint(APainter, AOption, AIndex);
    }
    // The lines go on the bottom and right edges of every cell after either branch; save and
    // restore keep the pen change from reaching later painting.
    APainter->save();
    APainter->setPen(QColor(0xd5, 0xdc, 0xe4));
    const QRect r = AOption.rect;
    APainter->drawLine(r.bottomLeft(), r.bottomRight());
    APainter->drawLine(r.topRight(), r.bottomRight());
    APainter->restore();
  }
};

// The profile picker's items are 60 pixels high.
class TTallItemDelegate : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The width still comes from the base delegate; only the height is fixed, whatever the font.
  QSize sizeHint(const QStyleOptionViewItem &AOption, const QModelIndex &AIndex) const override {
    QSize size = QStyledItemDelegate::sizeHint(AOption, AIndex);
    size.setHeight(60);
    return size;
  }
};

// Makes an empty picker owned by AParent; the object name is read as Latin-1 text.
TChangeComboBox *ChoiceList(const char *AName, QWidget *AParent) {
  auto *box = new TChangeComboBox(AParent);
  box->setObjectName(QString::fromLatin1(AName));
  return box;
}

} // namespace

QString ProgramTitle() {
  return KTitle;
}

// InitAppResources must come before CreateWidgets, which loads glyphs and the placeholder from the
// resources; FormCreate comes last because it fills and reads the widgets built by then.
TForm1::TForm1(const TWindowContext &AContext, QWidget *AParent)
    : QMainWindow(AParent), FPaths(AContext.Paths), FIni(AContext.Paths.IniFile),
      FActions(AContext.Actions), FDialogs(AContext.Dialogs), FTasks(AContext.Tasks),
      FAVProbe(std::make_unique<TAVProbe>(this)) {
  setObjectName(QStringLiteral("Form1"));
  InitAppResources();
  CreateWidgets();
  FormCreate();
}

TForm1::~TForm1() {
  // A change not saved yet (the window was not closed first) is not lost. The list then goes
  // with the window's children: its removal is no change to save.
  if (FJobListDirty)
    SaveJobList();
  // Drops every connection from the list's model to this window, so rows removed as the children
  // go reach no slot of a window being destroyed.
  lvFiles->model()->disconnect(this);
  // The player's waits serve queued calls: none may reach a window that is going away.
  DetachPlayerEvents();
  // The player is released only after its events have been detached.
  FFPlayer.reset();
  // When closeEvent ran, it already removed the logger's callback; otherwise it is removed here so
  // the logger calls no destroyed window.
  if (!FClosing)
    GetLogger()->SetOnLog(nullptr);
}

// Either form may be null; ShowAbout and ShowOptions then do nothing.
void TForm1::SetForms(TForm2 *AForm2, TForm5 *AForm5) {
  FForm2 = AForm2;
  FForm5 = AForm5;
}

void TForm1::CreateWidgets() {
  setWindowTitle(KTitle);
  setWindowIcon(AppIcon());
  // The layout is made for its first size: the window can grow (the file-name columns take the
  // room), not shrink below it.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);

  // The menus must exist first: the toolbar's add menu, the job list's row menu and the log panel
  // all use their actions.
  CreateMenus();
  CreateToolBar();

  auto *central = new QWidget(this);
  auto *columns = new QHBoxLayout(central);
  columns->setContentsMargins(6, 4, 6, 4);
  columns->setSpacing(6);

  auto *left = new QVBoxLayout;
  left->setSpacing(4);
  // Stretch 1 gives the job list the spare height; the output area keeps its own.
  left->addWidget(CreateJobArea(), 1);
  left->addWidget(CreateOutputArea());
  auto *right = new QVBoxLayout;
  right->setSpacing(4);
  right->addWidget(CreateChoiceArea());
  // On the right the preview takes the spare height under the preset lists.
  right->addWidget(CreatePreviewArea(), 1);
  // The left column takes the spare width; the right one is made of groups fixed at 250 pixels.
  columns->addLayout(left, 1);
  columns->addLayout(right);
  setCentralWidget(central);

  statusBar()->showMessage(tr("就绪"));
  CreateLogPanel();

  // The minimum equals the first size, so the window can only grow.
  setMinimumSize(KWindowSize);
  resize(KWindowSize);
  // The window is centred on the primary screen's free area; without a primary screen it stays
  // where Qt places it.
  if (QScreen *screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TForm1::CreateMenus() {
  // Makes a named menu action wired to a member slot; ASlot is generic, so any TForm1 slot can be
  // passed.
  auto action = [this](QMenu *AMenu, const char *AName, const QString &AText, auto ASlot) {
    QAction *a = AMenu->addAction(AText);
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, ASlot);
    return a;
  };

  QMenu *file = menuBar()->addMenu(tr("文件"));
  mnuAddFile = action(file, "mnuAddFile", tr("添加一个文件"), &TForm1::btnAddClick);
  mnuAddFiles = action(file, "mnuAddFiles", tr("添加多个文件"), &TForm1::AddFiles);
  mnuAddFolder = action(file, "mnuAddFolder", tr("添加整个目录"), &TForm1::AddFolder);
  file->addSeparator();
  mnuExit = action(file, "mnuExit", tr("退出"), &TForm1::ExitClick);

  QMenu *edit = menuBar()->addMenu(tr("编辑"));
  mnuMoveUp = action(edit, "mnuMoveUp", tr("上移文件"), &TForm1::MoveJobUp);
  mnuMoveDown = action(edit, "mnuMoveDown", tr("下移文件"), &TForm1::MoveJobDown);
  edit->addSeparator();
  mnuRemove = action(edit, "mnuRemove", tr("删除选择"), &TForm1::btnRemoveClick);
  mnuClear = action(edit, "mnuClear", tr("清空文件"), &TForm1::btnClearClick);
  edit->addSeparator();
  mnuRename = action(edit, "mnuRename", tr("重新命名"), &TForm1::BeginRename);
  edit->addSeparator();
  mnuApplyAll = action(edit, "mnuApplyAll", tr("应用到全部"), &TForm1::ApplyToAllClick);

  QMenu *run = menuBar()->addMenu(tr("动作"));
  mnuStart = action(run, "mnuStart", tr("开始转换"), &TForm1::btnStartClick);
  mnuStop = action(run, "mnuStop", tr("停止转换"), &TForm1::btnStopClick);
  mnuPause = action(run, "mnuPause", tr("暂停转换"), &TForm1::btnPauseClick);
  mnuResume = action(run, "mnuResume", tr("继续转换"), &TForm1::btnResumeClick);
  run->addSeparator();
  mnuReconvert = action(run, "mnuReconvert", tr("重新转换"), &TForm1::ReconvertClick);
  run->addSeparator();
  mnuOptions = action(run, "mnuOptions", tr("选项设置"), &TForm1::ShowOptions);

  // Keys of the window; each works only while its command is on.
  mnuAddFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
  mnuAddFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
  mnuExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  mnuRemove->setShortcut(QKeySequence(Qt::Key_Delete));
  mnuRename->setShortcut(QKeySequence(Qt::Key_F2));
  // Ctrl with the main Return key and with the keypad's Enter key both start a run.
  const QList<QKeySequence> startKeys{QKeySequence(Qt::CTRL | Qt::Key_Return),
                                      QKeySequence(Qt::CTRL | Qt::Key_Enter)};
  mnuStart->setShortcuts(startKeys);
  mnuStop->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
  // One key for both: only one of them is on at a time.
  mnuPause->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  mnuResume->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_P));
  // A hidden window action with the same keys as 开始. ApplyCommandStates turns it on only while the
  // toolbar's 开始 is on and the menu's is off, so no two enabled actions claim Ctrl+Enter at once.
  FStartKey = new QAction(this);
  FStartKey->setObjectName(QStringLiteral("actStartKey"));
  FStartKey->setShortcuts(startKeys);
  FStartKey->setEnabled(false);
  connect(FStartKey, &QAction::triggered, this, &TForm1::btnStartClick);
  // Added to the window, so its shortcut works without the action sitting in any menu.
  addAction(FStartKey);

  QMenu *view = menuBar()->addMenu(tr("查看"));
  // This action's toggled signal is wired in CreateLogPanel, to show or hide the log panel.
  mnuShowLog = view->addAction(tr("日志窗口"));
  mnuShowLog->setObjectName(QStringLiteral("mnuShowLog"));
  mnuShowLog->setCheckable(true);

  QMenu *help = menuBar()->addMenu(tr("帮助"));
  mnuHelp = action(help, "mnuHelp", tr("帮助系统"), &TForm1::ShowHelp);
  mnuHelp->setShortcut(QKeySequence(Qt::Key_F1));
  // As an application shortcut, F1 also works while another window of the program has the focus.
  mnuHelp->setShortcutContext(Qt::ApplicationShortcut);
  help->addSeparator();
  mnuAbout = action(help, "mnuAbout", tr("关于软件"), &TForm1::ShowAbout);
}

void TForm1::CreateToolBar() {
  QToolBar *bar = addToolBar(tr("工具栏"));
  bar->setObjectName(QStringLiteral("tbMain"));
  bar->setMovable(false);
  bar->setFloatable(false);
  bar->setIconSize(QSize(32, 32));
  bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  // The toolbar cannot be hidden through its toggle action, and with the window's context menu off
  // no right-click menu offers to hide it.
  bar->toggleViewAction()->setEnabled(false);
  setContextMenuPolicy(Qt::NoContextMenu);

  auto button = [this, bar](const char *AName, const QString &AText, const QString &AGlyph,
                            auto ASlot) {
    auto *b = new QToolButton(bar);
    b->setObjectName(QString::fromLatin1(AName));
    b->setText(AText);
    b->setToolTip(AText);
    b->setIcon(GlyphPair(AGlyph));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setAutoRaise(true);
    b->setMinimumWidth(56);
    // btnAdd passes nullptr and gets no clicked handler: a click on it only opens its menu.
    if constexpr (!std::is_same_v<decltype(ASlot), std::nullptr_t>)
      connect(b, &QToolButton::clicked, this, ASlot);
    return b;
  };

  btnAdd = button("btnAdd", tr("添加"), QStringLiteral("add"), nullptr);
  auto *addMenu = new QMenu(btnAdd);
  // The menu holds the File menu's own actions, so their enabled state and slots are shared with
  // it.
  addMenu->addAction(mnuAddFile);
  addMenu->addAction(mnuAddFiles);
  addMenu->addAction(mnuAddFolder);
  btnAdd->setMenu(addMenu);
  // With an instant popup, a click anywhere on the button opens the menu at once.
  btnAdd->setPopupMode(QToolButton::InstantPopup);
  btnRemove = button("btnRemove", tr("删除"), QStringLiteral("remove"), &TForm1::btnRemoveClick);
  btnClear = button("btnClear", tr("清空"), QStringLiteral("clear"), &TForm1::btnClearClick);
  btnStart = button("btnStart", tr("开始"), QStringLiteral("start"), &TForm1::btnStartClick);
  btnStop = button("btnStop", tr("停止"), QStringLiteral("stop"), &TForm1::btnStopClick);
  btnPause = button("btnPause", tr("暂停"), QStringLiteral("pause"), &TForm1::btnPauseClick);
  btnResume = button("btnResume", tr("继续"), QStringLiteral("resume"), &TForm1::btnResumeClick);
  btnOptions = button("btnOptions", tr("选项"), QStringLiteral("options"), &TForm1::ShowOptions);

  // A toolbar widget takes its enabled state from its place, so both are kept in step.
  auto place = [this, bar](QToolButton *AButton) {
    QAction *a = bar->addWidget(AButton);
    // FToolPlaces maps each button to its toolbar action; ApplyCommandStates looks up the action
    // there to switch it with the button.
    FToolPlaces.insert(AButton, a);
    return a;
  };
  place(btnAdd);
  bar->addSeparator();
  place(btnRemove);
  place(btnClear);
  bar->addSeparator();
  place(btnStart);
  place(btnStop);
  // Pause and resume keep their places so ApplyCommandStates can show one and hide the other.
  FPausePlace = place(btnPause);
  FResumePlace = place(btnResume);
  bar->addSeparator();
  place(btnOptions);
}

QWidget *TForm1::CreateJobArea() {
  auto *area = new QWidget(this);
  auto *layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(3);

  // The list and the picture over it share one cell, the picture on top.
  auto *stack = new QWidget(area);
  auto *stackLayout = new QGridLayout(stack);
  stackLayout->setContentsMargins(0, 0, 0, 0);

  lvFiles = new QTreeWidget(stack);
  lvFiles->setObjectName(QStringLiteral("lvFiles"));
  // There is one column beyond the job list's columns, for the time left added below.
  lvFiles->setColumnCount(JobColumnCount + 1);
  QStringList captions;
  for (const TJobColumnInfo &column : JobColumns())
    captions << CatalogText(column.Caption, column.EnglishCaption);
  lvFiles->setHeaderLabels(captions);
  for (int i = 0; i < JobColumnCount; ++i) {
    const int width = JobColumns()[i].Width;
    // A width of 0 in the job list's column table hides that column.
    lvFiles->setColumnHidden(i, width == 0);
    if (width > 0)
      lvFiles->setColumnWidth(i, width);
  }
  // The frame rate of a running conversion, which the job list keeps no caption for.
  captions[Col(jcFPS)] = CatalogText("帧率", "FPS");
  captions << CatalogText("剩余时间", "Time left");
  // The captions are set again, now including the frame rate and time-left texts.
  lvFiles->setHeaderLabels(captions);
  // The frame-rate column is shown at 50 pixels even when the table hides it.
  lvFiles->setColumnHidden(Col(jcFPS), false);
  lvFiles->setColumnWidth(Col(jcFPS), 50);
  lvFiles->setColumnWidth(KTimeLeftColumn, 70);
  // Shown beside the frame rate, where a running conversion's figures are.
  lvFiles->header()->moveSection(lvFiles->header()->visualIndex(KTimeLeftColumn),
                                 lvFiles->header()->visualIndex(Col(jcFPS)) + 1);
  // With no stretched last section and fixed sections, FitNameColumns decides how widths follow a
  // resize.
  lvFiles->header()->setStretchLastSection(false);
  lvFiles->header()->setSectionsMovable(false);
  lvFiles->setRootIsDecorated(false);
  lvFiles->setItemsExpandable(false);
  lvFiles->setUniformRowHeights(true);
  lvFiles->setSelectionMode(QAbstractItemView::SingleSelection);
  lvFiles->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Qt's own editors stay off; renaming goes through edt, placed by the window.
  lvFiles->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvFiles->setAllColumnsShowFocus(true);
  lvFiles->setItemDelegate(new TGridDelegate(lvFiles));
  lvFiles->setTextElideMode(Qt::ElideMiddle);
  // The window filters the viewport for resizes, drag-and-drop and mouse presses; see eventFilter.
  lvFiles->viewport()->installEventFilter(this);
  lvFiles->viewport()->setAcceptDrops(true);
  // While FRowSurgery is nonzero, the selection changes that moving or removing rows causes are
  // ignored; a change that leaves no row selected is ignored too.
  connect(lvFiles, &QTreeWidget::itemSelectionChanged, this, [this] {
    if (FRowSurgery == 0 && SelectedJob() != nullptr)
      lvFilesSelectItem();
  });
  connect(lvFiles, &QTreeWidget::itemDoubleClicked, this, [this] { lvFilesDblClick(); });
  pmJobs = new QMenu(lvFiles);
  pmJobs->setObjectName(QStringLiteral("pmJobs"));
  // The row-only actions are owned by the row menu.
  auto rowAction = [this](const char *AName, const QString &AText, auto ASlot) {
    auto *a = new QAction(AText, pmJobs);
    a->setObjectName(QString::fromLatin1(AName));
    connect(a, &QAction::triggered, this, ASlot);
    return a;
  };
  mnuPlay = rowAction("mnuPlay", tr("播放"), &TForm1::bsSkinButton13Click);
  mnuOpenJobFolder = rowAction("mnuOpenJobFolder", tr("打开输出目录"), &TForm1::OpenJobFolder);
  mnuMediaInfo = rowAction("mnuMediaInfo", tr("媒体信息"), &TForm1::ShowMediaInfo);
  pmJobs->addAction(mnuPlay);
  // Rename, remove, the moves and reconvert are the Edit and Action menus' own actions, so
  // ApplyCommandStates switches them here too.
  pmJobs->addAction(mnuRename);
  pmJobs->addAction(mnuRemove);
  pmJobs->addSeparator();
  pmJobs->addAction(mnuMoveUp);
  pmJobs->addAction(mnuMoveDown);
  pmJobs->addSeparator();
  pmJobs->addAction(mnuReconvert);
  pmJobs->addAction(mnuOpenJobFolder);
  pmJobs->addAction(mnuMediaInfo);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvFiles, &QWidget::customContextMenuRequested, this, &TForm1::ShowRowMenu);
  BindJobListSaving();

  // A child of the viewport, the rename box can be placed over a row in viewport coordinates; it
  // stays hidden until a rename starts, and the filter handles its keys and focus.
  edt = new QLineEdit(lvFiles->viewport());
  edt->setObjectName(QStringLiteral("edt"));
  edt->hide();
  edt->installEventFilter(this);

  auto *empty = new QLabel(stack);
  empty->setObjectName(QStringLiteral("pnlEmptyList"));
  empty->setAlignment(Qt::AlignCenter);
  empty->setAutoFillBackground(true);
  empty->setFrameShape(QFrame::StyledPanel);
  empty->setTextFormat(Qt::RichText);
  empty->setText(
      QStringLiteral("<img src=\":/glyphs/placeholder.png\"><br><br>"
                     "<span style=\"color:#5a6b7d\">%1</span>")
          .arg(tr("点击工具栏上的“添加”按钮，添加需要转换的视频或音频文件").toHtmlEscaped()));
  QPalette palette = empty->palette();
  palette.setColor(QPalette::Window, Qt::white);
  empty->setPalette(palette);
  // The placeholder takes drops like the list does; eventFilter handles both the same way.
  empty->setAcceptDrops(true);
  empty->installEventFilter(this);
  pnlEmptyList = empty;

  // The list and the placeholder share cell 0,0; raise puts the placeholder on top of the list.
  stackLayout->addWidget(lvFiles, 0, 0);
  stackLayout->addWidget(pnlEmptyList, 0, 0);
  pnlEmptyList->raise();
  layout->addWidget(stack, 1);

  auto *buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  // Makes a small named push button in the job area with a 16-pixel icon and its text as tooltip.
  auto button = [area](const char *AName, const QString &AText, const QIcon &AIcon) {
    auto *b = new QPushButton(AIcon, AText, area);
    b->setObjectName(QString::fromLatin1(AName));
    b->setToolTip(AText);
    b->setIconSize(QSize(16, 16));
    return b;
  };
  btnMoveUp = button("btnMoveUp", tr("上移"), Glyph(QStringLiteral("up")));
  btnMoveDown = button("btnMoveDown", tr("下移"), Glyph(QStringLiteral("down")));
  btnRename = button("btnRename", tr("重命名"), GlyphPair(QStringLiteral("rename")));
  connect(btnMoveUp, &QPushButton::clicked, this, &TForm1::MoveJobUp);
  connect(btnMoveDown, &QPushButton::clicked, this, &TForm1::MoveJobDown);
  connect(btnRename, &QPushButton::clicked, this, &TForm1::BeginRename);
  buttons->addWidget(btnMoveUp);
  buttons->addWidget(btnMoveDown);
  buttons->addWidget(btnRename);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  return area;
}

QWidget *TForm1::CreateOutputArea() {
  auto *area = new QWidget(this);
  auto *layout = new QVBoxLayout(area);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);

  auto *format = new QGroupBox(tr("输出格式"), area);
  auto *formatLayout = new QHBoxLayout(format);
  formatLayout->setContentsMargins(6, 2, 6, 4);
  bsSkinOfficeComboBox2 = ChoiceList("bsSkinOfficeComboBox2", format);
  bsSkinOfficeComboBox1 = ChoiceList("bsSkinOfficeComboBox1", format);
  bsSkinOfficeComboBox2->setIconSize(QSize(24, 24));
  bsSkinOfficeComboBox1->setIconSize(QSize(32, 32));
  // A plain list view replaces the default one so the 60-pixel delegate and 32-pixel icons apply
  // to the popup's items.
  bsSkinOfficeComboBox1->setView(new QListView(bsSkinOfficeComboBox1));
  bsSkinOfficeComboBox1->view()->setItemDelegate(new TTallItemDelegate(bsSkinOfficeComboBox1));
  bsSkinOfficeComboBox1->view()->setIconSize(QSize(32, 32));
  // A list under the box, tall enough for the largest category; where the screen is lower the
  // list keeps to it and scrolls. The style's own popup would cover the box and the window.
  qsizetype largest = 0;
  // With categories of 5, 12 and 8 profiles, the popup shows up to 12 items before it scrolls.
  for (const TCategory &category : Categories())
    largest = std::max(largest, static_cast<qsizetype>(category.Profiles.size()));
  bsSkinOfficeComboBox1->setMaxVisibleItems(static_cast<int>(largest));
  // combobox-popup: 0 makes Qt drop the list below the box instead of using the style's popup.
  bsSkinOfficeComboBox1->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
  // The view was set up for the style's popup, which scrolls by arrows and hides the bar.
  bsSkinOfficeComboBox1->view()->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  bsSkinOfficeComboBox1->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bsSkinOfficeComboBox2->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  bsSkinOfficeComboBox1->setMinimumContentsLength(16);
  bsSkinOfficeComboBox2->setMinimumContentsLength(8);
  // The two pickers share the row's width two to five.
  formatLayout->addWidget(bsSkinOfficeComboBox2, 2);
  formatLayout->addWidget(bsSkinOfficeComboBox1, 5);
  connect(bsSkinOfficeComboBox2, &TChangeComboBox::Change, this,
          &TForm1::bsSkinOfficeComboBox2Change);
  connect(bsSkinOfficeComboBox1, &TChangeComboBox::Change, this,
          &TForm1::bsSkinOfficeComboBox1Change);

  auto *folder = new QGroupBox(tr("输出目录"), area);
  auto *folderLayout = new QHBoxLayout(folder);
  folderLayout->setContentsMargins(6, 2, 6, 4);
  Video_OutPut_Folder_Edit = new QLineEdit(folder);
  Video_OutPut_Folder_Edit->setObjectName(QStringLiteral("Video_OutPut_Folder_Edit"));
  // editingFinished comes on Enter or when the field loses the focus after a change.
  connect(Video_OutPut_Folder_Edit, &QLineEdit::editingFinished, this, &TForm1::OutputFolderEdited);
  btnBrowse = new QPushButton(tr("浏览..."), folder);
  btnBrowse->setObjectName(QStringLiteral("btnBrowse"));
  btnBrowse->setIcon(Glyph(QStringLiteral("folder")));
  btnOpenFolder = new QPushButton(tr("打开"), folder);
  btnOpenFolder->setObjectName(QStringLiteral("btnOpenFolder"));
  connect(btnBrowse, &QPushButton::clicked, this, &TForm1::ChooseOutputFolder);
  // After opening the folder, the focus goes back to the job list.
  connect(btnOpenFolder, &QPushButton::clicked, this, [this] {
    OpenOutputFolder();
    lvFiles->setFocus();
  });
  folderLayout->addWidget(Video_OutPut_Folder_Edit, 1);
  folderLayout->addWidget(btnBrowse);
  folderLayout->addWidget(btnOpenFolder);

  layout->addWidget(format);
  layout->addWidget(folder);
  return area;
}

QWidget *TForm1::CreateChoiceArea() {
  auto *group = new QGroupBox(tr("预置选项"), this);
  group->setFixedWidth(250);
  auto *outer = new QVBoxLayout(group);
  outer->setContentsMargins(6, 2, 6, 4);
  pnlChoices = new QWidget(group);
  pnlChoices->setObjectName(QStringLiteral("pnlChoices"));
  auto *grid = new QGridLayout(pnlChoices);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setVerticalSpacing(3);

  bsSkinComboBox1 = ChoiceList("bsSkinComboBox1", pnlChoices);
  bsSkinComboBox2 = ChoiceList("bsSkinComboBox2", pnlChoices);
  bsSkinComboBox3 = ChoiceList("bsSkinComboBox3", pnlChoices);
  bsSkinComboBox4 = ChoiceList("bsSkinComboBox4", pnlChoices);
  bsSkinComboBox9 = ChoiceList("bsSkinComboBox9", pnlChoices);
  bsSkinComboBox10 = ChoiceList("bsSkinComboBox10", pnlChoices);
  // Six label and list pairs, placed in grid rows 0 to 5 in this order: labels in column 0, lists
  // in column 1, which takes the spare width.
  const std::pair<QString, TChangeComboBox *> rows[] = {
      {tr("视频分辨率："), bsSkinComboBox1}, {tr("视频比特率："), bsSkinComboBox2},
      {tr("音频比特率："), bsSkinComboBox3}, {tr("视频缩放："), bsSkinComboBox4},
      {tr("视频帧率："), bsSkinComboBox9},   {tr("音频采样率："), bsSkinComboBox10}};
  int row = 0;
  for (const auto &[label, box] : rows) {
    grid->addWidget(new QLabel(label, pnlChoices), row, 0);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(8);
    grid->addWidget(box, row, 1);
    ++row;
  }
  grid->setColumnStretch(1, 1);
  connect(bsSkinComboBox1, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox1Change);
  connect(bsSkinComboBox2, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox2Change);
  connect(bsSkinComboBox3, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox3Change);
  connect(bsSkinComboBox4, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox4Change);
  connect(bsSkinComboBox9, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox9Change);
  connect(bsSkinComboBox10, &TChangeComboBox::Change, this, &TForm1::bsSkinComboBox10Change);
  outer->addWidget(pnlChoices);
  btnApplyAll = new QPushButton(tr("应用到全部"), group);
  btnApplyAll->setObjectName(QStringLiteral("btnApplyAll"));
  btnApplyAll->setToolTip(tr("把当前的格式和预置选项用于所有尚未转换的文件"));
  connect(btnApplyAll, &QPushButton::clicked, this, &TForm1::ApplyToAllClick);
  outer->addWidget(btnApplyAll, 0, Qt::AlignRight);
  return group;
}

QWidget *TForm1::CreatePreviewArea() {
  auto *group = new QGroupBox(tr("视频预览"), this);
  group->setFixedWidth(250);
  auto *layout = new QVBoxLayout(group);
  layout->setContentsMargins(6, 2, 6, 4);
  layout->setSpacing(3);
  Panel6 = new TPlayerScreen(group);
  Panel6->setObjectName(QStringLiteral("Panel6"));
  Panel6->setAutoFillBackground(true);
  QPalette palette = Panel6->palette();
  // A dark background shows in the screen area while no picture is drawn.
  palette.setColor(QPalette::Window, QColor(0x1e, 0x25, 0x2d));
  Panel6->setPalette(palette);
  bsSkinSlider1 = new TPositionSlider(group);
  bsSkinSlider1->setObjectName(QStringLiteral("bsSkinSlider1"));
  pnlPlayerButtons = new QWidget(group);
  pnlPlayerButtons->setObjectName(QStringLiteral("pnlPlayerButtons"));
  pnlPlayerButtons->setMinimumHeight(28);
  auto *buttonLayout = new QHBoxLayout(pnlPlayerButtons);
  buttonLayout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(Panel6, 1);
  layout->addWidget(bsSkinSlider1);
  layout->addWidget(pnlPlayerButtons);
  // This comes last, once the screen, the slider and the button panel exist.
  CreatePlayerControls();
  return group;
}

void TForm1::CreateLogPanel() {
  // A tool window owned by the main window; it opens and closes on its own, outside the main
  // layout.
  frmLog = new QDialog(this, Qt::Tool);
  frmLog->setObjectName(QStringLiteral("frmLog"));
  frmLog->setWindowTitle(tr("日志"));
  frmLog->resize(640, 360);
  mmoLog = new QPlainTextEdit(frmLog);
  mmoLog->setObjectName(QStringLiteral("mmoLog"));
  mmoLog->setReadOnly(true);
  mmoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Library output can run to many lines over a long session; keep the latest.
  mmoLog->setMaximumBlockCount(KLogLines);
  auto *clear = new QPushButton(tr("清空日志"), frmLog);
  auto *close = new QPushButton(tr("关闭"), frmLog);
  connect(clear, &QPushButton::clicked, this, &TForm1::ClearLog);
  FLogTimer = new QTimer(this);
  // AppendLog starts this timer only when it is idle, so a burst of lines is written to the panel
  // once per interval instead of once per line.
  FLogTimer->setSingleShot(true);
  FLogTimer->setInterval(KServeInterval_ms);
  connect(FLogTimer, &QTimer::timeout, this, [this] { FlushLog(false); });
  connect(close, &QPushButton::clicked, frmLog, &QDialog::close);
  auto *buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(clear);
  buttons->addWidget(close);
  auto *layout = new QVBoxLayout(frmLog);
  layout->addWidget(mmoLog, 1);
  layout->addLayout(buttons);
  // The menu's check drives the panel's visibility; the second handler then writes the lines
  // gathered while it was closed.
  connect(mnuShowLog, &QAction::toggled, frmLog, &QWidget::setVisible);
  connect(mnuShowLog, &QAction::toggled, this, [this](bool AShown) {
    if (AShown)
      FlushLog(true);
  });
  // Closing the panel by its own button or title bar unchecks the menu, so the next check opens it
  // again.
  connect(frmLog, &QDialog::finished, this, [this] { mnuShowLog->setChecked(false); });
}

void TForm1::FormCreate() {
  // The callback is installed first, so messages from the reading steps below already reach the
  // log.
  GetLogger()->SetOnLog(
      [this](const void *, uint32_t AThreadID, TLogLevel ALevel, const std::string &AMessage) {
        FFLoggerLog(AThreadID, ALevel, QString::fromStdString(AMessage));
      });
  ReadOutputFolder();
  BuildOpenFilters();
  ReadSkinSetting();
  ReadWindowLayout();
  FillCategoryPicker();
  Button2Click();
  // The last profile is read only after the category picker has been filled.
  ReadLastProfile();
  PreparePreviewPlayer();
  // The empty state turns on only the add commands and the choices, since there is no job yet.
  SetWindowState(TWindowState::wsEmpty);
  UpdateEmptyListPicture();
}

void TForm1::SetChoicesEnabled(bool AEnabled) {
  bsSkinOfficeComboBox2->setEnabled(AEnabled);
  bsSkinOfficeComboBox1->setEnabled(AEnabled);
  // The lists keep their own state (an audio profile switches some off); their panel
  // switches them all.
  pnlChoices->setEnabled(AEnabled);
  btnBrowse->setEnabled(AEnabled);
  // A run writes into the folder it started with: the field can be read, not changed.
  if (!AEnabled && Video_OutPut_Folder_Edit->text() != FileOutPutPath)
    Video_OutPut_Folder_Edit->setText(FileOutPutPath);
  Video_OutPut_Folder_Edit->setReadOnly(!AEnabled);
}

void TForm1::SetWindowState(TWindowState AState) {
  FWindowState = AState;
  ApplyCommandStates();
}

void TForm1::ApplyCommandStates() {
  using enum TWindowState;
  const TWindowState s = FWindowState;
  // An action is switched directly; a widget is switched with its toolbar place, when it has one,
  // since the place decides its state on the toolbar.
  auto set = [this](std::initializer_list<QObject *> ACommands, bool AOn) {
    for (QObject *c : ACommands) {
      if (auto *a = qobject_cast<QAction *>(c)) {
        a->setEnabled(AOn);
      } else if (auto *w = qobject_cast<QWidget *>(c)) {
        if (QAction *place = FToolPlaces.value(w))
          place->setEnabled(AOn);
        w->setEnabled(AOn);
      }
    }
  };
  // For example, in wsPaused only stop, resume and 清空 are on, 继续 takes 暂停's place, and the choices
  // are disabled.
  const bool idle = s == wsEmpty || s == wsReady;
  set({btnAdd, mnuAddFile, mnuAddFiles, mnuAddFolder}, idle);
  set({btnRemove, mnuRemove, btnRename, mnuRename}, s == wsReady);
  // During a run 清空 asks, then stops the run first.
  set({btnClear, mnuClear}, s != wsEmpty && s != wsStopping);
  // After a stop, or rows marked for converting again, the toolbar's 开始 stays on; the menu's
  // only in the ready state.
  set({btnStart},
      s == wsReady || s == wsStopping || (s == wsEnded && (FStoppedByUser || FReconvertMarked)));
  set({mnuReconvert}, s == wsReady || s == wsEnded);
  set({btnApplyAll, mnuApplyAll}, s == wsReady || s == wsEnded);
  set({mnuStart}, s == wsReady);
  // In wsReady the menu's 开始 owns Ctrl+Enter; in wsStopping, or in wsEnded after a user stop or a
  // reconvert mark, only the toolbar's 开始 is on, and this action carries the keys.
  FStartKey->setEnabled(btnStart->isEnabled() && !mnuStart->isEnabled());
  set({btnStop, mnuStop}, s == wsConverting || s == wsPaused);
  set({btnPause, mnuPause}, s == wsConverting);
  set({btnResume, mnuResume}, s == wsPaused);
  // One place: 继续 while paused, 暂停 otherwise, so a new run always offers 暂停.
  FPausePlace->setVisible(s != wsPaused);
  FResumePlace->setVisible(s == wsPaused);
  SetChoicesEnabled(s != wsConverting && s != wsPaused);
}

void TForm1::ExitClick() {
  // A second exit during an exit already under way does nothing.
  if (FClosing)
    return;
  // With no run active, the window closes without asking.
  if (RunActive() &&
      !ConfirmStopRun(tr("正在转换文件，退出将停止转换，没有完成的文件需要重新转换。\n"
                         "确定要退出吗？")))
    return;
  close();
}

bool TForm1::ConfirmStopRun(const QString &AQuestion) {
  // The run goes on while the question is open; a signal may close the program meanwhile.
  const bool yes = FDialogs->Question(this, AQuestion);
  return yes && !FClosing;
}

void TForm1::ShowRowMenu(const QPoint &APosition) {
  QTreeWidgetItem *item = lvFiles->itemAt(APosition);
  // A right-click beside the rows opens no menu.
  if (item == nullptr)
    return;
  // The commands act on the selected row: the menu's row is made the selected one.
  if (item != SelectedJob())
    SelectJob(item);
  // Play follows the enabled state of bsSkinButton13 at the moment the menu opens.
  mnuPlay->setEnabled(bsSkinButton13->isEnabled());
  pmJobs->popup(lvFiles->viewport()->mapToGlobal(APosition));
}

void TForm1::closeEvent(QCloseEvent *AEvent) {
  // The window's close button during a run asks first, as 退出 does: the question comes once
  // this close has been refused, so that an end from outside while it is open (a signal) closes
  // the window normally. 退出, signals and the session's end close from code and do not ask here.
  if (!FClosing && AEvent->spontaneous() && RunActive()) {
    AEvent->ignore();
    // ExitClick runs once this event has been handled; it asks, and its close() comes from code,
    // so this check lets the second pass through.
    QTimer::singleShot(0, this, &TForm1::ExitClick);
    return;
  }
  if (!FClosing) {
    // FClosing is set first, so later close events and the destructor skip this teardown.
    FClosing = true;
    CancelRename();
    // Events are detached before the player and tasks stop, so the stop's own notices do not reach
    // a window closing down.
    DetachPlayerEvents();
    PreviewStop();
    FTasks->DetachEvents();
    FTasks->Stop();
    // The sleep block ends here, since the run it was held for is being stopped.
    FActions->InhibitSleep(false);
    // Messages logged after this point no longer reach the window.
    GetLogger()->SetOnLog(nullptr);
    frmLog->hide();
    WriteOutputFolder();
    WriteWindowLayout();
    // A pick not written yet is written now.
    if (FProfileTimer->isActive())
      WriteLastProfile();
    if (FJobListDirty)
      SaveJobList();
  }
  AEvent->accept();
}

bool TForm1::event(QEvent *AEvent) {
  if (AEvent->type() == QEvent::ShortcutOverride) {
    // Delete and F2 belong to a text field that has the focus (the rename box among them), not
    // to the rows.
    const int key = static_cast<QKeyEvent *>(AEvent)->key();
    const QWidget *focus = QApplication::focusWidget();
    // Accepting the override makes Qt send Delete or F2 to the focused field as a key press
    // instead of firing mnuRemove or mnuRename.
    if ((key == Qt::Key_Delete || key == Qt::Key_F2) &&
        (qobject_cast<const QLineEdit *>(focus) || qobject_cast<const QAbstractSpinBox *>(focus) ||
         qobject_cast<const QPlainTextEdit *>(focus) || qobject_cast<const QTextEdit *>(focus))) {
      AEvent->accept();
      return true;
    }
  }
  return QMainWindow::event(AEvent);
}

bool TForm1::eventFilter(QObject *AObject, QEvent *AEvent) {
  if (AObject == lvFiles->viewport() && AEvent->type() == QEvent::Resize) {
    auto *resize = static_cast<QResizeEvent *>(AEvent);
    // The change in width is passed on: a viewport going from 800 to 900 pixels gives
    // FitNameColumns(100).
    FitNameColumns(resize->size().width() - resize->oldSize().width());
  }
  if ((AObject == lvFiles->viewport() || AObject == pnlEmptyList) &&
      (AEvent->type() == QEvent::DragEnter || AEvent->type() == QEvent::DragMove ||
       AEvent->type() == QEvent::Drop)) {
    auto *drop = static_cast<QDropEvent *>(AEvent);
    // Drops are refused without URLs, or when the add commands are off, that is outside the empty
    // and ready states.
    if (!drop->mimeData()->hasUrls() || !mnuAddFile->isEnabled())
      return false;
    drop->acceptProposedAction();
    if (AEvent->type() == QEvent::Drop) {
      // Only local files are kept; a drop of web links alone passes an empty list.
      QStringList paths;
      for (const QUrl &url : drop->mimeData()->urls())
        if (url.isLocalFile())
          paths << url.toLocalFile();
      DropPaths(paths);
    }
    // The event is consumed, so the list itself does not also handle the drag.
    return true;
  }
  if (AObject == edt) {
    if (AEvent->type() == QEvent::FocusOut) {
      // Whatever takes the focus (another widget, a menu, another window) ends the edit; only
      // the box's own menu (paste, select all) belongs to it.
      const QObject *popup = QApplication::activePopupWidget();
      // Walks up from the open popup; only a popup whose parents lead to edt counts as the box's
      // own menu.
      while (popup != nullptr && popup != edt)
        popup = popup->parent();
      if (static_cast<QFocusEvent *>(AEvent)->reason() != Qt::PopupFocusReason || popup == nullptr)
        edtExit();
    } else if (AEvent->type() == QEvent::KeyPress) {
      const int key = static_cast<QKeyEvent *>(AEvent)->key();
      // Enter only moves the focus to the list; the FocusOut this causes runs edtExit, which ends
      // the edit.
      if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        lvFiles->setFocus();
        return true;
      }
      if (key == Qt::Key_Escape) {
        // The rename is cancelled before the focus leaves the box.
        CancelRename();
        lvFiles->setFocus();
        return true;
      }
    }
  } else if (AObject == lvFiles->viewport()) {
    if (AEvent->type() == QEvent::MouseButtonPress) {
      // A click beside the rows leaves no row selected, as in a report list.
      const auto *mouse = static_cast<QMouseEvent *>(AEvent);
      // A press on a row keeps Qt's normal selection; a press beside the rows leaves neither a
      // selected nor a current row.
      if (lvFiles->itemAt(mouse->position().toPoint()) == nullptr) {
        lvFiles->clearSelection();
        lvFiles->setCurrentItem(nullptr);
      }
    } else if (AEvent->type() == QEvent::MouseButtonRelease) {
      // The release is passed on to the base filter after lvFilesClick, not consumed.
      lvFilesClick();
    }
  }
  return QMainWindow::eventFilter(AObject, AEvent);
}

void TForm1::ShowOptions() {
  // With no options form set, the command does nothing.
  if (FForm5)
    FDialogs->ShowModal(FForm5);
}

void TForm1::ShowAbout() {
  if (FForm2)
    FDialogs->ShowModal(FForm2);
}

void TForm1::ShowHelp() {
  // The help file path is turned into a file URL and handed to FActions to open.
  FActions->OpenUrl(QUrl::fromLocalFile(FPaths.HelpFile()));
}

void TForm1::AppendLog(const QString &ALine) {
  FLogPending << ALine;
  // A message with embedded newlines counts as each of its lines: "a\nb" adds 2.
  FLogPendingLines += ALine.count(QLatin1Char('\n')) + 1;
  // Only the newest lines are kept: the panel keeps no more either.
  while (FLogPendingLines > KLogLines && FLogPending.size() > 1) {
    FLogPendingLines -= FLogPending.front().count(QLatin1Char('\n')) + 1;
    FLogPending.removeFirst();
  }
  if (!FLogTimer->isActive())
    FLogTimer->start();
}

// It is const but empties FLogPending and resets its count.
void TForm1::FlushLog(bool AWhenClosed) const {
  // A closed panel gets its lines when it opens: laying out and trimming thousands of lines no
  // one sees cost an add of thousands of files a third of its time.
  if (FLogPending.isEmpty() || (!AWhenClosed && !frmLog->isVisible()))
    return;
  const QString text = FLogPending.join(QLatin1Char('\n'));
  // When the pending lines alone fill the limit, the panel's old text is replaced instead of
  // appended to and trimmed.
  if (FLogPendingLines >= KLogLines)
    mmoLog->setPlainText(text); // what the panel held is older than every line it can keep
  else
    mmoLog->appendPlainText(text);
  FLogPending.clear();
  FLogPendingLines = 0;
}

void TForm1::ClearLog() {
  FLogPending.clear();
  FLogPendingLines = 0;
  mmoLog->clear();
}

QString TForm1::LogText() const {
  // Lines held back while the panel was closed are written first, so the text returned is
  // complete.
  FlushLog(true);
  return mmoLog->toPlainText();
}

void TForm1::FFLoggerLog(uint32_t AThreadID, int ALogLevel, const QString &AMessage) {
  // Each line reads "#thread.level: message", for example "#12.3: opened".
  AppendLog(QStringLiteral("#%1.%2: %3").arg(AThreadID).arg(ALogLevel).arg(AMessage));
}
