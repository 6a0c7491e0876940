// One job from what the user chose: the input and output records a task is made from, the path
// the output is written to, and the row the job list shows. The window's add and start, the
// command line and the tests build their jobs here and keep only what is their own (widgets and
// row columns, option lines and reports, fixtures).
//
// Callers:
//   adding a file (window AddFileJob, TConvertRun::AddFile) -> BuildJob, then NewJobRow (window)
//   button28Click, per row                                -> FreeRowOutput, then BuildRowJob
//   restoring the job list                                 -> BuildRowJob
#pragma once

#include <string>

#include "choice_lists.h"
#include "job_row.h"
#include "option_records.h"
#include "profile_catalog.h"
#include "working_parameters.h"

// Where a job's output goes.
struct TJobTarget {
  std::string OutputFolder;
  // The subfolder of an added folder that the input came from: the output goes to the same
  // subfolder of the output folder. "" for none.
  std::string Subfolder;
  bool Overwrite = false;    // existing files may be written over (never the input itself)
  bool KeepFileDate = false; // a finished output takes its input's modification time
  bool Resumable = false;    // a stopped or killed conversion is continued by the next run
  TNameReserved Reserved;    // outputs already promised to other jobs
};

struct TBuiltJob {
  TWorkingParameters Params; // the profile's parameters with the choices; empty for a row
  TInputOptions Input;
  TOutputOptions Output;
  std::string OutputPath; // the full path the output is written to
  std::string OutputName; // the row's 输出文件: the name, under its subfolder if any
};

// The input record of a task for AFile.
TInputOptions JobInput(const std::string &AFile);

// The first step of BuildJob (the window's Button5Click): AParams reset to the profile's
// parameters, Video_OutPutFileName the collision-free output path for Video_AddFileName.
void ApplyJobProfile(TWorkingParameters &AParams, const TProfile &AProfile,
                     const TJobTarget &ATarget);

// Adding a file: the profile's parameters with the six choices confirmed, the output named after
// the input with the profile's extension in the target's folder (and subfolder), clear of files
// there (unless overwriting), of the input and of the reserved names; the records from those.
// A refused choice raises EConvertError or std::out_of_range.
TBuiltJob BuildJob(const std::string &AInputFile, const TProfile &AProfile,
                   const TChoiceSelection &ASelection, const TJobTarget &ATarget);

// The columns of the row of a job just added as task ATaskIndex, from the profile at ACategory,
// AProfile with ASelection; with ATaskIndex below 0 it names no task. Duration and size (columns 1
// and 2) are the caller's; the progress columns stay empty.
TJobRow NewJobRow(const TBuiltJob &AJob, int ATaskIndex, int ACategory, int AProfile,
                  const TChoiceSelection &ASelection);

// Where a row writes its output: the output folder + its 输出文件.
std::string RowOutputPath(const TJobRow &ARow, const std::string &AOutputFolder);

// A row's output at start, clear of collisions: its path, renamed "_1", "_2" ... when taken (as
// BuildJob keeps a new file's output clear), and the 输出文件 the row then shows.
struct TRowOutput {
  std::string Path;
  std::string Name;
};
TRowOutput FreeRowOutput(const TJobRow &ARow, const TJobTarget &ATarget);

// Starting a row: the records from the row's columns and the output path from the target's
// folder (Subfolder and Reserved are not used: the row names its output already; Overwrite
// goes to the record, for the file's final name). A number column that holds no number raises
// EConvertError.
TBuiltJob BuildRowJob(const TJobRow &ARow, const TJobTarget &ATarget);
