// One JSON object on one line, for lingchuan-cli --json.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// AText as a JSON string with its quotes. Valid UTF-8 is kept as it is, apart from the escapes
// JSON requires (quote, backslash, control characters); each byte that is not part of a valid
// UTF-8 sequence is written as \udcXX, XX being the byte in hexadecimal, so that any file name
// gives valid JSON and the name's bytes can be recovered (Python reads it back with its
// "surrogateescape" error handler).
std::string JsonString(std::string_view AText);

class TJsonRecord {
public:
  // A record of the type AType: {"type":"...", ...}.
  explicit TJsonRecord(std::string_view AType);

  TJsonRecord &Add(std::string_view AKey, std::string_view AText);
  TJsonRecord &Add(std::string_view AKey, const char *AText) {
    return Add(AKey, std::string_view(AText));
  }
  TJsonRecord &Add(std::string_view AKey, int64_t ANumber);
  TJsonRecord &Add(std::string_view AKey, int ANumber) {
    return Add(AKey, static_cast<int64_t>(ANumber));
  }
  // A number of seconds with millisecond precision.
  TJsonRecord &AddSeconds(std::string_view AKey, int64_t ATime_us);
  TJsonRecord &AddNull(std::string_view AKey);

  // The object, without a line break.
  std::string Text() const { return FText + "}"; }

private:
  TJsonRecord &Key(std::string_view AKey);
  std::string FText;
};
