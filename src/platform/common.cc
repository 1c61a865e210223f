#include "common.h"

#include <cstdlib>
#include <cstring>

#include "platform.h"

void console_text(console_renderer& renderer, bool cr_before_lf, const char* bytes, size_t count,
                  bool& escape_sent, std::string& out) {
  if (renderer.shown == shown_as::bytes && !renderer.home_after_erase) {
    // The bytes themselves: a file or a pipe (a terminal always has its
    // manners, so no reset is owed here).
    if (!cr_before_lf) {
      out.append(bytes, count);
      return;
    }
    out.reserve(out.size() + count + count / 32 + 16);
    const char* end = bytes + count;
    while (bytes < end) {
      const void* lf = std::memchr(bytes, '\n', size_t(end - bytes));
      const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
      out.append(bytes, stop);
      if (stop == end) break;
      out += "\r\n";
      bytes = stop + 1;
    }
    return;
  }
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] == '\n' && cr_before_lf) text += '\r';
    if (bytes[i] == '\x1b') escape_sent = true;
    text += bytes[i];
  }
  renderer.render(text.data(), text.size(), out);
}

std::string error_text(const std::string& text) {
  std::string line = "teq: " + text;
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return line + "\n";
}

namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
int letter_index(char c) { return (c & ~0x20) - 'A'; }

}  // namespace

void drive_map_table::map(char letter, const char* dir) {
  if (is_letter(letter)) dirs[letter_index(letter)] = dir;
}

std::string drive_map_table::apply(const std::string& path, char separator, bool& unmapped) const {
  if (path.size() < 2 || !is_letter(path[0]) || path[1] != ':') return path;
  const std::string& dir = dirs[letter_index(path[0])];
  if (dir.empty()) {
    unmapped = true;
    return path;
  }
  bool sep = path.size() > 2 && (path[2] == '\\' || path[2] == '/');
  return dir + separator + path.substr(sep ? 3 : 2);
}

// ---- The calls every system implements alike -------------------------------

// Today's systems have neither a PC timer to program nor a DOS break setting
// to change, and a user program must not touch the host's: both calls keep
// their place in the start-up order and do nothing.
void os_port_out(uint16_t, uint8_t) {}
void os_set_break_check(uint8_t) {}

void* os_alloc(uint32_t nbytes) {
  if (nbytes == 0 || nbytes > os_heap_limit) return nullptr;
  return std::calloc(nbytes, 1);
}

void os_free(void* block) { std::free(block); }
