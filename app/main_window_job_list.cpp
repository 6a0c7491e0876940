// The job list kept across restarts: saving the rows on every change, and bringing them back at
// the next start.
#include "main_window.h"

#include "job_list_file.h"
#include "job_text.h"
#include "options_dialog.h"
#include "profile_catalog.h"
#include "task_list_link.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

QString TForm1::JobListFile() const {
  return QFileInfo(FPaths.IniFile).dir().filePath(KJobListFileName);
}

void TForm1::BindJobListSaving() {
  FJobListTimer = new QTimer(this);
  FJobListTimer->setSingleShot(true);
  connect(FJobListTimer, &QTimer::timeout, this, [this] {
    if (FJobListDirty && FJobListHold == 0)
      SaveJobList();
  });
  QAbstractItemModel *model = lvFiles->model();
  connect(model, &QAbstractItemModel::rowsInserted, this, &TForm1::JobListChanged);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &TForm1::JobListChanged);
  connect(model, &QAbstractItemModel::modelReset, this, &TForm1::JobListChanged);
  // Progress and task numbers change all through a run and are not kept.
  connect(model, &QAbstractItemModel::dataChanged, this,
          [this](const QModelIndex &ATopLeft, const QModelIndex &ABottomRight,
                 const QList<int> &ARoles) {
            if (!ARoles.isEmpty() && !ARoles.contains(Qt::DisplayRole) &&
                !ARoles.contains(Qt::EditRole))
              return;
            for (int column = ATopLeft.column(); column <= ABottomRight.column(); ++column)
              if (IsSavedColumn(column)) {
                JobListChanged();
                return;
              }
          });
}

void TForm1::JobListChanged() {
  FJobListDirty = true;
  if (FJobListHold == 0 && FJobListTimer != nullptr && !FJobListTimer->isActive())
    FJobListTimer->start(0);
}

void TForm1::LogFileProblem(const QString &ALine) {
  AppendLogBlock(ALine);
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(ALine));
}

bool TForm1::SaveJobList() {
  // The file holds more than the rows until the restore has run to its end: a cancelled or
  // interrupted one leaves it as it was.
  if (FJobListRestoring)
    return false;
  FJobListDirty = false;
  FJobListClock.start();
  std::vector<TJobRow> rows;
  rows.reserve(static_cast<size_t>(JobCount()));
  for (int i = 0; i < JobCount(); ++i)
    rows.push_back(ReadJobRow(Job(i)));
  QString error;
  if (WriteJobListFile(JobListFile(), rows, &error)) {
    FJobListFailed = false;
    return true;
  }
  // Once, not on every change while the folder stays unwritable.
  if (!FJobListFailed)
    LogFileProblem(QStringLiteral("***Job list not saved: %1: %2").arg(JobListFile(), error));
  FJobListFailed = true;
  return false;
}

void TForm1::RestoreJobs() {
  if (FClosing || JobCount() > 0 || FWindowState != TWindowState::wsEmpty)
    return;
  const QString file = JobListFile();
  // Switched off: the list starts empty, and the file says so from now on.
  if (FForm5 != nullptr && !FForm5->RestoreJobs()) {
    SaveJobList();
    return;
  }
  const TJobListRead read = ReadJobListFile(file);
  if (!read.Found)
    return;
  for (const std::string &problem : read.Problems)
    LogFileProblem(QStringLiteral("***Job list %1: %2").arg(file, QString::fromStdString(problem)));
  // Without the libraries 开始 could not make the rows' tasks: the list waits for a start that has
  // them. A file that was not read is kept for the person to look at, until the list changes.
  if (read.Unread || (!read.Jobs.empty() && !EnsureLibraries()))
    return;

  ++FJobListHold;
  FJobListRestoring = true;
  bool interrupted = false;
  const int count = static_cast<int>(read.Jobs.size());
  QProgressDialog progress(tr("正在恢复上次的文件列表..."), tr("取消"), 0, count, this);
  progress.setWindowTitle(windowTitle());
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  int restored = 0;
  // The rows come back from their saved columns: no input is opened, 开始 makes the tasks.
  // The window repaints meanwhile but takes no input. It is served every few milliseconds, not
  // for every row: each turn lays out the growing list again.
  QElapsedTimer served;
  for (int i = 0; i < count; ++i) {
    if (!served.isValid() || served.elapsed() >= KServeInterval_ms) {
      progress.setValue(i);
      if (!progress.isVisible())
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      served.start();
    }
    if (progress.wasCanceled() || FClosing) {
      LogFileProblem(QStringLiteral("***Job list: restoring cancelled, %1 jobs left out; %2 "
                                    "keeps them until the list is changed")
                         .arg(count - i)
                         .arg(file));
      interrupted = true;
      break;
    }
    TJobRow row = read.Jobs[static_cast<size_t>(i)];
    const QString input = QString::fromStdString(row[jcInputFile]);
    const std::optional<TProfilePosition> position = ParseCategoryCode(row[jcCategoryCode]);
    if (!position || FindProfile(position->Category, position->Profile) == nullptr) {
      AppendLogBlock(QStringLiteral("***Job left out, its profile is unknown: ") + input);
      continue;
    }
    const QFileInfo info(input);
    if (!info.isFile()) {
      AppendLogBlock(QStringLiteral("***Job left out, its input is gone: ") + input);
      continue;
    }
    row[jcFileSize] = JobSizeText(info.size()).toStdString();
    row[jcTaskNumber].clear();
    auto *item = new QTreeWidgetItem;
    WriteJobRow(item, row);
    ShowJobState(item);
    item->setToolTip(Col(jcInputFile), input);
    lvFiles->addTopLevelItem(item);
    ++restored;
  }
  progress.setValue(count);
  --FJobListHold;
  FJobListRestoring = false;
  UpdateEmptyListPicture();
  SetWindowState(JobCount() > 0 ? TWindowState::wsReady : TWindowState::wsEmpty);
  if (count > 0 || !read.Problems.empty())
    AppendLogBlock(QStringLiteral("***Job list restored: %1 of %2 jobs").arg(restored).arg(count));
  if (restored > 0)
    statusBar()->showMessage(tr("已恢复上次的文件列表：%n 个文件", nullptr, restored));
  // Only a restore that ran to its end rewrites the file, and only when the rows differ from
  // it: what was left out, or could not be read, is not kept for another try.
  std::vector<TJobRow> rows;
  for (int i = 0; i < JobCount(); ++i)
    rows.push_back(ReadJobRow(Job(i)));
  if (!interrupted && (!read.Problems.empty() || JobListText(rows) != JobListText(read.Jobs)))
    SaveJobList();
  else
    FJobListDirty = false;
}
