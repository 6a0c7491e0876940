// Job row columns from the working parameters and the choices.
#include "job_row.h"

#include <stdexcept>

namespace {

// One entry per TJobColumn, in enum order, since JobColumns is read by column number. The jcFPS
// slot has no caption and width 0, and every column from the task number on is hidden with width
// 0.
constexpr TJobColumnInfo ColumnTable[JobColumnCount] = {
    {"输入文件", "Input File", 80},   {"视频时间", "Duration", 70},
    {"文件大小", "File Size", 70},    {"输出文件", "Output File", 80},
    {"转换进度", "Progress", 100},    {"", "", 0},
    {"当前时间", "Position", 80},     {"转换大小", "Converted", 80},
    {"视频序号", "Task Number", 0},   {"视频类别", "Category Code", 0},
    {"视频选项", "Choice Code", 0},   {"视频编码", "Video Codec", 0},
    {"音频编码", "Audio Codec", 0},   {"声音频道", "Audio Channels", 0},
    {"VideoTag", "VideoTag", 0},      {"FileExt", "FileExt", 0},
    {"视频分辨率", "Frame Size", 0},  {"视频比特率", "Video Bit Rate", 0},
    {"视频帧率", "Frame Rate", 0},    {"音频比特率", "Audio Bit Rate", 0},
    {"音频采样率", "Sample Rate", 0}, {"视频缩放", "Aspect", 0},
    {"视频能否", "No Video", 0},      {"TargetType", "TargetType", 0},
    {"NormType", "NormType", 0},      {"转换状态", "State", 0},
};

} // namespace

// The fixed extent matches because ColumnTable is declared with JobColumnCount entries.
std::span<const TJobColumnInfo, JobColumnCount> JobColumns() {
  return ColumnTable;
}

// Each list maps to its own column, the same one WriteProfileColumns fills from that parameter, so
// a list write only replaces what the profile wrote.
TJobColumn ChoiceColumn(TChoiceList AList) {
  switch (AList) {
  case TChoiceList::clResolution:
    return TJobColumn::jcFrameSize;
  case TChoiceList::clVideoBitrate:
    return TJobColumn::jcVideoBitrate;
  case TChoiceList::clFrameRate:
    return TJobColumn::jcFrameRate;
  case TChoiceList::clAudioBitrate:
    return TJobColumn::jcAudioBitrate;
  case TChoiceList::clSampleRate:
    return TJobColumn::jcAudioSampleRate;
  case TChoiceList::clAspect:
    return TJobColumn::jcAspect;
  }
  // Reached only for a value outside the six enumerators; it falls back to the resolution column.
  return TJobColumn::jcFrameSize;
}

// Bit rates are numbers in the parameters and are written in decimal; the rest are copied as text.
// The task, category, choice code, state and display columns are left as they are.
void WriteProfileColumns(TJobRow &ARow, const TWorkingParameters &AParams) {
  ARow[TJobColumn::jcVideoCodec] = AParams.Video_VideoCodec;
  ARow[TJobColumn::jcAudioCodec] = AParams.Video_AudioCodec;
  ARow[TJobColumn::jcAudioChannels] = AParams.Video_AudioChannels;
  ARow[TJobColumn::jcVideoTag] = AParams.Video_VideoTag;
  ARow[TJobColumn::jcFileExt] = AParams.Video_FileExt;
  ARow[TJobColumn::jcFrameSize] = AParams.Video_FrameSize;
  ARow[TJobColumn::jcVideoBitrate] = std::to_string(AParams.Video_VideoBitrate);
  ARow[TJobColumn::jcFrameRate] = AParams.Video_FrameRate;
  ARow[TJobColumn::jcAudioBitrate] = std::to_string(AParams.Video_AudioBitrate);
  ARow[TJobColumn::jcAudioSampleRate] = AParams.Video_AudioSampleRate;
  ARow[TJobColumn::jcAspect] = AParams.Video_FrameAspectRatio;
  ARow[TJobColumn::jcDisableVideo] = AParams.Video_DisableVideo ? "True" : "False";
  ARow[TJobColumn::jcTargetType] = AParams.Video_TargetType;
  ARow[TJobColumn::jcNormType] = AParams.Video_NormType;
}

