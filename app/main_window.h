// The main window: the job list, the output profile and choices, the output folder, the preview
// area, and the commands that add, edit, convert and set up jobs.
#pragma once

#include "app_paths.h"
#include "choice_lists.h"
#include "ini_file.h"
#include "job_row.h"
#include "working_parameters.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMainWindow>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QAction;
class QDialog;
class QTimer;
class QMenu;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;
class TAVProbe;
class TFileExaminer;
struct TFileExamination;
class TChangeComboBox;
class TCustomPlayer;
class TFFPlayer;
class TForm2;
class TForm5;
class TPlayerScreen;
class TPositionSlider;
class TSystemActions;
class TTaskListLink;
class TWindowDialogs;
struct TJobTarget;

enum TPlayState : int;
enum TPictureFormat : int;

// The job list's columns are the catalog's job row columns; Col gives the widget's column
// number.
using enum TJobColumn;
constexpr int Col(TJobColumn AColumn) {
  return static_cast<int>(AColumn);
}
// A column of the window only, after the job row's: a running conversion's time left. The job
// list does not keep it.
inline constexpr int KTimeLeftColumn = JobColumnCount;

// What the window is doing; each state has its set of available commands.
enum class TWindowState {
  wsEmpty,      // no job, nothing running
  wsReady,      // jobs, nothing running
  wsConverting, // a run is going
  wsPaused,     // a run is paused
  wsStopping,   // the user stopped; the run's last terminations are on their way
  wsEnded,      // the run has ended; only clearing leads back to editing
};

// The status bar's answer to 开始 while a stop is still on its way.
// Translated where it is shown (tr).
inline constexpr const char *KStoppingStartRefused =
    QT_TRANSLATE_NOOP("TForm1", "正在停止转换，停止完成后才能再次开始");
// The status bar's answer to 开始 when every row has been converted already.
inline constexpr const char *KNothingToConvert = QT_TRANSLATE_NOOP(
    "TForm1", "所有文件都已转换，没有需要转换的文件（要再次转换，请使用“重新转换”）");

// How often a long loop over the rows lets the window repaint and its timers run.
inline constexpr int KServeInterval_ms = 20;
// The program's name: the window's title when no run is shown in it.
QString ProgramTitle();

// The lines the log panel keeps: library output can run to many lines over a long session.
inline constexpr int KLogLines = 50000;

// The window's size at its first start, and the smallest it can be made.
inline constexpr QSize KWindowSize(803, 541);

// How long the user has to cancel the power-off after a run.
inline constexpr int KShutDownCountdown_s = 60;

// One file for the add commands, and the subfolder of the output folder its output goes to
// ("" for the output folder itself).
struct TAddItem {
  QString File;
  QString Subfolder;
};

// How adding one file ended.
enum class TAddFileResult {
  afAdded,       // a row was appended
  afNotExamined, // the file could not be examined; the next file may be tried
  afNoTask,      // no task could be made for it; the whole add ends
  afNoOutput,    // its output could not be set; the whole add ends
};

// The services the window uses; none is owned by it.
struct TWindowContext {
  TAppPaths Paths;
  TSystemActions *Actions = nullptr;
  TWindowDialogs *Dialogs = nullptr;
  TTaskListLink *Tasks = nullptr;
};

class TForm1 : public QMainWindow {
  Q_OBJECT
public:
  // Builds the window and runs its start-up sequence (FormCreate).
  explicit TForm1(const TWindowContext &AContext, QWidget *AParent = nullptr);
  ~TForm1() override;

  // The about box and the options dialog, created after this window.
  void SetForms(TForm2 *AForm2, TForm5 *AForm5);
  TForm2 *Form2() const { return FForm2; }
  TForm5 *Form5() const { return FForm5; }
  const TIniFile &Ini() const { return FIni; }
  TTaskListLink &Tasks() const { return *FTasks; }

  // --- Start-up and commands ---
  TWindowState WindowState() const { return FWindowState; }
  // The close sequence has begun.
  bool Closing() const { return FClosing; }
  // 退出: during a run asks first, since closing stops the conversions; then closes.
  void ExitClick();
  // Switches the category and profile pickers, the six choice lists and 浏览... together.
  void SetChoicesEnabled(bool AEnabled);

