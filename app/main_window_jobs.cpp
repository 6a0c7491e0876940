// The job list: adding, removing, clearing, moving, renaming and selecting jobs.
#include "main_window.h"

#include "av_probe.h"
#include "ff_logger.h"
#include "file_examiner.h"
#include "change_combo_box.h"
#include "folder_files.h"
#include "job_builder.h"
#include "job_text.h"
#include "options_dialog.h"
#include "profile_catalog.h"
#include "task_list_link.h"
#include "window_dialogs.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QProgressDialog>
#include <QStatusBar>
#include <QTreeWidget>

#include <cstring>
#include <stdexcept>
#include <thread>

int TForm1::JobCount() const {
  return lvFiles->topLevelItemCount();
}

QTreeWidgetItem *TForm1::Job(int ARow) const {
  return lvFiles->topLevelItem(ARow);
}

QTreeWidgetItem *TForm1::SelectedJob() const {
  const QList<QTreeWidgetItem *> items = lvFiles->selectedItems();
  return items.isEmpty() ? nullptr : items.first();
}

void TForm1::SelectJob(QTreeWidgetItem *AItem) {
  lvFiles->setCurrentItem(AItem);
  AItem->setSelected(true);
}

void TForm1::BuildOpenFilters() {
  FOpenFilter = OpenDialogFilter();
}

void TForm1::UpdateEmptyListPicture() {
  pnlEmptyList->setVisible(JobCount() == 0);
}

bool TForm1::EnsureLibraries() {
  if (FTasks->AVLibLoaded() || FTasks->LoadAVLib(FPaths.LibraryFolder()))
    return true;
  AppendLog(FTasks->LastErrMsg());
  return false;
}

void TForm1::ShowMediaInfo() {
  const QTreeWidgetItem *item = SelectedJob();
  if (item == nullptr)
    return;
  const QString file = item->text(Col(jcInputFile));
  QString text, reason;
  if (!EnsureLibraries()) {
    reason = FTasks->LastErrMsg();
  } else {
    try {
      if (FAVProbe->LoadFile(file.toStdString()))
        text = QString::fromStdString(FAVProbe->FileInfoText());
      else
        reason = QString::fromStdString(FAVProbe->LastErrMsg());
    } catch (const std::exception &e) {
      reason = QString::fromStdString(e.what());
    }
    // The input may be converting meanwhile: it is held no longer than read.
    FAVProbe->CloseFile();
  }
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (text.trimmed().isEmpty()) {
    FDialogs->Message(this, tr("无法读取文件的媒体信息：%1\n%2").arg(file, reason));
    return;
  }
  FDialogs->ShowText(this, tr("媒体信息 - %1").arg(QFileInfo(file).fileName()), text.trimmed());
}

void TForm1::AppendLogBlock(const QString &ALine) {
  AppendLog(QString());
  AppendLog(ALine);
  AppendLog(QString());
}

void TForm1::LogSkippedFile(const QString &AFileName, const TFileExamination &AFound,
                            const QString &ALine) {
  const QString &reason = AFound.Reason;
  QString why;
  switch (AFound.Outcome) {
  case TFileExamination::eoUnreadable:
    if (reason.contains(QLatin1String("No such file or directory")))
      why = tr("文件不存在");
    else if (reason.contains(QLatin1String("Permission denied")))
      why = tr("没有读取这个文件的权限");
    else if (reason.contains(QLatin1String("Is a directory")))
      why = tr("这是一个目录，不是文件");
    else if (reason.contains(QLatin1String("Immediate exit requested")))
      why = tr("读取这个文件的时间太长");
    else if (reason.contains(QLatin1String("could not find codec parameters")))
      why = tr("无法识别其中的声音和图像");
    else
      why = tr("不是可以识别的音视频文件，或者文件已损坏");
    break;
  case TFileExamination::eoInputRefused:
    why = tr("文件可以读取，但无法打开进行转换");
    break;
  default:
    why = tr("无法转换成所选的输出格式");
    break;
  }
  //: A file left out of the job list: its name, then why.
  AppendLogBlock(ALine + QLatin1Char('\n') +
                 tr("已跳过 %1：%2").arg(QFileInfo(AFileName).fileName(), why));
}

