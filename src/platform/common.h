// What every implementation of the platform layer shares: the console's
// text, its blocks, the one-line messages and the drive letters, and the
// calls of platform.h that are alike everywhere (the timer port, the break
// setting, the heap). Nothing here calls the system.
#pragma once

#include <cstddef>
#include <string>

#include "cp437.h"

// The console's text as it goes out: a CR before each LF when
// `cr_before_lf`, then rendered. `escape_sent` turns true once an escape
// sequence went out.
void console_text(console_renderer& renderer, bool cr_before_lf, const char* bytes, size_t count,
                  bool& escape_sent, std::string& out);

// Output in blocks of 512 bytes, as DOS buffered a redirected standard
// output; whole blocks go out from where they are.
struct block_buffer {
  template <typename Write>
  void put(const char* bytes, size_t count, Write write) {
    while (count > 0) {
      if (used == 0 && count >= sizeof buffer) {
        size_t whole = count - count % sizeof buffer;
        write(bytes, whole);
        bytes += whole;
        count -= whole;
        continue;
      }
      size_t n = count < sizeof buffer - used ? count : sizeof buffer - used;
      for (size_t i = 0; i < n; ++i) buffer[used + i] = bytes[i];
      used += n;
      bytes += n;
      count -= n;
      if (used == sizeof buffer) flush(write);
    }
  }
  template <typename Write>
  void flush(Write write) {
    if (used > 0) write(buffer, used);
    used = 0;
  }

 private:
  char buffer[512];
  size_t used = 0;
};

// The console's state that every layer keeps; each adds where the bytes go.
struct console_base {
  bool terminal = false;  // a terminal or console: unbuffered, with the terminal manners
  bool plain = false;     // no terminal manners
  bool cr_before_lf = true;
  console_renderer renderer;
  bool escape_sent = false;  // attributes to reset at the end, on a terminal
  bool closed = false;       // standard output was closed: every byte is lost
  bool failed = false;       // some bytes were lost
  std::string output_file, temp_file;
  block_buffer blocks;
};

// "teq: ", `text` and a line end: one line, whatever a path in it holds,
// since a control byte stands as "?".
std::string error_text(const std::string& text);

// The directories that --drive maps the letters A to Z to.
struct drive_map_table {
  void map(char letter, const char* dir);
  // `path` with a mapped drive letter and its colon (and a separator after
  // it) replaced by the letter's directory and `separator`. `unmapped`
  // tells of a drive letter that no mapping names; the path stays as it is.
  std::string apply(const std::string& path, char separator, bool& unmapped) const;

 private:
  std::string dirs[26];
};
