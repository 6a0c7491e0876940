// "option.ini" of any bytes: every reader of the program's settings returns a usable value,
// writes back what it read, and a write changes its own key only. The same bytes as the job
// list: whatever is read is whole, and writing it gives a file that reads back the same.
#include "ini_file.h"
#include "job_list_file.h"
#include "snapshot_settings.h"
#include "stored_options.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

struct TKey {
  const char *Section;
  const char *Key;
};

// Every key the program keeps.
const TKey KKeys[] = {
    {"OutPath", "OutPath"},
    {"Skin", "SetSkin"},
    {"Options", "Thread_Count"},
    {"Options", "After_Done"},
    {"Options", "Thread_Priority"},
    {"Options", "Overwrite_File"},
    {"Options", "Show_Preview"},
    {"Options", "Restore_Jobs"},
    {"Options", "Recursive_Add"},
    {"Options", "Keep_Dates"},
    {"SnapShot", "Dir"},
    {"SnapShot", "Picture"},
    {"Options", "Language"},
};

std::vector<QString> ReadAll(const TIniFile &AIni) {
  std::vector<QString> values;
  for (const TKey &k : KKeys)
    values.push_back(AIni.ReadString(k.Section, k.Key, KMissingValue));
  return values;
}

void Check(bool ACondition) {
  if (!ACondition)
    std::abort();
}

bool Same(const TStoredOptions &A, const TStoredOptions &B) {
  return A.ThreadCount == B.ThreadCount && A.AfterDone == B.AfterDone &&
         A.ThreadPriority == B.ThreadPriority && A.Overwrite == B.Overwrite &&
         A.ShowPreview == B.ShowPreview && A.RestoreJobs == B.RestoreJobs &&
         A.RecursiveAdd == B.RecursiveAdd && A.KeepDates == B.KeepDates && A.Language == B.Language;
}

// The job list reader on the same bytes.
void CheckJobList(const uint8_t *AData, size_t ASize, const QString &AFolder) {
  const QByteArray bytes(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
  const TJobListRead read = ParseJobList(bytes);
  for (const TJobRow &row : read.Jobs) {
    Check(!row[TJobColumn::jcInputFile].empty() && row[TJobColumn::jcInputFile][0] == '/');
    Check(ValidOutputPath(row[TJobColumn::jcOutputFile]));
    Check(!row[TJobColumn::jcCategoryCode].empty() && !row[TJobColumn::jcChoiceCode].empty());
    for (int column = 0; column < JobColumnCount; ++column)
      Check(IsSavedColumn(column) || row.Columns[static_cast<size_t>(column)].empty());
  }
  // Written and read again: the same rows, nothing wrong.
  const QString path = AFolder + QStringLiteral("/joblist.ini");
  Check(WriteJobListFile(path, read.Jobs));
  const TJobListRead again = ReadJobListFile(path);
  Check(again.Found && again.Problems.empty());
  Check(again.Jobs == read.Jobs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *AData, size_t ASize) {
  // Every write of the file is synced to disk; memory-backed storage keeps the runs fast.
  static QTemporaryDir dir((QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                ? QStringLiteral("/dev/shm")
                                : QDir::tempPath()) +
                           QStringLiteral("/ini_fuzz-XXXXXX"));
  const QString path = dir.path() + QStringLiteral("/option.ini");
  {
    QFile file(path);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(reinterpret_cast<const char *>(AData), static_cast<qint64>(ASize));
  }
  const TIniFile ini(path);
  ReadAll(ini);
  CheckJobList(AData, ASize, dir.path());

  // The readers settle on valid values and store them, so a second start reads the same.
  const TStoredOptions options = ReadStoredOptions(ini);
  Check(options.ThreadCount >= 0 && options.ThreadCount <= KMaxThreadCount);
  Check(options.AfterDone >= 0 && options.AfterDone <= 3);
  Check(options.ThreadPriority >= 0 && options.ThreadPriority <= 3);
  for (const char *key : {"Restore_Jobs", "Recursive_Add", "Keep_Dates"}) {
    const QString stored = ini.ReadString(QStringLiteral("Options"), key, KMissingValue);
    Check(stored == QStringLiteral("0") || stored == QStringLiteral("1"));
  }
  Check(options.Language == KLanguageAuto || options.Language == KLanguageChinese ||
        options.Language == KLanguageEnglish);
  const QString picture = ReadSnapShotPicture(ini);
  const QString folder = ReadSnapShotDir(ini, QStringLiteral("/default/snapshots"));
  Check(!folder.isEmpty() && folder != KMissingValue);
  Check(Same(ReadStoredOptions(ini), options));
  Check(ReadSnapShotPicture(ini) == picture);
  Check(ReadSnapShotDir(ini, QStringLiteral("/other")) == folder);

  // A value taken from the input (up to its first line break) replaces the key its first byte
  // picks and reads back trimmed; every other key keeps its value.
  QString value = QString::fromUtf8(reinterpret_cast<const char *>(AData),
                                    static_cast<qsizetype>(std::min<size_t>(ASize, 64)));
  value = value.left(value.indexOf(QLatin1Char('\n'))).remove(QLatin1Char('\r'));
  const size_t k = ASize > 0 ? AData[0] % std::size(KKeys) : 0;
  const std::vector<QString> before = ReadAll(ini);
  if (ini.WriteString(KKeys[k].Section, KKeys[k].Key, value)) {
    std::vector<QString> after = ReadAll(ini);
    Check(after[k] == value.trimmed());
    after[k] = before[k];
    Check(after == before);
  }
  return 0;
}
