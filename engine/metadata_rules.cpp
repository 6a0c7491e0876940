/*
 * Sorts FFmpeg dictionary tags into technical and descriptive ones, copies a stream's descriptive
 * tags into a file dictionary under generic names, and cleans up a chapter list. Every key is
 * lowercased before IsTechnical checks it. In AddStreamTagsToFile the key is also renamed by
 * GenericName first, so it is checked under its generic name. TidyChapters works on its own copy
 * of the chapters and returns a new vector.
 */
#include "metadata_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

namespace {

// Tags that say how a file or stream was made, not what it holds.
bool IsTechnical(const std::string &AKey) {
  static const char *const keys[] = {"encoder",
                                     "encoded_by",
                                     "creation_time",
                                     "major_brand",
                                     "minor_version",
                                     "compatible_brands",
                                     "duration",
                                     "handler_name",
                                     "vendor_id",
                                     "language",
                                     "encoder_options",
                                     "metadata_block_picture",
                                     "mimetype",
                                     "filename",
                                     "waveformatextensible_channel_mask",
                                     "_statistics_tags",
                                     "_statistics_writing_app",
                                     "_statistics_writing_date_utc"};
  // The list and prefixes are lowercase, so the key must already be lowercased: "BPS-eng" only
  // matches "bps-" as "bps-eng".
  for (const char *k : keys)
    if (AKey == k)
      return true;
  // Matroska statistics per stream: "NUMBER_OF_FRAMES", "BPS" and their "-eng" forms.
  return AKey.rfind("number_of_", 0) == 0 || AKey == "bps" || AKey.rfind("bps-", 0) == 0 ||
         AKey.rfind("duration-", 0) == 0 || AKey.rfind("number_of_bytes", 0) == 0;
}

std::string Lower(const char *AText) {
  std::string s = AText;
  // Bytes go through unsigned char, so UTF-8 bytes above 127 never reach tolower as negative
  // values.
  for (char &c : s)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Stream-tag names the demuxers leave in their own spelling, and the generic name for them.
std::string GenericName(const std::string &AKey) {
  static const struct {
    const char *From, *To;
  } names[] = {{"tracknumber", "track"},
               {"albumartist", "album_artist"},
               {"album artist", "album_artist"},
               {"discnumber", "disc"},
               {"description", "comment"},
               {"part_number", "track"},
               {"date_released", "date"},
               {"date_recorded", "date"},
               {"year", "date"},
               {"lead_performer", "performer"}};
  // The first match wins and unmatched keys pass through unchanged: "tracknumber" becomes "track",
  // while "artist" stays "artist".
  for (const auto &n : names)
    if (AKey == n.From)
      return n.To;
  return AKey;
}

} // namespace

bool HasDescriptiveTags(const AVDictionary *ADict) {
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // continues the walk after it.
  for (const AVDictionaryEntry *e = nullptr;
       (e = av_dict_get(ADict, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;)
    if (!IsTechnical(Lower(e->key)) && e->value != nullptr && e->value[0] != '\0')
      return true;
  return false;
}

void AddStreamTagsToFile(AVDictionary **AFile, const AVDictionary *AStream) {
  for (const AVDictionaryEntry *e = nullptr;
       (e = av_dict_get(AStream, "", e, AV_DICT_IGNORE_SUFFIX)) != nullptr;) {
    const std::string key = GenericName(Lower(e->key));
    if (IsTechnical(key) || e->value == nullptr || e->value[0] == '\0')
      continue;
    // AV_DICT_DONT_OVERWRITE also keeps the first of two stream tags that share a generic name,
    // such as "year" and "date_released", which both become "date".
    av_dict_set(AFile, key.c_str(), e->value, AV_DICT_DONT_OVERWRITE);
  }
}

std::vector<TChapterSpan> TidyChapters(std::vector<TChapterSpan> AChapters, int64_t ALength) {
  for (TChapterSpan &c : AChapters)
    c.Start = std::max<int64_t>(c.Start, 0);
  // The stable sort keeps equal starts in their given order, so the check below keeps the first
  // one given.
  std::stable_sort(AChapters.begin(), AChapters.end(),
                   [](const TChapterSpan &A, const TChapterSpan &B) { return A.Start < B.Start; });
  std::vector<TChapterSpan> kept;
  for (size_t i = 0; i < AChapters.size(); ++i) {
    TChapterSpan c = AChapters[i];
    if (!kept.empty() && kept.back().Start == c.Start)
      continue;
    // The next chapter that starts later ends this one.
    for (size_t j = i + 1; j < AChapters.size(); ++j)
      if (AChapters[j].Start > c.Start) {
        c.End = std::min(c.End, AChapters[j].Start);
        break;
      }
    // Starts 0, 0, 50 with open ends and ALength INT64_MAX give the span 0 to 50 only: the second
    // 0 is skipped, and 50 keeps INT64_MAX as its end, so it is dropped.
    c.End = std::min(c.End, ALength);
    // A mark whose end nothing tells is no chapter a player can show.
    if (c.End > c.Start && c.End != INT64_MAX)
      kept.push_back(c);
  }
  return kept;
}