// Writes the same text WriteProfileColumns writes for that column, so after a ConfirmChoice the
// column shows the parameter as confirmed.
void WriteChoiceColumn(TJobRow &ARow, TChoiceList AList, const TWorkingParameters &AParams) {
  std::string &Cell = ARow[ChoiceColumn(AList)];
  switch (AList) {
  case TChoiceList::clResolution:
    Cell = AParams.Video_FrameSize;
    break;
  case TChoiceList::clVideoBitrate:
    Cell = std::to_string(AParams.Video_VideoBitrate);
    break;
  case TChoiceList::clFrameRate:
    Cell = AParams.Video_FrameRate;
    break;
  case TChoiceList::clAudioBitrate:
    Cell = std::to_string(AParams.Video_AudioBitrate);
    break;
  case TChoiceList::clSampleRate:
    Cell = AParams.Video_AudioSampleRate;
    break;
  case TChoiceList::clAspect:
    Cell = AParams.Video_FrameAspectRatio;
    break;
  }
}

void WriteChoiceColumns(TJobRow &ARow, const TWorkingParameters &AParams) {
  for (TChoiceList L : AllChoiceLists)
    WriteChoiceColumn(ARow, L, AParams);
}

void ChangeChoice(TWorkingParameters &AParams, TJobRow &ARow, TChoiceList AList, int AIndex,
                  std::string_view AText) {
  // Both steps that can refuse run before the row changes.
  std::string Code = SetChoiceCodeField(ARow[TJobColumn::jcChoiceCode], AList, AIndex);
  ConfirmChoice(AParams, AList, AText);
  ARow[TJobColumn::jcChoiceCode] = std::move(Code);
  // The column is rewritten from the parameter, not from AText, so it holds the stored form: a
  // "816 kbps" text shows as "816000".
  WriteChoiceColumn(ARow, AList, AParams);
}

void ReplaceOutputExt(TJobRow &ARow, const std::string &AExt) {
  // A job from a subfolder keeps its place under the output folder.
  std::string &Output = ARow[TJobColumn::jcOutputFile];
  // Folder keeps everything up to and including the last '/', so for "sub/clip.avi" it is "sub/";
  // with no slash it is empty.
  const size_t Slash = Output.rfind('/');
  const std::string Folder =
      Slash == std::string::npos ? std::string() : Output.substr(0, Slash + 1);
  Output = Folder + ReplaceFileExt(Output, AExt);
}

void ReprofileRow(TWorkingParameters &AParams, TJobRow &ARow, int ACategory, int AProfile,
                  const TChoiceSelection &ASelection, const std::string &AOutputFolder,
                  bool AOverwrite) {
  // An unknown category and profile pair is refused before anything is copied or changed.
  const TProfile *Profile = FindProfile(ACategory, AProfile);
  if (Profile == nullptr)
    throw std::out_of_range("no profile " + std::to_string(ACategory) + "." +
                            std::to_string(AProfile));
  // Built on copies so that a refused selection leaves row and parameters as they were.
  TWorkingParameters Params = AParams;
  TJobRow Row = ARow;
  // ApplyProfile resets the parameters first, so the profile columns are written before
  // ConfirmChoices overrides the six chosen parameters; WriteChoiceColumns then replaces those six
  // columns with the confirmed values.
  ApplyProfile(Params, *Profile, AOutputFolder, AOverwrite);
  WriteProfileColumns(Row, Params);
  ConfirmChoices(Params, *Profile, ASelection);
  WriteChoiceColumns(Row, Params);
  Row[TJobColumn::jcChoiceCode] = ChoiceCode(ASelection);
  // The extension comes from the profile's caption, not from the FileExt column just written.
  ReplaceOutputExt(Row, ExtFromCaption(Profile->Caption));
  Row[TJobColumn::jcCategoryCode] = std::to_string(CategoryCode(ACategory, AProfile));
  // Reached only after every step that can throw; moving the copies back is the only change made
  // to the caller's objects.
  AParams = std::move(Params);
  ARow = std::move(Row);
}
