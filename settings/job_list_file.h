// The job list kept beside "option.ini", so that the rows come back after a restart or a crash.
//
// The file is text of the program's own, in UTF-8, made to be read by a person:
//
//   ; lingchuan-converter job list: rewritten on every change of the list
//   [JobList]
//   Version=1
//   Count=2
//
//   [Job]
//   InputFile=/home/me/videos/clip.avi
//   Duration=00:01:05
//   FileSize=10MB
//   OutputFile=holiday/clip.mp4
//   CategoryCode=101
//   ChoiceCode=000102030400
//   VideoCodec=mpeg4
//   ... one key a saved column (KSavedColumns), empty ones too
//
//   [Job]
//   ...
//
//   [End]
//
// One [Job] section a row, in the list's order. Lines starting with ";" or "#" and blank lines
// are ignored, and so are keys this version does not know. A value is everything after the
// first "=" of its line; a backslash starts an escape: "\\", "\n", "\r", "\t", or "\x" and two
// hexadecimal digits for any other byte (written for control characters only). The progress
// columns and the task number are not kept: a restored row shows no progress until it runs
// again (and then continues the ".part" a stop or a kill left), unless its State says it was
// converted.
#pragma once

#include "job_row.h"

#include <QByteArray>
#include <QString>

#include <string>
#include <string_view>
#include <vector>

inline constexpr int KJobListVersion = 1;

// The file's name in the settings folder.
inline const QString KJobListFileName = QStringLiteral("joblist.ini");

// A file larger than this is not read: no list of real jobs comes near it (a job takes about
// 600 bytes, so this is some hundred thousand jobs).
inline constexpr qint64 KMaxJobListBytes = 64 * 1024 * 1024;

struct TSavedColumn {
  const char *Key;
  TJobColumn Column;
};
// The columns kept, with their keys, in the order they are written.
inline constexpr TSavedColumn KSavedColumns[] = {
    {"InputFile", TJobColumn::jcInputFile},
    {"Duration", TJobColumn::jcDuration},
    {"FileSize", TJobColumn::jcFileSize},
    {"OutputFile", TJobColumn::jcOutputFile},
    {"CategoryCode", TJobColumn::jcCategoryCode},
    {"ChoiceCode", TJobColumn::jcChoiceCode},
    {"VideoCodec", TJobColumn::jcVideoCodec},
    {"AudioCodec", TJobColumn::jcAudioCodec},
    {"AudioChannels", TJobColumn::jcAudioChannels},
    {"VideoTag", TJobColumn::jcVideoTag},
    {"FileExt", TJobColumn::jcFileExt},
    {"FrameSize", TJobColumn::jcFrameSize},
    {"VideoBitrate", TJobColumn::jcVideoBitrate},
    {"FrameRate", TJobColumn::jcFrameRate},
    {"AudioBitrate", TJobColumn::jcAudioBitrate},
    {"AudioSampleRate", TJobColumn::jcAudioSampleRate},
    {"Aspect", TJobColumn::jcAspect},
    {"DisableVideo", TJobColumn::jcDisableVideo},
    {"TargetType", TJobColumn::jcTargetType},
    {"NormType", TJobColumn::jcNormType},
    // Absent from older files: their jobs come back as not converted.
    {"State", TJobColumn::jcState},
};

// Whether column AColumn is kept in the file.
bool IsSavedColumn(int AColumn);

// Whether APath can name an output under the output folder: a relative path of non-empty parts,
// none of them "." or "..".
bool ValidOutputPath(std::string_view APath);

// What reading a job list gave.
struct TJobListRead {
  std::vector<TJobRow> Jobs;         // the rows read whole, in order; unsaved columns empty
  std::vector<std::string> Problems; // what was wrong, one text each, for the log
  bool Found = false;                // the file was there
  bool Unread = false;               // it was there but not read (not a regular file, too large,
                                     // unreadable): nothing in it is known, so it is kept
};

// The file's text for AJobs (their unsaved columns are left out).
QByteArray JobListText(const std::vector<TJobRow> &AJobs);

// Reads a job list's text. Whatever is read whole is kept: a cut file gives the jobs before the
// cut; a job without its input, its output (or one that would leave the output folder), its
// category or its choice code is left out; another version, or text that is no job list, gives
// nothing. Each of these adds a problem.
TJobListRead ParseJobList(const QByteArray &AText);

// ParseJobList of the file AFileName; a missing file is no problem. Only a regular file of at
// most KMaxJobListBytes is read (a FIFO, a device or a folder is refused without waiting);
// anything else is a problem and Unread.
TJobListRead ReadJobListFile(const QString &AFileName);

// Writes AJobs to AFileName in one step (WriteWholeFile: the old file stays whole on any
// failure), making its folder; false with the reason in AError.
bool WriteJobListFile(const QString &AFileName, const std::vector<TJobRow> &AJobs,
                      QString *AError = nullptr);
