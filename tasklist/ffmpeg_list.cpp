/*
 * Holds the owned tasks in a vector and keeps every task's FListIndex equal to its position. Add,
 * Delete and Exchange rewrite each index they move, and IndexOf answers from that field alone.
 * Index arguments are checked first and raise std::out_of_range. The ...All functions forward one
 * call to every task in list order.
 */
#include "ffmpeg_list.h"

#include "ff_error.h"

#include <stdexcept>
#include <utility>

void TFFmpegList::CheckIndex(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count())
    throw std::out_of_range(Format("List index out of bounds (%d)", AIndex));
}

int TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
  // Set before the push, while Count() is still the position the task is about to take.
  ATask->FListIndex = Count();
  FList.push_back(std::move(ATask));
  return Count() - 1;
}

void TFFmpegList::Delete(int AIndex) {
  CheckIndex(AIndex);
  // Out of the list first, so nothing finds it while it stops.
  std::unique_ptr<TFFmpeg> task = std::move(FList[static_cast<size_t>(AIndex)]);
  // The local task still owns the entry, so it is freed only when this function ends, after the
  // entries behind it are renumbered.
  FList.erase(FList.begin() + AIndex);
  // Only later entries shift: deleting 1 of 4 renumbers the old 2 and 3 as 1 and 2.
  for (size_t i = static_cast<size_t>(AIndex); i < FList.size(); ++i)
    FList[i]->FListIndex = static_cast<int>(i);
}

void TFFmpegList::Clear() {
  // Going through TakeAll means the list is already empty when the tasks are freed.
  TakeAll().clear();
}

std::vector<std::unique_ptr<TFFmpeg>> TFFmpegList::TakeAll() {
  std::vector<std::unique_ptr<TFFmpeg>> tasks = std::move(FList);
  FList.clear();
  return tasks;
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
  FList[static_cast<size_t>(AIndex1)]->FListIndex = AIndex1;
  FList[static_cast<size_t>(AIndex2)]->FListIndex = AIndex2;
}

TFFmpeg *TFFmpegList::Items(int AIndex) const {
  CheckIndex(AIndex);
  return FList[static_cast<size_t>(AIndex)].get();
}

int TFFmpegList::IndexOf(const TCustomFFmpeg *ATask) const {
  // Each report asks: the task knows its place, so a long list is not looked through.
  const auto *task = dynamic_cast<const TFFmpeg *>(ATask);
  // Comparing the slot's pointer rejects a task whose stored index is in range but which belongs
  // to another list.
  if (task == nullptr || task->FListIndex < 0 || task->FListIndex >= Count() ||
      FList[static_cast<size_t>(task->FListIndex)].get() != task)
    return -1;
  return task->FListIndex;
}

void TFFmpegList::PauseAll() {
  for (auto &task : FList)
    task->Pause();
}

void TFFmpegList::ResumeAll() {
  for (auto &task : FList)
    task->Resume();
}

void TFFmpegList::StopAll(bool AWaitFor) {
  for (auto &task : FList)
    task->StopTask(AWaitFor);
}

void TFFmpegList::SetPostHookAll(TCustomFFmpeg::TPostHook AHook, bool AValue) {
  for (auto &task : FList) {
    const TCustomFFmpeg::TPostHooks hooks = task->PostHooks();
    // Hooks are bit flags: setting ORs AHook in, clearing masks it out, and the other bits stay.
    task->SetPostHooks(AValue ? hooks | AHook : hooks & ~static_cast<unsigned>(AHook));
  }
}

void TFFmpegList::PreviewAll(bool AValue) {
  SetPostHookAll(TCustomFFmpeg::phPreview, AValue);
}

void TFFmpegList::PreviewBitmapAll(bool AValue) {
  SetPostHookAll(TCustomFFmpeg::phBitmap, AValue);
}
