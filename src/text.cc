#include "text.h"

#include <cstring>

#include "platform/cp437.h"

namespace {

// The length of the valid UTF-8 sequence that starts at `text[at]`, a byte
// from 80h up, or 0 when none does: no overlong form, no surrogate, nothing
// past U+10FFFF.
size_t utf8_sequence_length(const std::string& text, size_t at) {
  auto byte = [&](size_t k) {
    return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
  };
  unsigned lead = byte(0);
  size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (n == 0 || lead > 0xF4) return 0;
  unsigned second = byte(1);
  unsigned low = 0x80, high = 0xBF;
  if (lead == 0xE0) low = 0xA0;
  if (lead == 0xED) high = 0x9F;
  if (lead == 0xF0) low = 0x90;
  if (lead == 0xF4) high = 0x8F;
  if (second < low || second > high) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

std::string json_string(const std::string& text) {
  static const char hex[] = "0123456789abcdef";
  auto plain = [](unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; };
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  size_t at = 0;
  while (true) {
    // Printable ASCII, less the quote and the backslash, goes over in runs.
    size_t end = at;
    while (end < text.size() && plain(static_cast<unsigned char>(text[end]))) ++end;
    out.append(text, at, end - at);
    if (end == text.size()) break;
    unsigned char c = static_cast<unsigned char>(text[end]);
    size_t taken = 1;
    if (c == '"' || c == '\\') {
      const char escape[] = {'\\', static_cast<char>(c)};
      out.append(escape, sizeof escape);
    } else if (c < 0x80) {
      const char escape[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
      out.append(escape, sizeof escape);
    } else if ((taken = utf8_sequence_length(text, end)) > 0) {
      out.append(text, end, taken);
    } else {
      out += "\xEF\xBF\xBD";
      taken = 1;
    }
    at = end + taken;
  }
  out += '"';
  return out;
}

bool is_utf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t n = utf8_sequence_length(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void append_decimal(std::string& out, uint64_t value) {
  char digits[20];
  out.append(digits, size_t(put_decimal(digits, value) - digits));
}

std::string decimal(uint64_t value) {
  std::string text;
  append_decimal(text, value);
  return text;
}

std::string utf8_from_cp437(std::string_view text) {
  std::string out;
  cp437_to_utf8(text, out);
  return out;
}

void append_json_cp437(std::string& out, std::string_view text) {
  // Printable ASCII, less the quote and the backslash, goes over in runs.
  // The rest is a character of the table, whose UTF-8 is valid and holds no
  // control byte but NUL's.
  out += '"';
  if (is_plain_ascii(text, true)) {
    out.append(text);
    out += '"';
    return;
  }
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < text.size() && text[end] >= 0x20 && text[end] < 0x7F && text[end] != '"' &&
           text[end] != '\\')
      ++end;
    out.append(text.data() + at, end - at);
    if (end == text.size()) break;
    if (text[end] == '"' || text[end] == '\\') {
      const char escape[] = {'\\', text[end]};
      out.append(escape, sizeof escape);
    } else if (text[end] == '\0') {
      out += "\\u0000";
    } else {
      cp437_to_utf8(text.substr(end, 1), out);
    }
    at = end + 1;
  }
  out += '"';
}