  // --- Job list ---
  void btnAddClick();
  void AddFiles();
  void AddFolder();
  // The add commands after their dialog: the chosen file, files or folder (empty: cancelled).
  void AddFileCore(const QString &AFileName);
  void AddFilesCore(const QStringList &AFileNames);
  void AddFolderCore(const QString &AFolder);
  // Files and folders dropped on the job list, added as by the add commands.
  void DropPaths(const QStringList &APaths);
  // The row side of one add: appends a row with AColumns (missing ones empty), hides the
  // picture over the empty list, makes the window ready and logs the success.
  QTreeWidgetItem *AppendJob(const QStringList &AColumns);

  // Removes the selected row, and the partial output a stopped conversion left for it.
  void btnRemoveClick();
  // Clears the list and the rows' partial outputs; during a run asks first, then stops it.
  void btnClearClick();
  void MoveJobUp();
  void MoveJobDown();
  // 重命名 and 重新命名: a message when no row is selected.
  void BeginRename();
  // A double click: nothing when no row is selected.
  void lvFilesDblClick();
  // Commits the rename box when it loses the focus.
  void edtExit();
  // The commit itself: false (box stays open) for an empty name or one holding a folder.
  bool CommitRename(const QString &ABaseName);
  void CancelRename();
  void lvFilesSelectItem();
  void lvFilesClick();
  void BuildOpenFilters();
  const QString &OpenFilter() const { return FOpenFilter; }

  int JobCount() const;
  QTreeWidgetItem *SelectedJob() const;
  QTreeWidgetItem *Job(int ARow) const;

  // --- The job list kept across restarts ---
  // The file beside "option.ini" that holds the rows.
  QString JobListFile() const;
  // At start, before any other row: brings back the rows of the last session when
  // 启动时恢复上次的文件列表 is on, each with its task, leaving out (and naming in the log) those
  // whose input has gone or that no longer make a task; what was wrong with the file goes to the
  // log too. Only a restore that runs to its end writes the file anew from the rows, when they
  // differ from it; one ended by 取消 or by the program's end leaves it as it was, and so does
  // a file that was not read (not a regular file, too large).
  void RestoreJobs();
  // Writes the rows to JobListFile now; false (logged) when it cannot be written. Every change
  // of the rows' kept columns does this at once (during a long add, at most once a second and
  // at its end).
  bool SaveJobList();
  // A problem with the program's own files (the job list, "option.ini", the channel to a second
  // start): to the log, and to standard error, where the desktop session keeps it.
  void LogFileProblem(const QString &ALine);

  // --- Conversion control ---
  // Converts the rows not converted yet; says so when there are none.
  void btnStartClick();
  void btnPauseClick();
  void btnResumeClick();
  void btnStopClick();
  // 重新转换: the selected converted rows are converted again by the next 开始.
  void ReconvertClick();
  // Whether a row's output has been written whole, so that 开始 passes it by.
  static bool JobConverted(const QTreeWidgetItem *AItem);
  // Shows a row's kept state in its progress cell (a restored converted row).
  void ShowJobState(QTreeWidgetItem *AItem);
  // The row side of the task list's reports, on the main thread. Rows are found by their task
  // number, so moving rows during a run is safe.
  void ShowTaskProgress(int ATaskIndex, int64_t ACurrentDuration_us, int64_t ATotalDuration_us,
                        int AFPS, int64_t ACurrentSize);
  // AOutputFile: where the task's output is now (a finished task's name becomes the row's);
  // AWarning: what the user should know about a finished task; AResumedAt_us: where it took
  // over what an earlier run had converted (-1: from the beginning), of ALength_us.
  void ShowTaskTermination(int ATaskIndex, bool AFinished, bool AException,
                           const QString &AExceptionMsg, const QString &AOutputFile = QString(),
                           const QString &AWarning = QString(), int64_t AResumedAt_us = -1,
                           int64_t ALength_us = -1);
  void OpenOutputFolder();
  // Opens AFolder in the file browser, or logs why it could not.
  void OpenFolderOrSay(const QString &AFolder);
  // The folder of the selected row's output; the output folder while that one is not made yet.
  void OpenJobFolder();
  // The prober's text on the selected row's input, in a read-only box.
  void ShowMediaInfo();
  void ShutDownComputer();
  void PlayDoneSound();