TFileExamination TForm1::ExamineFile(const QString &AFileName, TAVProbe &AProbe,
                                     TTaskListLink &ATasks, const TProfile *AProfile,
                                     const std::optional<TChoiceSelection> &ASelection,
                                     const TJobTarget &ATarget) {
  TFileExamination result;
  const std::string fileName = AFileName.toStdString();
  const TLogSource source(QFileInfo(AFileName).fileName().toStdString());
  // The prober holds the file only while it is being examined.
  struct TCloser {
    TAVProbe &Probe;
    ~TCloser() { Probe.CloseFile(); }
  } closer{AProbe};
  try {
    if (!AProbe.LoadFile(fileName)) {
      result.Reason = QString::fromStdString(AProbe.LastErrMsg());
      return result;
    }
  } catch (const std::exception &e) {
    result.Reason = QString::fromStdString(e.what());
    return result;
  }
  result.Info = QString::fromStdString(AProbe.FileInfoText());
  result.Duration_us = AProbe.FileStreamInfo().Duration;
  result.Size = AProbe.FileSize();

  // The job is examined as its task will take it, and nothing is kept open: 开始 makes the task.
  // The input opens before the output is worked out: an input that does not is what to report.
  TInputOptions input = JobInput(fileName);
  TTaskListLink::TJobCheck check = TTaskListLink::TJobCheck::jkOutputRefused;
  try {
    check = ATasks.ExamineJob(
        AFileName, input,
        [&](TOutputOptions &AOutput) {
          if (AProfile == nullptr || !ASelection)
            throw std::runtime_error("no output profile is selected");
          result.Job = BuildJob(fileName, *AProfile, *ASelection, ATarget);
          AOutput = result.Job->Output;
          return QString::fromStdString(result.Job->OutputPath);
        },
        result.Reason);
  } catch (const std::exception &e) {
    result.Reason = QString::fromStdString(e.what());
  }
  switch (check) {
  case TTaskListLink::TJobCheck::jkAccepted:
    result.Outcome = TFileExamination::eoAccepted;
    break;
  case TTaskListLink::TJobCheck::jkInputRefused:
    result.Outcome = TFileExamination::eoInputRefused;
    break;
  case TTaskListLink::TJobCheck::jkOutputRefused:
    result.Outcome = TFileExamination::eoOutputRefused;
    break;
  }
  return result;
}

TAddFileResult TForm1::AddFileJob(const QString &AFileName) {
  const std::string fileName = AFileName.toStdString();
  std::optional<TFileExamination> examined;
  if (FExaminer != nullptr)
    examined = FExaminer->Take(AFileName);
  // Examined ahead, the job was built without the names of the rows added since: built again.
  const bool ahead = examined.has_value();
  if (!ahead)
    examined = ExamineFile(AFileName, *FAVProbe, *FTasks, SelectedProfile(), ChoiceSelection(),
                           AddTarget());
  TFileExamination &found = *examined;
  GetLogger()->Replay(found.Log);
  if (found.Outcome == TFileExamination::eoUnreadable) {
    LogSkippedFile(AFileName, found, QStringLiteral("***File load error: ") + found.Reason);
    return TAddFileResult::afNotExamined;
  }
  FParams.Video_AddFileName = fileName;
  if (found.Outcome == TFileExamination::eoInputRefused) {
    LogSkippedFile(AFileName, found, QStringLiteral("***File open error: ") + found.Reason);
    return TAddFileResult::afNoTask;
  }
  const std::optional<TChoiceSelection> selection = ChoiceSelection();
  if (ahead && found.Outcome == TFileExamination::eoAccepted) {
    try {
      found.Job = BuildJob(fileName, *SelectedProfile(), *selection, AddTarget());
    } catch (const std::exception &e) {
      found.Outcome = TFileExamination::eoOutputRefused;
      found.Reason = QString::fromStdString(e.what());
    }
  }
  if (found.Job)
    FParams = found.Job->Params;
  AppendLog(QString());
  QString info = found.Info;
  info.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  if (info.endsWith(QLatin1Char('\n')))
    info.chop(1);
  AppendLog(info);
  T_Movie_PLayer_FileName = AFileName;
  if (found.Outcome != TFileExamination::eoAccepted) {
    LogSkippedFile(AFileName, found,
                   QStringLiteral("***Cannot do convert, error: ") + found.Reason);
    return TAddFileResult::afNoOutput;
  }

  TJobRow row = NewJobRow(*found.Job, -1, bsSkinOfficeComboBox2->ItemIndex(),
                          bsSkinOfficeComboBox1->ItemIndex(), *selection);
  row[jcDuration] = found.Duration_us > 0 ? SecToDate(found.Duration_us / 1000000).toStdString()
                                          : std::string("N/A");
  row[jcFileSize] = JobSizeText(found.Size).toStdString();
  QStringList columns;
  for (const std::string &text : row.Columns)
    columns << QString::fromStdString(text);
  AppendJob(columns);
  return TAddFileResult::afAdded;
}

