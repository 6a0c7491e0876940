/*
 * Closes the encoders and decoders a run entered in its codec lists, and keeps the sample buffer's
 * single allocation, which is reused while it fits and remade when it does not.
 */
#include "transcode_records.h"

#include "ffmpeg_loader.h"

#include <algorithm>

void CloseEncoderList(TCodecList<TAVOutputStream> &AList) {
  for (auto it = AList.rbegin(); it != AList.rend(); ++it) {
    TAVOutputStream *ost = *it;
    if (ost->encoding_needed && ost->setup->codec) {
      // The pass statistics are freed, and the pointer cleared, before the context goes; the
      // context and the AMR-NB encoder are released under the library lock.
      av_freep(&ost->setup->codec->stats_in);
      TLibraryLockGuard lock;
      ost->setup->codec.reset();
      ost->setup->amrnb.reset();
    }
  }
  AList.clear();
}

void CloseDecoderList(TCodecList<TAVInputStream> &AList) {
  for (auto it = AList.rbegin(); it != AList.rend(); ++it) {
    TAVInputStream *ist = *it;
    if (ist->decoding_needed && ist->dec) {
      TLibraryLockGuard lock;
      ist->dec.reset();
    }
  }
  AList.clear();
}

bool TSampleBuffer::Reserve(int ASamples, int AChannels, AVSampleFormat AFormat) {
  // The room is reused only for the same channel count and format and enough capacity; any other
  // request frees it and allocates anew, so the old samples are lost.
  if (planes != nullptr && ASamples <= capacity && AChannels == channels && AFormat == format)
    return true;
  Free();
  // A request for zero or fewer samples still allocates one, so planes is never null after a
  // success.
  const int samples = std::max(ASamples, 1);
  if (av_samples_alloc_array_and_samples(&planes, nullptr, AChannels, samples, AFormat, 0) < 0) {
    planes = nullptr;
    return false;
  }
  capacity = samples;
  channels = AChannels;
  format = AFormat;
  return true;
}

void TSampleBuffer::Free() {
  // The samples sit in one block reached through the first plane pointer; that block is freed
  // before the pointer array.
  if (planes != nullptr)
    av_freep(&planes[0]);
  av_freep(&planes);
  capacity = channels = 0;
  format = -1;
}