  // --- Settings ---
  void ReadOutputFolder();
  void WriteOutputFolder();
  void ChooseOutputFolder();
  // 浏览... after its dialog: the chosen folder, empty when cancelled.
  void ChooseOutputFolderCore(const QString &AFolder);
  // The folder typed or pasted into the field, on Enter or when the field loses the focus: taken
  // when it is (or can be made) a folder that can be written, else refused with a message and
  // the field shows the last good folder again.
  void OutputFolderEdited();
  void ReadSkinSetting();
  int SkinIndex() const { return FSkinIndex; }
  // [Window] Geometry and ColumnWidths: the window's place, size and state, and the widths of
  // the shown job list columns. Read before the window is shown; a missing or damaged value,
  // or a place off every screen, leaves the first-start layout. Written by the close.
  void ReadWindowLayout();
  void WriteWindowLayout();
  // The job list's shown columns, in column order.
  QList<int> ShownColumns() const;
  // The view's width changed by ADelta: the two file-name columns share the room left at the
  // right of the last column, and give back width when the view narrows, down to their first
  // width, so that the other columns stay as the user made them.
  void FitNameColumns(int ADelta);

  // --- Preview player ---
  // Opens T_Movie_PLayer_FileName in the preview, paused; a failure goes to the log.
  void Button31Click();
  void FFPlayerFileOpen(TCustomPlayer *Sender, int64_t ADuration, int AFrameWidth, int AFrameHeight,
                        int &AScreenWidth, int &AScreenHeight);
  void FFPlayerPosition(TCustomPlayer *Sender, int64_t APTS);
  void FFPlayerState(TCustomPlayer *Sender, TPlayState AState);
  void bsSkinButton13Click(); // play
  void bsSkinButton14Click(); // pause
  void bsSkinButton15Click(); // stop: the selected row's file again, at its first picture
  void bsSkinButton16Click(); // mute
  void bsSkinButton20Click(); // sound on again
  // Holding the slider pauses; while it is held the picture follows it; releasing it seeks
  // there and plays.
  void bsSkinSlider1MouseDown();
  void bsSkinSlider1MouseUp();
  void bsSkinButton22Click(); // snapshot of the picture on screen
  void bsSkinButton23Click(); // checks the stored picture type in the settings menu
  void MenuItem1Click();      // 打开快照目录
  void MenuItem2Click();      // 设置快照目录
  // 设置快照目录 after its dialog: the chosen folder, empty when cancelled.
  void MenuItem2ClickCore(const QString &AFolder);
  void BMP1Click();
  void JPG1Click();
  void GIF1Click();
  void PNG1Click();
  // The snapshot folder from "option.ini" (the default one when none is stored), made when
  // missing.
  QString SnapShotFolder();
  // The picture type from "option.ini" ("BMP" written over anything unknown), checked in the
  // menu.
  TPictureFormat SnapShotFormat();

  // --- Log ---
  // Lines reach the log panel together, every few milliseconds: one at a time, each of them
  // cost a change of the whole panel's text, most of the time of adding thousands of files.
  void AppendLog(const QString &ALine);
  QString LogText() const;
  // Empties the log panel, lines not shown yet included.
  void ClearLog();

  // --- Profile pickers and choice lists, bound to the catalog ---
  void Button2Click();  // fills the profile picker for the selected category
  void Button5Click();  // applies the selected profile to the working parameters
  void Button6Click();  // resets the working parameters
  void Button13Click(); // confirms the six choices into the working parameters
  void Button18Click(); // fills the six lists for the selected profile
  // 应用到全部: every row not converted yet takes the profile and the six choices the pickers
  // show, its output name the profile's extension.
  void ApplyToAllClick();
  // [Profile] Category and Choices: the profile and choices the user picked last, selected
  // again at the next start; a missing or damaged value leaves the first profile and its
  // defaults. Written soon after each pick by the user.
  void ReadLastProfile();
  void WriteLastProfile();
  // Builds the tasks from the rows, in row order; false stops the start.
  bool button28Click();
  void bsSkinOfficeComboBox1Change();
  void bsSkinOfficeComboBox2Change();
  void bsSkinComboBox1Change();
  void bsSkinComboBox2Change();
  void bsSkinComboBox3Change();
  void bsSkinComboBox4Change();
  void bsSkinComboBox9Change();
  void bsSkinComboBox10Change();
  // The profile the pickers select, or nullptr while they select none.
  const TProfile *SelectedProfile() const;
  // The widget of a choice list.
  TChangeComboBox *ChoiceBox(TChoiceList AList) const;