QTreeWidgetItem *TForm1::AppendJob(const QStringList &AColumns) {
  auto *item = new QTreeWidgetItem;
  for (int i = 0; i < JobColumnCount && i < AColumns.size(); ++i)
    item->setText(i, AColumns[i]);
  item->setToolTip(Col(jcInputFile), AColumns.value(Col(jcInputFile)));
  lvFiles->addTopLevelItem(item);
  if (FAddNames)
    FAddNames->insert(AColumns.value(Col(jcOutputFile)));
  UpdateEmptyListPicture();
  SetWindowState(TWindowState::wsReady);
  AppendLogBlock(QStringLiteral("***Can do convert."));
  return item;
}

void TForm1::btnAddClick() {
  Button6Click();
  if (!EnsureLibraries())
    return;
  AddFileCore(FDialogs->OpenFile(this, tr("打开文件"), FOpenFilter));
}

void TForm1::AddFiles() {
  Button6Click();
  if (!EnsureLibraries())
    return;
  AddFilesCore(FDialogs->OpenFiles(this, tr("打开文件"), FOpenFilter));
}

void TForm1::AddFolder() {
  Button6Click();
  if (!EnsureLibraries())
    return;
  AddFolderCore(FDialogs->ChooseFolder(this, tr("选择目录"), QString()));
}

void TForm1::AddFileCore(const QString &AFileName) {
  if (AFileName.isEmpty() || !QFileInfo(AFileName).isFile())
    return;
  const bool added = AddFileJob(AFileName) == TAddFileResult::afAdded;
  ShowAddSummary(added ? 1 : 0, added ? 0 : 1);
  if (!added)
    return;
  SelectJob(Job(JobCount() - 1));
  lvFiles->setFocus();
}

