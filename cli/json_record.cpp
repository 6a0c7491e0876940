/*
 * Builds single-line JSON objects by appending text to one growing string. JsonString quotes and
 * escapes any byte string, checking each non-ASCII byte with ValidSequence. TJsonRecord starts its
 * text with the type member, and each Add appends a comma, the quoted key and a value, so members
 * come out in call order and a key added twice appears twice. Only Text adds the closing brace, so
 * the record stays open for more members until then.
 */
#include "json_record.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at AText[AAt], or 0 when the byte there starts none
// (a stray continuation byte, an overlong form, a surrogate, a value past U+10FFFF, a cut one).
size_t ValidSequence(std::string_view AText, size_t AAt) {
  const auto byte = [&](size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
  const unsigned char b = byte(AAt);
  size_t length = 0;
  char32_t c = 0;
  // Lead bytes 0xC0 and 0xC1 could only start overlong two-byte forms, so the range starts at
  // 0xC2; bytes from 0xF5 up fall to the else branch.
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    c = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    c = b & 0x07;
  } else {
    return 0;
  }
  if (AAt + length > AText.size())
    return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(AAt + i);
    if ((next & 0xC0) != 0x80)
      return 0;
    c = (c << 6) | (next & 0x3F);
  }
  // Three- and four-byte values below their range are overlong: E0 80 80 decodes to 0 and is
  // refused.
  if ((length == 3 && c < 0x800) || (length == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
      (c >= 0xD800 && c <= 0xDFFF))
    return 0;
  return length;
}

} // namespace

std::string JsonString(std::string_view AText) {
  std::string out = "\"";
  char escape[8];
  for (size_t at = 0; at < AText.size();) {
    const auto b = static_cast<unsigned char>(AText[at]);
    if (b >= 0x80) {
      if (const size_t length = ValidSequence(AText, at); length > 0) {
        out.append(AText, at, length);
        at += length;
      } else {
        std::snprintf(escape, sizeof(escape), "\\udc%02x", b);
        out += escape;
        ++at;
      }
      continue;
    }
    ++at;
    switch (b) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\t':
      out += "\\t";
      break;
    default:
      if (b < 0x20 || b == 0x7F) {
        std::snprintf(escape, sizeof(escape), "\\u%04x", b);
        out += escape;
      } else {
        out += static_cast<char>(b);
      }
    }
  }
  return out + "\"";
}

TJsonRecord::TJsonRecord(std::string_view AType) : FText("{\"type\":" + JsonString(AType)) {}

TJsonRecord &TJsonRecord::Key(std::string_view AKey) {
  FText += "," + JsonString(AKey) + ":";
  return *this;
}

TJsonRecord &TJsonRecord::Add(std::string_view AKey, std::string_view AText) {
  Key(AKey);
  FText += JsonString(AText);
  return *this;
}

TJsonRecord &TJsonRecord::Add(std::string_view AKey, int64_t ANumber) {
  Key(AKey);
  FText += std::to_string(ANumber);
  return *this;
}

TJsonRecord &TJsonRecord::AddSeconds(std::string_view AKey, int64_t ATime_us) {
  Key(AKey);
  // Negative times become 0 and the division truncates: 1999999 µs gives 1999 ms, written 1.999.
  const int64_t ms = (ATime_us < 0 ? 0 : ATime_us) / 1000;
  char text[32];
  std::snprintf(text, sizeof(text), "%" PRId64 ".%03d", ms / 1000, static_cast<int>(ms % 1000));
  FText += text;
  return *this;
}

TJsonRecord &TJsonRecord::AddNull(std::string_view AKey) {
  Key(AKey);
  FText += "null";
  return *this;
}