  // Working parameters, filled from the selected profile and choices; an add copies them into
  // the new row.
  const TWorkingParameters &WorkingParameters() const { return FParams; }
  QString T_Movie_PLayer_FileName; // the file the preview player is asked to open
  QString FileOutPutPath;          // the output folder a run writes to

  // Widgets.
  QTreeWidget *lvFiles;
  QWidget *pnlEmptyList; // the picture over the empty job list
  QLineEdit *edt;        // the rename box
  QPushButton *btnMoveUp, *btnMoveDown, *btnRename;
  TChangeComboBox *bsSkinOfficeComboBox2; // category picker
  TChangeComboBox *bsSkinOfficeComboBox1; // profile picker
  QLineEdit *Video_OutPut_Folder_Edit;
  QPushButton *btnBrowse, *btnOpenFolder;
  QPushButton *btnApplyAll;          // 应用到全部, under the six lists
  QWidget *pnlChoices;               // holds the six choice lists
  TChangeComboBox *bsSkinComboBox1;  // 视频分辨率
  TChangeComboBox *bsSkinComboBox2;  // 视频比特率
  TChangeComboBox *bsSkinComboBox3;  // 音频比特率
  TChangeComboBox *bsSkinComboBox4;  // 视频缩放
  TChangeComboBox *bsSkinComboBox9;  // 视频帧率
  TChangeComboBox *bsSkinComboBox10; // 音频采样率
  TPlayerScreen *Panel6;             // the preview player's screen
  QWidget *pnlPlayerButtons;         // the preview player's controls

  // The preview's controls and player.
  TPositionSlider *bsSkinSlider1;
  QToolButton *bsSkinButton13, *bsSkinButton14, *bsSkinButton15; // play, pause, stop
  QToolButton *bsSkinButton16, *bsSkinButton20;                  // mute and sound on, in one place
  QToolButton *bsSkinButton22, *bsSkinButton23;                  // snapshot, snapshot settings
  QMenu *bsSkinPopupMenu2;                                       // the snapshot settings
  QAction *MenuItem1, *MenuItem2, *BMP1, *JPG1, *GIF1, *PNG1;
  std::unique_ptr<TFFPlayer> FFPlayer;

  QPlainTextEdit *mmoLog;
  QDialog *frmLog; // the log panel the user can open

  // Toolbar; 暂停 and 继续 share one place.
  QToolButton *btnAdd, *btnRemove, *btnClear, *btnStart, *btnStop, *btnPause, *btnResume,
      *btnOptions;
  // Menus; the three add commands are also the 添加 drop-down.
  QAction *mnuAddFile, *mnuAddFiles, *mnuAddFolder, *mnuExit;
  QAction *mnuMoveUp, *mnuMoveDown, *mnuRemove, *mnuClear, *mnuRename;
  QAction *mnuStart, *mnuStop, *mnuPause, *mnuResume, *mnuReconvert, *mnuOptions;
  QAction *mnuApplyAll;
  QMenu *pmJobs; // the rows' context menu
  // Only in the rows' context menu: play the row in the preview, open the folder its output goes
  // to, show what the prober says of its input.
  QAction *mnuPlay, *mnuOpenJobFolder, *mnuMediaInfo;
  QAction *mnuShowLog;
  QAction *mnuHelp, *mnuAbout;

protected:
  void closeEvent(QCloseEvent *AEvent) override;
  bool event(QEvent *AEvent) override;
  bool eventFilter(QObject *AObject, QEvent *AEvent) override;

  // --- Seams for the task list and its prober ---
  // Loads the conversion libraries when they are not loaded; on failure logs why and answers
  // false.
  virtual bool EnsureLibraries();
  // Examines AFileName, makes its task and output and appends its row (AppendJob), logging
  // each failure with its text.
  virtual TAddFileResult AddFileJob(const QString &AFileName);
  // Makes the next task, for row ARow, from the row's columns; its files are opened when its
  // turn comes. False with the reason in AError when its input is gone.
  virtual bool BuildRowTask(int ARow, QString &AError);

  // --- Seams for the preview player ---
  void PreparePreviewPlayer();
  void PreviewOpen(const QString &AFileName);
  void PreviewStop();
  void PreviewSliderReset();
  void DetachPlayerEvents();

private:
  void CreateWidgets();
  void CreateMenus();
  void CreateToolBar();
  QWidget *CreateJobArea();
  QWidget *CreateOutputArea();
  QWidget *CreateChoiceArea();
  QWidget *CreatePreviewArea();
  void CreatePlayerControls(); // the slider and the buttons under Panel6
  void CreateLogPanel();
  void FormCreate();

