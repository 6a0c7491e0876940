/*
 * Builds the records a conversion task starts from, either from a profile and the six choices
 * (BuildJob) or from a job row's saved columns (BuildRowJob). BuildJob runs the profile through
 * working parameters, confirms the choices there, then fills the output record from those
 * parameters. BuildRowJob leaves the parameters alone and fills the record from the row. NewOutput
 * gives both the same starting record. NewJobRow copies a built job's record and parameters into
 * the row the list shows, and FreeRowOutput finds a collision-free path and name for an existing
 * row.
 */
#include "job_builder.h"

#include "option_assembly.h"

namespace {

// Every job's output record: defaults, then what its source gives. The output's subfolder is
// made when its task starts, so a job that never runs leaves nothing behind.
TOutputOptions NewOutput(const std::string &APath, const TJobTarget &ATarget) {
  TOutputOptions Output;
  // The defaults must come first, so that the fields set below override them and are not reset by
  // them.
  InitOutputOptions(Output);
  Output.FileName = APath;
  Output.MakeFolders = true;
  Output.KeepFileDate = ATarget.KeepFileDate;
  Output.Overwrite = ATarget.Overwrite;
  Output.Resumable = ATarget.Resumable;
  // Subfolders stay inside the output folder, whatever links they hold.
  Output.OutputRoot = ATarget.OutputFolder.empty() ? std::string(".") : ATarget.OutputFolder;
  return Output;
}

// The part after the last '/', or the whole path when it has none: "a/b/c.mp4" gives "c.mp4".
std::string FileNameOf(const std::string &APath) {
  const size_t Slash = APath.rfind('/');
  return Slash == std::string::npos ? APath : APath.substr(Slash + 1);
}

} // namespace

TInputOptions JobInput(const std::string &AFile) {
  TInputOptions Input;
  InitInputOptions(Input);
  Input.FileName = AFile;
  return Input;
}

void ApplyJobProfile(TWorkingParameters &AParams, const TProfile &AProfile,
                     const TJobTarget &ATarget) {
  ApplyProfile(AParams, AProfile, JoinOutputPath(ATarget.OutputFolder, ATarget.Subfolder),
               ATarget.Overwrite, ATarget.Reserved);
}

TBuiltJob BuildJob(const std::string &AInputFile, const TProfile &AProfile,
                   const TChoiceSelection &ASelection, const TJobTarget &ATarget) {
  TBuiltJob Job;
  // Set before ApplyJobProfile, since that step derives Video_OutPutFileName from the input file
  // name.
  Job.Params.Video_AddFileName = AInputFile;
  ApplyJobProfile(Job.Params, AProfile, ATarget);
  // Runs after the profile so that the six choices override the profile's values; a refused choice
  // throws here and no job is returned.
  ConfirmChoices(Job.Params, AProfile, ASelection);
  Job.Input = JobInput(AInputFile);
  Job.OutputPath = Job.Params.Video_OutPutFileName;
  // The bare output file name, placed under the target's subfolder, so the row shows where the
  // file sits inside the output folder.
  Job.OutputName = JoinOutputPath(ATarget.Subfolder, FileNameOf(Job.OutputPath));
  Job.Output = NewOutput(Job.OutputPath, ATarget);
  // NewOutput's defaults and target flags first, then the rest filled from the confirmed
  // parameters.
  OutputRecordFromParameters(Job.Output, Job.Params);
  return Job;
}

TJobRow NewJobRow(const TBuiltJob &AJob, int ATaskIndex, int ACategory, int AProfile,
                  const TChoiceSelection &ASelection) {
  using C = TJobColumn;
  const TOutputOptions &Record = AJob.Output;
  TJobRow Row;
  Row[C::jcInputFile] = AJob.Input.FileName;
  Row[C::jcOutputFile] = AJob.OutputName;
  // A negative index leaves the task number empty; otherwise it counts from 1, so task 0 shows
  // "1".
  if (ATaskIndex >= 0)
    Row[C::jcTaskNumber] = std::to_string(ATaskIndex + 1);
  Row[C::jcCategoryCode] = std::to_string(CategoryCode(ACategory, AProfile));
  Row[C::jcChoiceCode] = ChoiceCode(ASelection);
  Row[C::jcVideoCodec] = Record.VideoCodec;
  Row[C::jcAudioCodec] = Record.AudioCodec;
  Row[C::jcAudioChannels] = std::to_string(Record.AudioChannels);
  Row[C::jcVideoTag] = Record.VideoTag;
  Row[C::jcFileExt] = Record.FileExt;
  Row[C::jcFrameSize] = Record.FrameSize;
  Row[C::jcVideoBitrate] = std::to_string(Record.VideoBitrate);
  Row[C::jcFrameRate] = Record.FrameRate;
  Row[C::jcAudioBitrate] = std::to_string(Record.AudioBitrate);
  Row[C::jcAudioSampleRate] = std::to_string(Record.AudioSampleRate);
  Row[C::jcAspect] = Record.FrameAspectRatio;
  // No-video flag, target and norm as the profile names them, not as the record encodes them.
  Row[C::jcDisableVideo] = AJob.Params.Video_DisableVideo ? "True" : "False";
  Row[C::jcTargetType] = AJob.Params.Video_TargetType;
  Row[C::jcNormType] = AJob.Params.Video_NormType;
  return Row;
}

std::string RowOutputPath(const TJobRow &ARow, const std::string &AOutputFolder) {
  return JoinOutputPath(AOutputFolder, ARow[TJobColumn::jcOutputFile]);
}

TRowOutput FreeRowOutput(const TJobRow &ARow, const TJobTarget &ATarget) {
  // The output folder joined with the row's 输出文件, subfolder included.
  const std::string Wanted = RowOutputPath(ARow, ATarget.OutputFolder);
  // Overwriting applies to files already there, never to the input being read.
  TRowOutput Result;
  Result.Path =
      AvoidCollision(Wanted, ATarget.Overwrite, ARow[TJobColumn::jcInputFile], ATarget.Reserved);
  // The wanted path is free, so the row keeps its name unchanged.
  if (Result.Path == Wanted) {
    Result.Name = ARow[TJobColumn::jcOutputFile];
    return Result;
  }
  // The row names its output under the output folder, its subfolder included.
  const std::string Prefix = JoinOutputPath(ATarget.OutputFolder, std::string());
  Result.Name =
      Result.Path.starts_with(Prefix) ? Result.Path.substr(Prefix.size()) : FileNameOf(Result.Path);
  return Result;
}

TBuiltJob BuildRowJob(const TJobRow &ARow, const TJobTarget &ATarget) {
  TBuiltJob Job;
  // Params is left untouched: unlike BuildJob, this record is filled straight from the row's
  // columns.
  Job.Input = JobInput(ARow[TJobColumn::jcInputFile]);
  Job.OutputPath = RowOutputPath(ARow, ATarget.OutputFolder);
  Job.OutputName = ARow[TJobColumn::jcOutputFile];
  Job.Output = NewOutput(Job.OutputPath, ATarget);
  OutputRecordFromRow(Job.Output, ARow);
  return Job;
}
