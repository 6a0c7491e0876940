// One task of the task list: a transcoder with a prober per opened input and a copy of the option
// record each file was added with.
#pragma once

#include "ffmpeg_transcoder.h"
#include "option_records.h"

#include <memory>
#include <string>
#include <vector>

class TAVProbe;

class TFFmpeg : public TCustomFFmpeg {
public:
  explicit TFFmpeg(int AMaxFiles, void *AOwner = nullptr);
  ~TFFmpeg() override;

  // The prober of input AIndex, created on first use. Raises the list's index error outside
  // 0..MaxFiles()-1.
  TAVProbe *GetAVProbe(int AIndex);
  // The prober of input AIndex, or null while none was made.
  TAVProbe *AVProbe(int AIndex) const;
  // The run closes the inputs the probers borrowed: they must forget them first.
  void DropProbeBindings();

  void ApplyExtOptions(const std::string &AText, bool AInputSide);

  // Keeps a copy of the record a file was added with; null stores the record's defaults.
  void StoreInputOptions(int AIndex, const TInputOptions *AOptions);
  void StoreOutputOptions(int AIndex, const TOutputOptions *AOptions);

  // The records of a task that opens its files only at its turn; gone once they are opened.
  struct TPlan {
    std::string InputFile;
    TInputOptions Input;
    std::string OutputFile;
    TOutputOptions Output;
  };
  std::unique_ptr<TPlan> Plan;
  // Why a planned task's files did not open, and whether it was its input; its termination
  // reports this.
  std::string OpenError;
  bool InputRefused = false;

private:
  friend class TFFmpegList;

  void CheckFileIndex(int AIndex) const;

  std::vector<std::unique_ptr<TAVProbe>> FAVProbes;
  std::vector<std::unique_ptr<TInputOptions>> FInputOptions;
  std::vector<std::unique_ptr<TOutputOptions>> FOutputOptions;
  int FListIndex = -1; // its place in the list that holds it (kept by TFFmpegList)
};