  void SetWindowState(TWindowState AState);
  bool RunActive() const {
    return FWindowState == TWindowState::wsConverting || FWindowState == TWindowState::wsPaused;
  }
  // Clears a converted row's state and progress, so that the next start converts it; false when
  // it was not converted.
  bool MarkJobToConvert(QTreeWidgetItem *AItem);
  // A row's format, choices or output name were changed by the user.
  void JobEdited(QTreeWidgetItem *AItem);
  // Asks before a command stops the run; false when the user keeps it going, or the program
  // began to close meanwhile.
  bool ConfirmStopRun(const QString &AQuestion);
  // Removes the partial output that a stopped conversion of the row left, when there is one.
  void RemoveJobPart(const QTreeWidgetItem *AItem);
  // The after-done action of the options, after a run that ended by itself.
  void RunAfterDone();
  void ShowRowMenu(const QPoint &APosition);
  void ApplyCommandStates();
  void UpdateEmptyListPicture();
  void SwapJobs(int ARow1, int ARow2);
  void SelectJob(QTreeWidgetItem *AItem);
  QTreeWidgetItem *JobOfTask(int ATaskIndex) const;
  // The whole run in the status bar, the window title and the desktop's launcher.
  void ShowRunProgress();
  // Takes the run's progress off the title and the launcher.
  void EndRunProgress();
  // Runs AFiles from the last to the first through AddFileJob, with a progress dialog when it
  // takes a while; false when the add ended early.
  bool AddFileList(const QList<TAddItem> &AFiles);
  // The files AddFolderCore takes from AFolder (its subfolders too when the options say so),
  // the window kept responsive meanwhile; unreadable folders are logged.
  QList<TAddItem> FolderItems(const QString &AFolder);
  // Examines AFileName with AProbe and checks its job with the target AAddTarget gives, as
  // AddFileJob needs it; touches nothing of the window, so workers may run it.
  static TFileExamination ExamineFile(const QString &AFileName, TAVProbe &AProbe,
                                      TTaskListLink &ATasks, const TProfile *AProfile,
                                      const std::optional<TChoiceSelection> &ASelection,
                                      const TJobTarget &ATarget);
  // Saves the rows whenever their kept columns change (JobListChanged).
  void BindJobListSaving();
  // A change of the rows: their kept columns are saved soon.
  void JobListChanged();
  void ShowAddSummary(int AAdded, int ARefused);
  void ApplySkin(int AIndex);
  void ShowOptions();
  void ShowAbout();
  void ShowHelp();
  void FFLoggerLog(uint32_t AThreadID, int ALogLevel, const QString &AMessage);
  // Opens AFileName in Panel6, paused, logging a failure.
  void OpenPreview(const QString &AFileName);
  // Play, pause, stop, snapshot and the slider follow what the preview can do now.
  void UpdatePlayerButtons();
  void SetSliderPosition(int AValue);
  int64_t SliderTime() const;
  void ChooseSnapShotFormat(TPictureFormat AFormat);

  // Appends ALine between two empty lines, as the outcome of an add or a start.
  void AppendLogBlock(const QString &ALine);
  // An added file that was left out, in the log: the libraries' reason, then one plain line
  // that names the file and says why in the user's words.
  void LogSkippedFile(const QString &AFileName, const TFileExamination &AFound,
                      const QString &ALine);
  // The eleven categories, from the catalog.
  void FillCategoryPicker();
  // The six lists' selected items; nullopt while a list selects none.
  std::optional<TChoiceSelection> ChoiceSelection() const;
  bool OverwriteOutput() const;
  // Where the file being added goes: the output folder (and FAddSubfolder), apart from the
  // outputs the rows already name.
  TJobTarget AddTarget() const;
  // A list's change: rewrites the selected row's field of the choice code and its column.
  void ChoiceChange(TChoiceList AList);
  // How many rows write each output path.
  using TOutputCounts = std::unordered_map<std::string, int>;
  TOutputCounts RowOutputs() const;
  // Gives row ARow an output name under which nothing exists and no other row writes (the
  // input itself is never written over), keeping AOutputs up to date; logs a change. Before
  // the row's task is made.
  void AvoidOutputCollision(int ARow, TOutputCounts &AOutputs);
  static TJobRow ReadJobRow(const QTreeWidgetItem *AItem);
  static void WriteJobRow(QTreeWidgetItem *AItem, const TJobRow &ARow);

