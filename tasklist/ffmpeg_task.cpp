/*
 * Gives each task three vectors of per-input slots, sized to MaxFiles() at construction. The slots
 * start null and are filled on demand: probers by GetAVProbe, option copies by the Store
 * functions. Every indexed call checks 0..MaxFiles()-1 first and raises std::out_of_range outside
 * it.
 */
#include "ffmpeg_task.h"

#include "av_probe.h"
#include "ff_error.h"

#include <stdexcept>

TFFmpeg::TFFmpeg(int AMaxFiles, void *AOwner) : TCustomFFmpeg(AMaxFiles, AOwner) {
  FAVProbes.resize(static_cast<size_t>(MaxFiles()));
  FInputOptions.resize(static_cast<size_t>(MaxFiles()));
  FOutputOptions.resize(static_cast<size_t>(MaxFiles()));
}

TFFmpeg::~TFFmpeg() {
  // The run's termination reaches the probers below, so it must be over before they go.
  Stop(true);
}

void TFFmpeg::CheckFileIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= MaxFiles())
    throw std::out_of_range(Format("List index out of bounds (%d)", AIndex));
}

TAVProbe *TFFmpeg::GetAVProbe(int AIndex) {
  CheckFileIndex(AIndex);
  auto &probe = FAVProbes[static_cast<size_t>(AIndex)];
  // Made once per slot; later calls return the same prober.
  if (!probe)
    probe = std::make_unique<TAVProbe>(this);
  return probe.get();
}

TAVProbe *TFFmpeg::AVProbe(int AIndex) const {
  CheckFileIndex(AIndex);
  return FAVProbes[static_cast<size_t>(AIndex)].get();
}

void TFFmpeg::DropProbeBindings() {
  // Only handles that a prober borrowed are closed; a prober that owns its handle keeps it open.
  for (auto &probe : FAVProbes)
    if (probe && probe->FileHandle() != nullptr && !probe->OwnHandle())
      probe->CloseFile();
}

void TFFmpeg::ApplyExtOptions(const std::string &AText, bool AInputSide) {
  ::ApplyExtOptions(*this, AText, AInputSide);
}

void TFFmpeg::StoreInputOptions(int AIndex, const TInputOptions *AOptions) {
  CheckFileIndex(AIndex);
  auto &stored = FInputOptions[static_cast<size_t>(AIndex)];
  // The slot is allocated once and overwritten on each store, so a second store at one index
  // replaces the first.
  if (!stored)
    stored = std::make_unique<TInputOptions>();
  // Null resets the copy to defaults; callers use this to undo a store after a failed open.
  if (AOptions != nullptr)
    *stored = *AOptions;
  else
    InitInputOptions(*stored);
}

void TFFmpeg::StoreOutputOptions(int AIndex, const TOutputOptions *AOptions) {
  CheckFileIndex(AIndex);
  auto &stored = FOutputOptions[static_cast<size_t>(AIndex)];
  if (!stored)
    stored = std::make_unique<TOutputOptions>();
  if (AOptions != nullptr)
    *stored = *AOptions;
  else
    InitOutputOptions(*stored);
}
