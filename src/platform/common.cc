#include "common.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "one_line.h"
#include "platform.h"

void console_text(console_renderer& renderer, bool cr_before_lf, const char* bytes, size_t count,
                  bool& escape_sent, std::string& out) {
  if (renderer.shown == shown_as::bytes && !renderer.home_after_erase && !renderer.control_glyphs) {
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
  if (!escape_sent && std::memchr(bytes, '\x1b', count) != nullptr) escape_sent = true;
  if (!cr_before_lf) {
    renderer.render(bytes, count, out);
    return;
  }
  // Line by line, each LF rendered after the CR put before it.
  const char* end = bytes + count;
  while (bytes < end) {
    const void* lf = std::memchr(bytes, '\n', size_t(end - bytes));
    const char* stop = lf != nullptr ? static_cast<const char*>(lf) : end;
    renderer.render(bytes, size_t(stop - bytes), out);
    if (stop == end) break;
    renderer.render("\r\n", 2, out);
    bytes = stop + 1;
  }
}

// ---- The console and the screen file ---------------------------------------

namespace {

// The console as every layer has it; the layer keeps only its handles.
struct console_state {
  bool terminal = false;  // a terminal or console: unbuffered, with the terminal manners
  bool plain = false;     // no terminal manners
  bool cr_before_lf = true;
  console_renderer renderer;
  bool escape_sent = false;  // attributes to reset at the end, on a terminal
  bool closed = false;       // standard output was closed: every byte is lost
  bool failed = false;       // some bytes were lost
  bool reader_gone = false;  // ... because the pipe's reader left
  std::string failure;       // the system's reason for the first lost bytes
  // -o: the name given, and what is written: a device or FIFO directly
  // (`direct`), else `temp`, which takes `target`'s place at the end.
  std::string output_file, target, temp;
  bool direct = false;
  block_buffer blocks;
} console;

// What a write found, kept: the first lost bytes fail the console.
void note_write(const write_result& written) {
  if (written.ok) return;
  console.failed = true;
  console.failure = written.reason;
  console.reader_gone = written.reader_gone;
}

void write_out(const char* bytes, size_t count) {
  if (count > 0 && console.closed) console.failed = true;
  if (count > 0 && !console.failed) note_write(sys_write(bytes, count));
}

// Bytes as they go out: at once to a terminal, otherwise in blocks of 512.
void put_console(const std::string& bytes) {
  if (console.terminal) {
    if (!console.failed) note_write(sys_write_terminal(bytes));
  } else {
    console.blocks.put(bytes.data(), bytes.size(), write_out);
  }
}

// Makes the console's output what a redirect to `name` would write.
bool open_screen_file(const std::string& name) {
  output_target target = sys_output_target(name);
  bool opened = false;
  switch (target.kind) {
    case output_kind::refused: os_error_line(name + ": " + target.problem); return false;
    case output_kind::direct:
      opened = sys_open_direct(target.path);
      console.direct = opened;
      break;
    case output_kind::replace:
      opened = sys_begin_replacement(target.path, console.temp);
      console.target = target.path;
      break;
  }
  if (!opened) {
    os_error_line(name + ": cannot be written: " + os_error_text());
    return false;
  }
  console.output_file = name;
  return true;
}

// Closes the screen file and, after a good run, puts it in place. Returns
// the status to end with.
int finish_screen_file(int status) {
  if (!sys_close_output(console.direct) && !console.failed) {
    console.failed = true;
    console.failure = os_error_text();
  }
  if (console.failed) {
    os_error_line(console.output_file + ": could not be written: " + console.failure +
                  (console.direct ? "" : "; left as it was"));
    status = 1;
  }
  if (console.direct) return status;
  if (status == 0) {
    replace_result replaced = sys_replace_target(console.temp, console.target);
    if (!replaced.ok) {
      os_error_line(console.output_file +
                    (replaced.damaged ? ": written over only in part, and so damaged: "
                                      : ": cannot be replaced: ") +
                    os_error_text());
      status = 1;
    }
  }
  if (status != 0) sys_drop_replacement(console.temp);
  return status;
}

// How bytes 80h up go out for `encoding`, where the console now writes.
shown_as shown_for(os_encoding encoding) {
  switch (encoding) {
    case os_encoding_auto:
      // A file or a pipe gets the code page 437 bytes themselves; a
      // terminal, what its locale shows.
      if (!console.terminal) return shown_as::bytes;
      return sys_locale_is_utf8(console.terminal) ? shown_as::utf8 : shown_as::ascii;
    case os_encoding_cp437:
      return console.terminal && !sys_terminal_takes_bytes() ? shown_as::utf8 : shown_as::bytes;
    case os_encoding_utf8: return shown_as::utf8;
    case os_encoding_ascii: return shown_as::ascii;
    case os_encoding_locale:
      return sys_locale_is_utf8(console.terminal) ? shown_as::utf8 : shown_as::ascii;
    case os_encoding_unicode: break;
  }
  return shown_as::bytes;
}

}  // namespace

bool os_set_console(const os_console_setup& setup) {
  console.plain = setup.plain;
  if (setup.output_file != nullptr) {
    if (!open_screen_file(setup.output_file)) return false;
  } else {
    console.terminal = sys_use_standard_output();
    console.closed = handle_was_closed(1);
  }
  console.cr_before_lf = sys_set_rendering(setup, console.terminal);
  console.renderer.shown = shown_for(setup.encoding);
  console.renderer.home_after_erase = console.terminal && !console.plain;
  console.renderer.control_glyphs = setup.plain && setup.control_glyphs;
  return true;
}

void os_console_write(const char* bytes, size_t count) {
  if (!console.terminal && !console.cr_before_lf && console.renderer.shown == shown_as::bytes &&
      !console.renderer.home_after_erase) {
    // The bytes themselves, to a file or a pipe: no copy is made of them.
    console.blocks.put(bytes, count, write_out);
    return;
  }
  std::string text;
  console_text(console.renderer, console.cr_before_lf, bytes, count, console.escape_sent, text);
  put_console(text);
}

void os_console_write_data(const char* bytes, size_t count) {
  if (!console.terminal) {
    os_console_write(bytes, count);
    return;
  }
  // Shown as glyphs, an erase in the data erases nothing, and a line end
  // in it starts no line.
  std::string data(bytes, count);
  std::replace(data.begin(), data.end(), '\r', '?');
  std::replace(data.begin(), data.end(), '\n', '?');
  console_renderer renderer = console.renderer;
  renderer.control_glyphs = true;
  renderer.home_after_erase = false;
  std::string text;
  console_text(renderer, console.cr_before_lf, data.data(), data.size(), console.escape_sent, text);
  put_console(text);
}

void os_console_write_dos(const char* bytes, size_t count) {
  if (!console.cr_before_lf) {
    std::string text = without_stream_cr(std::string_view(bytes, count));
    os_console_write(text.data(), text.size());
    return;
  }
  if (!console.terminal && console.renderer.shown == shown_as::bytes &&
      !console.renderer.home_after_erase && !console.renderer.control_glyphs) {
    console.blocks.put(bytes, count, write_out);
    return;
  }
  std::string text;
  console_text(console.renderer, false, bytes, count, console.escape_sent, text);
  put_console(text);
}

void os_console_render(const char* bytes, size_t count, std::string& out) {
  // As os_console_write would send them: a file or a pipe that takes the
  // bytes themselves gets them as they are, control bytes too.
  if (!console.terminal && !console.cr_before_lf && console.renderer.shown == shown_as::bytes &&
      !console.renderer.home_after_erase) {
    out.append(bytes, count);
    return;
  }
  console_renderer renderer = console.renderer;
  renderer.home_after_erase = false;
  renderer.render(bytes, count, out);
}

void os_console_write_rendered(const char* bytes, size_t count) {
  if (!console.terminal && !console.cr_before_lf) {
    console.blocks.put(bytes, count, write_out);
    return;
  }
  console_renderer as_they_are;
  std::string text;
  console_text(as_they_are, console.cr_before_lf, bytes, count, console.escape_sent, text);
  put_console(text);
}

void os_exit(int status) {
  // The prompt that follows comes back in the terminal's own colours.
  if (console.terminal && !console.plain && console.escape_sent) put_console("\x1b[0m");
  console.blocks.flush(write_out);
  sys_restore_terminal();
  if (!console.output_file.empty()) sys_end(finish_screen_file(status));
  if (console.failed) {
    // A reader that left early (a pager quit, `head`) wanted no more.
    if (!console.reader_gone) {
      os_error_line("standard output could not be written; the report is incomplete");
    }
    status = 1;
  }
  sys_end(status);
}

void console_hand_over() { console.direct = true; }

void console_forget_written() {
  console.blocks = block_buffer{};
  console.escape_sent = false;
}

std::string error_text(const std::string& text) { return "teq: " + one_line(text, false) + "\n"; }

// ---- Standard error and the closed handles ---------------------------------

namespace {

// The standard handles that the process was started without.
bool handle_closed[3];

}  // namespace

void note_closed_handle(int handle) {
  if (handle >= 0 && handle <= 2) handle_closed[handle] = true;
}

bool handle_was_closed(int handle) { return handle >= 0 && handle <= 2 && handle_closed[handle]; }

// A closed standard error takes no line.
void os_error_line(const std::string& text) {
  if (handle_closed[2]) return;
  sys_write_error(error_text(text));
}

// ---- The last open's failure -----------------------------------------------

namespace {

os_failure last_failure = os_absent;

}  // namespace

int16_t open_refused(os_failure why) {
  last_failure = why;
  return -1;
}

os_failure os_open_failure() { return last_failure; }

// ---- Device names and drive letters ----------------------------------------

namespace {

int letter_index(char c) { return (c & ~0x20) - 'A'; }

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Whether one component of a path is a device's name: its part before the
// first dot or colon, less trailing blanks, is one of the reserved names.
// Windows ends the name at a colon too: "COM9:CONTACT.NET" is the port.
bool is_device_component(const std::string& name) {
  std::string base = name.substr(0, name.find_first_of(".:"));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = upper(c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL") return true;
  return base.size() == 4 && (base.compare(0, 3, "COM") == 0 || base.compare(0, 3, "LPT") == 0) &&
         base[3] >= '1' && base[3] <= '9';
}

}  // namespace

bool is_device_name(const std::string& path) {
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 4 && separator(path[0]) && separator(path[1]) &&
      (path[2] == '.' || path[2] == '?') && separator(path[3])) {
    return true;
  }
  // A drive letter's colon ends no name: "C:NUL" is the null device.
  size_t at = path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':' ? 2 : 0;
  while (at <= path.size()) {
    size_t end = at;
    while (end < path.size() && !separator(path[end])) ++end;
    if (is_device_component(path.substr(at, end - at))) return true;
    at = end + 1;
  }
  return false;
}

namespace {

// The directories that --drive maps the letters A to Z to.
std::string drive_dirs[26];

}  // namespace

void os_map_drive(char letter, const char* dir) {
  if (is_drive_letter(letter)) drive_dirs[letter_index(letter)] = dir;
}

std::string map_drive_letter(const std::string& path, char separator, bool& unmapped) {
  if (path.size() < 2 || !is_drive_letter(path[0]) || path[1] != ':') return path;
  const std::string& dir = drive_dirs[letter_index(path[0])];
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
#ifdef M_MMAP_THRESHOLD
  // With glibc, blocks of 32 KB and more then come as fresh pages from the
  // system, which are zero already: calloc need not clear them, and the
  // loaders' zero-filled blocks cost no pass of their own.
  // Set on the first call, by a plain flag: a guarded static would link
  // in the C++ runtime's thread-safe initialisation.
  static bool fresh_pages = false;
  if (!fresh_pages) fresh_pages = mallopt(M_MMAP_THRESHOLD, 32 * 1024) != 0;
#endif
  if (nbytes == 0 || nbytes > os_heap_limit) return nullptr;
  return std::calloc(nbytes, 1);
}

void os_free(void* block) { std::free(block); }

// ---- How a run that ends by itself tells it ----------------------------------

namespace {
std::string stop_prefix;
int stop_status = 1;
}  // namespace

void os_set_self_stop(const std::string& check_prefix, int status) {
  stop_prefix = check_prefix;
  stop_status = status;
}

const std::string& self_stop_prefix() { return stop_prefix; }

int self_stop_status() { return stop_status; }