  TAppPaths FPaths;
  TIniFile FIni;
  TSystemActions *FActions;
  TWindowDialogs *FDialogs;
  TTaskListLink *FTasks;
  TForm2 *FForm2 = nullptr;
  TForm5 *FForm5 = nullptr;
  TWorkingParameters FParams;
  std::unique_ptr<TAVProbe> FAVProbe; // examines each file before it becomes a job
  QString FAddSubfolder;              // of the output folder, for the file being added
  // The output names the rows hold, kept up to date while a list of files is added: made anew
  // for each file, they made adding thousands of files take time by the square of their number.
  std::optional<QSet<QString>> FAddNames;
  // Examines the files of the add being run ahead of AddFileJob; null when it examines them.
  TFileExaminer *FExaminer = nullptr;
  mutable QStringList FLogPending; // log lines not in the panel yet, the newest KLogLines
  mutable qsizetype FLogPendingLines = 0;
  QTimer *FLogTimer = nullptr; // shows them
  // Puts the waiting lines into the panel: while it is closed only when AWhenClosed.
  void FlushLog(bool AWhenClosed) const;

  // The job list file.
  QTimer *FJobListTimer = nullptr; // a change waits for the event loop, so edits come in one
  bool FJobListDirty = false;      // the rows changed since the last save
  int FJobListHold = 0;            // a long add or a restore saves by itself
  QElapsedTimer FJobListClock;     // since the last save
  bool FJobListFailed = false;     // the last save failed (and was logged)
  bool FJobListRestoring = false;  // a restore runs: the file is not written

  // The preview.
  QWidget *FScreenControl = nullptr; // what the player paints on
  int64_t FDuration = 0;             // of the previewed file, microseconds
  bool FTrackChanging = false;       // the slider is being set by the window, not the user
  QString bsSkinSlider1_down_UP;     // "Down" while the user holds the slider, else "UP"
  bool FPreviewing = false;          // a file is open in the preview
  bool FPreviewPicture = false;      // and it has a picture

  TWindowState FWindowState = TWindowState::wsEmpty;
  bool FStoppedByUser = false;   // the run was stopped: 开始 stays on in the toolbar after it
  bool FReconvertMarked = false; // rows were marked for 重新转换 after the run: 开始 is on too
  QString FRunOutputFolder;      // the output folder of the current or last run
  bool FClosing = false;         // the close has begun: no row changes any more
  int FRowSurgery = 0;           // rows are being moved or deleted: selection changes are not
                                 // the user's
  QTreeWidgetItem *FRenameItem = nullptr; // the row the rename box edits
  // The row of each task number, as last seen; checked against the row before it is used.
  mutable std::vector<int> FTaskRows;
  QHash<int, QElapsedTimer> FTaskClocks; // since each task's first report in this run
  int FRunConverted = 0;                 // tasks of this run that converted to the end
  int FRunUnfinished = 0;                // tasks of this run that failed or were stopped
  int FRunTasks = 0;                     // tasks this run started with
  QHash<int, double> FTaskShares;        // the share done (0 to 1) of each task still running
  QList<double> FTaskWeights;            // each task's length in seconds, its part of the run
  double FRunWeight = 0;                 // their sum
  double FRunDoneWeight = 0;             // of the tasks that have ended
  // Task ATaskIndex's part of the run; 0 for no task of it.
  double TaskWeight(int ATaskIndex) const;
  QElapsedTimer FRunClock;   // since the run's start
  int FLauncherPercent = -1; // last shown on the launcher; -1: none shown
  QString FOpenFilter;
  int FSkinIndex = 0;
  QTimer *FProfileTimer = nullptr;         // writes the picked profile once the picks have settled
  QHash<QWidget *, QAction *> FToolPlaces; // each toolbar button's place
  QAction *FPausePlace = nullptr;          // the toolbar place of 暂停
  QAction *FResumePlace = nullptr;         // the toolbar place of 继续
  // The start key while only the toolbar's 开始 is on (after a stop): the menu item holds the
  // key otherwise.
  QAction *FStartKey = nullptr;
};