bool TForm1::AddFileList(const QList<TAddItem> &AFiles) {
  const int count = static_cast<int>(AFiles.size());
  // Saved once a second and at the end: a folder of thousands of files would otherwise write
  // the growing list thousands of times.
  ++FJobListHold;
  struct TRelease {
    TForm1 &Form;
    ~TRelease() {
      Form.FAddSubfolder.clear();
      Form.FAddNames.reset();
      if (--Form.FJobListHold == 0 && Form.FJobListDirty)
        Form.SaveJobList();
    }
  } release{*this};
  // Nothing else changes the rows while the list is added: the dialog takes the input.
  FAddNames.emplace();
  for (int i = 0; i < JobCount(); ++i)
    FAddNames->insert(Job(i)->text(Col(jcOutputFile)));
  QProgressDialog progress(tr("正在添加文件..."), tr("取消"), 0, count, this);
  progress.setWindowTitle(windowTitle());
  progress.setWindowModality(Qt::WindowModal);
  progress.setMinimumDuration(500);
  // The rows are repainted four times a second during the add, not at every serve: with
  // thousands of files, painting the list cost more than adding to it.
  lvFiles->setUpdatesEnabled(false);
  struct TRepaint {
    QWidget &List;
    ~TRepaint() { List.setUpdatesEnabled(true); }
  } repaint{*lvFiles};
  QElapsedTimer painted;
  painted.start();
  const auto serve = [&](const std::function<void()> &AServe) {
    const bool paint = painted.elapsed() >= 250;
    if (paint) {
      lvFiles->setUpdatesEnabled(true);
      painted.restart();
    }
    AServe();
    if (paint)
      lvFiles->setUpdatesEnabled(false);
  };
  // Files are examined on every core ahead of the rows; the examiner ends before the add does.
  std::optional<TFileExaminer> examiner;
  struct TDetach {
    TForm1 &Form;
    ~TDetach() { Form.FExaminer = nullptr; }
  } detach{*this};
  if (FTasks->ExaminesOnAnyThread() && count > 1) {
    QStringList files;
    TJobTarget base = AddTarget();
    base.Reserved = nullptr; // the names are settled in order, on this thread
    for (qsizetype i = count - 1; i >= 0; --i)
      files << AFiles[i].File;
    const unsigned threads = std::max(1U, std::thread::hardware_concurrency());
    examiner.emplace(
        files,
        [this, &AFiles, count, base, profile = SelectedProfile(),
         selection = ChoiceSelection()](qsizetype AIndex, TAVProbe &AProbe) {
          TJobTarget target = base;
          target.Subfolder = AFiles[count - 1 - AIndex].Subfolder.toStdString();
          return ExamineFile(AFiles[count - 1 - AIndex].File, AProbe, *FTasks, profile, selection,
                             target);
        },
        // Until the dialog shows, the window repaints and its timers run, but takes no input.
        [&progress, &serve] {
          serve([&progress] {
            QCoreApplication::processEvents(
                progress.isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
          });
        },
        threads, static_cast<qsizetype>(threads) * 4);
    FExaminer = &*examiner;
  }
  int added = 0;
  int refused = 0;
  bool whole = true;
  QElapsedTimer served;
  for (int done = 0; done < count && whole; ++done) {
    // Every few milliseconds, not for every file: each turn paints the window. The shown dialog
    // serves the event loop in setValue; until it shows, the window still repaints and its
    // timers run, but takes no input that could start a second add.
    if (!served.isValid() || served.elapsed() >= KServeInterval_ms) {
      // Saved just before serving, so that the save and the adding between two serves do not
      // add up to one long wait.
      if (FJobListDirty && (!FJobListClock.isValid() || FJobListClock.elapsed() >= 1000))
        SaveJobList();
      serve([&] {
        progress.setLabelText(tr("正在添加文件 %1 / %2").arg(done + 1).arg(count));
        progress.setValue(done);
        if (!progress.isVisible())
          QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
      });
      served.start();
    }
    const TAddItem &item = AFiles[count - 1 - done];
    if (progress.wasCanceled() || FClosing || !QFileInfo::exists(item.File)) {
      whole = false;
      break;
    }
    FAddSubfolder = item.Subfolder;
    const TAddFileResult result = AddFileJob(item.File);
    if (result == TAddFileResult::afAdded)
      ++added;
    else
      ++refused;
    whole = result == TAddFileResult::afAdded || result == TAddFileResult::afNotExamined;
  }
  progress.setValue(count);
  ShowAddSummary(added, refused);
  return whole;
}

void TForm1::ShowAddSummary(int AAdded, int ARefused) {
  QString text = tr("已添加 %1 个文件").arg(AAdded);
  if (ARefused > 0)
    text += tr("，%1 个文件不能转换（原因见“查看”菜单中的日志窗口）").arg(ARefused);
  statusBar()->showMessage(text);
}

void TForm1::DropPaths(const QStringList &APaths) {
  if (!mnuAddFile->isEnabled())
    return;
  QStringList files, folders;
  for (const QString &path : APaths) {
    const QFileInfo info(path);
    if (info.isDir())
      folders << path;
    else if (info.isFile())
      files << path;
  }
  if (files.isEmpty() && folders.isEmpty())
    return;
  Button6Click();
  if (!EnsureLibraries())
    return;
  if (!files.isEmpty())
    AddFilesCore(files);
  for (const QString &folder : folders)
    AddFolderCore(folder);
}

void TForm1::AddFilesCore(const QStringList &AFileNames) {
  if (AFileNames.isEmpty() || !QFileInfo::exists(AFileNames.first()))
    return;
  QList<TAddItem> items;
  for (const QString &file : AFileNames)
    items.push_back({file, QString()});
  if (!AddFileList(items))
    return;
  if (JobCount() > 0) {
    SelectJob(Job(JobCount() - 1));
    lvFiles->setFocus();
  }
}

void TForm1::AddFolderCore(const QString &AFolder) {
  if (AFolder.isEmpty() || !QFileInfo(AFolder).isDir())
    return;
  const int before = JobCount();
  const QList<TAddItem> items = FolderItems(AFolder);
  if (FClosing || !AddFileList(items))
    return;
  if (JobCount() > 0) {
    SelectJob(Job(JobCount() - 1));
    lvFiles->setFocus();
  }
  if (JobCount() == before)
    FDialogs->Message(this, tr("在该目录没有发现可以用的视频或音频文件！"));
}

QList<TAddItem> TForm1::FolderItems(const QString &AFolder) {
  QList<TAddItem> items;
  // A name that is no UTF-8 cannot be one of the window's texts: said, and left out.
  const auto skip = [this](const QString &APrintable) {
    AppendLogBlock(QStringLiteral("***File name is no UTF-8 text, not added: ") + APrintable);
  };
  const bool recursive = FForm5 != nullptr && FForm5->RecursiveAdd();
  if (!recursive) {
    QStringList skipped;
    for (const QString &file : GetFilenames(AFolder, QStringLiteral("*.*"), &skipped))
      items.push_back({file, QString()});
    for (const QString &name : skipped)
      skip(name);
    return items;
  }
  // A large tree takes a while to walk: the window repaints and its timers run meanwhile, but
  // it takes no input that could start a second add.
  QElapsedTimer served;
  served.start();
  statusBar()->showMessage(tr("正在查找目录中的文件..."));
  const TFolderListing listing =
      ListFolderFiles(AFolder.toStdString(), "*.*", true, [&](size_t AFound) {
        if (served.elapsed() >= 50) {
          statusBar()->showMessage(tr("正在查找目录中的文件... %1").arg(AFound));
          QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
          served.restart();
        }
        return !FClosing;
      });
  for (const TUnreadableFolder &folder : listing.Unreadable)
    AppendLogBlock(
        QStringLiteral("***Folder not read: %1: %2")
            .arg(PrintablePath(folder.Path), QString::fromLocal8Bit(std::strerror(folder.Error))));
  items.reserve(static_cast<qsizetype>(listing.Files.size()));
  for (const TFolderFile &file : listing.Files) {
    if (IsTextPath(file.Path))
      items.push_back({QString::fromStdString(file.Path), QString::fromStdString(file.Subfolder)});
    else
      skip(PrintablePath(file.Path));
  }
  return items;
}

void TForm1::btnRemoveClick() {
  QTreeWidgetItem *item = SelectedJob();
  if (item == nullptr) {
    FDialogs->Message(this, tr("请先选择您需要删除的项目！"));
    return;
  }
  // A row without a number has no task (a refused start took them all, or it was converted).
  const int number = item->text(Col(jcTaskNumber)).toInt();
  if (number > 0)
    FTasks->RemoveTask(number - 1);
  RemoveJobPart(item);
  if (item == FRenameItem)
    CancelRename();
  ++FRowSurgery;
  delete item;
  for (int i = 0; i < JobCount() && number > 0; ++i) {
    QTreeWidgetItem *row = Job(i);
    const int n = row->text(Col(jcTaskNumber)).toInt();
    if (n > number)
      row->setText(Col(jcTaskNumber), QString::number(n - 1));
  }
  --FRowSurgery;
  SetWindowState(JobCount() > 0 ? TWindowState::wsReady : TWindowState::wsEmpty);
  lvFiles->setFocus();
  if (JobCount() > 0) {
    lvFiles->clearSelection();
    SelectJob(Job(0));
  } else {
    UpdateEmptyListPicture();
    PreviewStop();
    PreviewSliderReset();
  }
}

void TForm1::btnClearClick() {
  if (RunActive()) {
    if (!ConfirmStopRun(tr("正在转换文件，清空列表将停止转换，并删除没有完成的输出文件。\n"
                           "确定要停止转换并清空列表吗？")))
      return;
    // The run may have ended by itself while the question was open.
    if (RunActive())
      btnStopClick();
    // A stop that could not wait for its tasks leaves them to end first.
    if (FClosing || FWindowState == TWindowState::wsStopping)
      return;
  }
  // The tasks let go of their outputs before the parts are removed.
  FTasks->ClearTasks();
  for (int i = 0; i < JobCount(); ++i)
    RemoveJobPart(Job(i));
  CancelRename();
  ++FRowSurgery;
  lvFiles->clear();
  --FRowSurgery;
  FStoppedByUser = false;
  FReconvertMarked = false;
  SetWindowState(TWindowState::wsEmpty);
  UpdateEmptyListPicture();
  PreviewStop();
  PreviewSliderReset();
}

void TForm1::SwapJobs(int ARow1, int ARow2) {
  QTreeWidgetItem *a = Job(ARow1);
  QTreeWidgetItem *b = Job(ARow2);
  for (int i = 0; i < lvFiles->columnCount(); ++i) {
    const QString text = a->text(i);
    a->setText(i, b->text(i));
    b->setText(i, text);
  }
  const QString tip = a->toolTip(Col(jcInputFile));
  a->setToolTip(Col(jcInputFile), b->toolTip(Col(jcInputFile)));
  b->setToolTip(Col(jcInputFile), tip);
  // The rename box stays with the job it edits.
  if (FRenameItem == a)
    CancelRename();
  else if (FRenameItem == b)
    CancelRename();
}

void TForm1::MoveJobUp() {
  QTreeWidgetItem *item = SelectedJob();
  const int row = item ? lvFiles->indexOfTopLevelItem(item) : -1;
  if (row <= 0)
    return;
  SwapJobs(row, row - 1);
  SelectJob(Job(row - 1));
  lvFiles->setFocus();
}

void TForm1::MoveJobDown() {
  QTreeWidgetItem *item = SelectedJob();
  const int row = item ? lvFiles->indexOfTopLevelItem(item) : -1;
  if (row < 0 || row >= JobCount() - 1)
    return;
  SwapJobs(row, row + 1);
  SelectJob(Job(row + 1));
  lvFiles->setFocus();
}

void TForm1::BeginRename() {
  if (SelectedJob() == nullptr) {
    FDialogs->Message(this, tr("请先选中您需要重命名的项目！"));
    return;
  }
  lvFilesDblClick();
}

void TForm1::lvFilesDblClick() {
  QTreeWidgetItem *item = SelectedJob();
  if (item == nullptr)
    return;
  FRenameItem = item;
  const QRect cell = lvFiles->visualItemRect(item);
  edt->setGeometry(lvFiles->header()->sectionViewportPosition(Col(jcOutputFile)) + 2, cell.top(),
                   lvFiles->columnWidth(Col(jcOutputFile)), cell.height() + 2);
  edt->setText(QFileInfo(item->text(Col(jcOutputFile))).completeBaseName());
  edt->show();
  edt->setFocus();
  edt->selectAll();
}

void TForm1::edtExit() {
  if (edt->isVisible())
    CommitRename(edt->text());
}

bool TForm1::CommitRename(const QString &ABaseName) {
  if (FRenameItem == nullptr || lvFiles->indexOfTopLevelItem(FRenameItem) < 0) {
    CancelRename();
    return false;
  }
  if (!ValidOutputBaseName(ABaseName))
    return false;
  const QString current = FRenameItem->text(Col(jcOutputFile));
  // From the selected profile's caption (the shown one may be its English form).
  const TProfile *profile = SelectedProfile();
  QString ext = profile ? QString::fromStdString(ExtFromCaption(profile->Caption)) : QString();
  if (ext.isEmpty()) {
    // No profile to take it from: the name keeps the extension it has.
    const QString suffix = QFileInfo(current).suffix();
    ext = suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix;
  }
  // A job from a subfolder keeps its place under the output folder.
  const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
  const QString name = current.left(slash + 1) + ABaseName + ext;
  FRenameItem->setText(Col(jcOutputFile), name);
  if (name != current)
    JobEdited(FRenameItem);
  FRenameItem = nullptr;
  edt->hide();
  return true;
}

void TForm1::CancelRename() {
  FRenameItem = nullptr;
  edt->hide();
}

void TForm1::lvFilesSelectItem() {
  QTreeWidgetItem *item = SelectedJob();
  if (item == nullptr)
    return;
  // Both codes are read before any selection rewrites the row.
  const std::optional<TProfilePosition> position =
      ParseCategoryCode(item->text(Col(jcCategoryCode)).toStdString());
  const QString choices = item->text(Col(jcChoiceCode));
  if (position) {
    bsSkinOfficeComboBox2->SetItemIndex(position->Category);
    bsSkinOfficeComboBox1->SetItemIndex(position->Profile);
  }
  // In the order of the choice code's fields.
  for (TChoiceList list :
       {TChoiceList::clResolution, TChoiceList::clVideoBitrate, TChoiceList::clAudioBitrate,
        TChoiceList::clAspect, TChoiceList::clFrameRate, TChoiceList::clSampleRate}) {
    bool ok = false;
    const int index = choices.mid(ChoiceCodeOffset(list), 2).toInt(&ok);
    if (ok && index >= 0)
      ChoiceBox(list)->SetItemIndex(index);
  }
  PreviewSliderReset();
  T_Movie_PLayer_FileName = item->text(Col(jcInputFile));
  PreviewOpen(T_Movie_PLayer_FileName);
}

void TForm1::lvFilesClick() {
  if (SelectedJob() == nullptr)
    PreviewStop();
}
