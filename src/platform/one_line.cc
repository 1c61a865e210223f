#include "one_line.h"

std::string one_line(std::string_view text, bool escapes) {
  static const char hex[] = "0123456789ABCDEF";
  std::string line;
  for (char c : text) {
    unsigned char b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b != 0x7F) {
      line += c;
    } else if (escapes) {
      line += std::string("\\x") + hex[b >> 4] + hex[b & 15];
    } else {
      line += '?';
    }
  }
  return line;
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
