// The section "Options" of "option.ini" as the options dialog keeps it.
#pragma once

#include "ini_file.h"

#include <QString>

// The stored values of 界面语言 (Options/Language): follow the locale, or one language.
inline const QString KLanguageAuto = QStringLiteral("auto");
inline const QString KLanguageChinese = QStringLiteral("zh_CN");
inline const QString KLanguageEnglish = QStringLiteral("en");

struct TStoredOptions {
  int ThreadCount = 0;    // 0 the untouched default (shown as 1), else 1 to KMaxThreadCount
  int AfterDone = 0;      // 0 open folder, 1 shut down, 2 play sound, 3 nothing
  int ThreadPriority = 3; // 0 idle, 1 lowest, 2 lower, 3 normal
  bool Overwrite = false; // Overwrite_File "0"; "1" renames the new output
  bool ShowPreview = false;
  bool RestoreJobs = true;   // the last session's rows come back at start
  bool RecursiveAdd = false; // adding a folder takes its subfolders too
  bool KeepDates = false;    // finished outputs take their inputs' modification times
  QString Language = QStringLiteral("auto"); // 界面语言: "auto", "zh_CN" or "en"
};

constexpr int KMaxThreadCount = 19;

// Reads the section; a missing or unrecognised value takes its default, which is written back.
TStoredOptions ReadStoredOptions(const TIniFile &AIni);
// The one key of the section that start-up needs before any window: Language, read and mended
// as ReadStoredOptions does.
QString ReadStoredLanguage(const TIniFile &AIni);
