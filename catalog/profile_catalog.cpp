// Look-ups over the compiled profile tables.
#include "profile_catalog.h"

#include <charconv>

// Both positions are range-checked against Categories(); negatives and out-of-range values give
// nullptr rather than undefined access.
const TProfile *FindProfile(int ACategory, int AProfile) {
  const auto Cats = Categories();
  if (ACategory < 0 || ACategory >= static_cast<int>(Cats.size()))
    return nullptr;
  const auto Profiles = Cats[ACategory].Profiles;
  if (AProfile < 0 || AProfile >= static_cast<int>(Profiles.size()))
    return nullptr;
  // The span is a copy, but its elements are not: the pointer refers into the table behind
  // Categories().
  return &Profiles[AProfile];
}

int ProfileCount() {
  int Result = 0;
  for (const TCategory &C : Categories())
    Result += static_cast<int>(C.Profiles.size());
  return Result;
}

std::string ProfileOutputExt(const TProfile &AProfile) {
  return std::string(AProfile.OutputExt.empty() ? AProfile.FileExt : AProfile.OutputExt);
}

// Worked example: a caption ending "(*.mp4)" has ".mp4)" as its last five bytes, so the four taken
// are ".mp4" and are returned as they are. "(*.flac)" yields "flac" and "(*.rm)" yields "*.rm",
// which the special cases turn into ".flac" and ".rm".
std::string ExtFromCaption(std::string_view ACaption) {
  // Every caption ends in ASCII "(*.ext)", so counting bytes counts characters here.
  if (ACaption.size() < 5)
    return {};
  const std::string_view Four = ACaption.substr(ACaption.size() - 5, 4);
  if (Four == "flac")
    return ".flac";
  if (Four == "aiff")
    return ".aiff";
  if (Four == "webm")
    return ".webm";
  if (Four == "opus")
    return ".opus";
  if (Four == "*.rm")
    return ".rm";
  if (Four == "*.ra")
    return ".ra";
  return std::string(Four);
}

// Only spaces are trimmed, not tabs. from_chars rejects a leading '+', and trailing text such as
// "305x" fails the End check.
std::optional<TProfilePosition> ParseCategoryCode(std::string_view ACode) {
  while (!ACode.empty() && ACode.front() == ' ')
    ACode.remove_prefix(1);
  while (!ACode.empty() && ACode.back() == ' ')
    ACode.remove_suffix(1);
  int Code = 0;
  const auto [End, Err] = std::from_chars(ACode.data(), ACode.data() + ACode.size(), Code);
  if (Err != std::errc() || End != ACode.data() + ACode.size() || Code < 0)
    return std::nullopt;
  // The second part equals Code % 100. For example, "305" gives category 2, profile 5, and "99"
  // gives category -1, which FindProfile rejects.
  const TProfilePosition Pos{Code / 100 - 1, Code - 100 * (Code / 100)};
  if (FindProfile(Pos.Category, Pos.Profile) == nullptr)
    return std::nullopt;
  return Pos;
}
