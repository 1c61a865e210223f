/*
 * Cleans text for messages: one function replaces control bytes so that the result stays on one
 * line, the other drops the CR of each CR LF.
 */
#include "one_line.h"

std::string one_line(std::string_view text, bool escapes) {
  static const char hex[] = "0123456789ABCDEF";
  // Compared as unsigned, so bytes from 80h up pass unchanged.
  auto plain = [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7F; };
  std::string line;
  // The text between control bytes goes over in runs: most text has none.
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < text.size() && plain(text[end])) ++end;
    line.append(text, at, end - at);
    if (end == text.size()) return line;
    unsigned char b = static_cast<unsigned char>(text[end]);
    if (escapes) {
      // Four characters without a terminator: 1Bh becomes \x1B.
      const char escape[] = {'\\', 'x', hex[b >> 4], hex[b & 15]};
      line.append(escape, sizeof escape);
    } else {
      line += '?';
    }
    at = end + 1;
  }
}

std::string without_stream_cr(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR at the end or before another byte stays, so CR CR LF becomes CR LF.
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  }
  return out;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
