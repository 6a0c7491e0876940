// Working parameters, applying a profile and the output file name.
#include "working_parameters.h"

#include "ff_utils.h"

#include <filesystem>
#include <system_error>

// A fresh default object receives the input name and is then move-assigned over *this, so every
// other field returns to its in-class initializer.
void TWorkingParameters::Reset() {
  TWorkingParameters Fresh;
  Fresh.Video_AddFileName = std::move(Video_AddFileName);
  *this = std::move(Fresh);
}

void ApplyProfileParameters(TWorkingParameters &AParams, const TProfile &AProfile) {
  // Resetting first means fields the profile does not carry, such as volume, file format, filters,
  // times and the output name, lose any values left by an earlier profile.
  AParams.Reset();
  AParams.Video_FileExt = AProfile.FileExt;
  AParams.Video_VideoCodec = AProfile.VideoCodec;
  AParams.Video_VideoTag = AProfile.VideoTag;
  AParams.Video_FrameSize = AProfile.FrameSize;
  AParams.Video_VideoBitrate = AProfile.VideoBitrate;
  AParams.Video_FrameRate = AProfile.FrameRate;
  AParams.Video_FrameAspectRatio = AProfile.FrameAspectRatio;
  AParams.Video_AudioCodec = AProfile.AudioCodec;
  AParams.Video_AudioChannels = AProfile.AudioChannels;
  AParams.Video_AudioSampleRate = AProfile.AudioSampleRate;
  AParams.Video_AudioBitrate = AProfile.AudioBitrate;
  AParams.Video_DisableVideo = AProfile.DisableVideo;
  AParams.Video_TargetType = AProfile.TargetType;
  AParams.Video_NormType = AProfile.NormType;
}

// Only one trailing '/' is checked: "out/" plus "a.mp4" gives "out/a.mp4", and "" plus "a.mp4"
// gives "a.mp4".
std::string JoinOutputPath(const std::string &AFolder, const std::string &AName) {
  if (AFolder.empty())
    return AName;
  if (AFolder.back() == '/')
    return AFolder + AName;
  return AFolder + "/" + AName;
}

namespace {

// With the error_code overload, a status that cannot be read reports as not existing, so such a
// path counts as free.
bool SomethingExists(const std::filesystem::path &APath) {
  std::error_code Ec;
  // symlink_status: a dangling link counts, since writing through it would create its target.
  return std::filesystem::exists(std::filesystem::symlink_status(APath, Ec));
}

bool SameFile(const std::filesystem::path &A, const std::filesystem::path &B) {
  std::error_code Ec;
  // Any error, including either path not existing, gives false, so a missing input never marks a
  // candidate as taken.
  return std::filesystem::equivalent(A, B, Ec);
}

} // namespace

// The folder part is dropped: "/in/clip.avi" with ".mp4" gives "clip.mp4", and "/in/.profile"
// gives ".profile.mp4".
std::string ReplaceFileExt(const std::string &APath, const std::string &AExt) {
  const size_t Slash = APath.rfind('/');
  std::string Name = Slash == std::string::npos ? APath : APath.substr(Slash + 1);
  // A dot that begins the name marks a hidden file, not an extension.
  const size_t Dot = Name.rfind('.');
  if (Dot != std::string::npos && Dot > 0)
    Name.erase(Dot);
  return Name + AExt;
}

std::string AvoidCollision(const std::string &APath, bool AOverwrite, const std::string &AInputFile,
                           const TNameReserved &AReserved) {
  const auto Taken = [&](const std::string &ACandidate) {
    // The reservation check comes first, so a reserved name is taken even when nothing exists on
    // disk and AOverwrite is on.
    if (AReserved && AReserved(ACandidate))
      return true;
    if (!SomethingExists(ACandidate))
      return false;
    // Writing over the input would destroy it while it is being read.
    return !AOverwrite || (!AInputFile.empty() && SameFile(ACandidate, AInputFile));
  };
  if (!Taken(APath))
    return APath;
  // The loop has no bound and ends at the first free numbered candidate; for example, "out/a.mp4"
  // being taken leads to a try of NumberedFileName with 1.
  for (int N = 1;; ++N) {
    std::string Candidate = NumberedFileName(APath, N);
    if (!Taken(Candidate))
      return Candidate;
  }
}

void ApplyProfile(TWorkingParameters &AParams, const TProfile &AProfile,
                  const std::string &AOutputFolder, bool AOverwrite,
                  const TNameReserved &AReserved) {
  // The parameters are applied first; Reset keeps Video_AddFileName, which the name below is built
  // from.
  ApplyProfileParameters(AParams, AProfile);
  const std::string Name = JoinOutputPath(
      AOutputFolder, ReplaceFileExt(AParams.Video_AddFileName, ProfileOutputExt(AProfile)));
  AParams.Video_OutPutFileName =
      AvoidCollision(Name, AOverwrite, AParams.Video_AddFileName, AReserved);
}
