// What every implementation of the platform layer shares: the console's
// text, its blocks, its state, the screen file's pipeline and the end of
// the process, the one-line messages and the closed standard handles, the
// last open's failure, the device names and drive letters, and the calls
// of platform.h that are alike everywhere (the timer port, the break
// setting, the heap). The system is reached only through the sys_ calls
// that each layer supplies, and the C library. The layers write none of
// the pipeline's state: a sys_ call returns what it found, and a layer
// tells the pipeline anything else only through the calls at the end of
// this header.
#pragma once

#include <cstddef>
#include <string>

#include "cp437.h"
#include "platform.h"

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

// ---- What each layer supplies ------------------------------------------------
// common.cc drives the console, the screen file and the end of the process
// through these calls; each layer implements them with its system's calls.
// A call that fails leaves the system's reason for os_error_text().

// What a redirect to `name` would write. `path` is the file to replace or
// to open, symbolic links resolved.
enum class output_kind { replace, direct, refused };
struct output_target {
  output_kind kind = output_kind::refused;
  std::string path;
  std::string problem;  // refused: why, as the message says it
};
output_target sys_output_target(const std::string& name);

// Makes the console's output an existing device or FIFO at `path`. A
// layer whose sys_output_target opened it already (POSIX, so that nothing
// put at the name meanwhile is opened) does nothing here.
bool sys_open_direct(const std::string& path);

// Begins the report that is to take `target`'s place after a good run. A
// layer either writes it to a temporary file of its own, made now beside
// `target` by this call alone and named in `temp` (Windows), or holds it
// in memory, this call only noting so and leaving `temp` empty (POSIX,
// whose sys_output_target holds the target; the file is made in
// sys_replace_target). Either way the new file gets `target`'s owner and
// group as a redirect would, and its permission bits less set-id and
// sticky (0666 less the umask when there is no `target`). Until
// sys_replace_target or sys_drop_replacement, a signal that ends the
// process removes any temporary first.
bool sys_begin_replacement(const std::string& target, std::string& temp);

// Makes the console's output standard output, as the process got it. True
// when that is a terminal or console.
bool sys_use_standard_output();

// The console's own settings for `setup`, `terminal` telling whether the
// output is a terminal or console. True when a CR goes before each LF.
bool sys_set_rendering(const os_console_setup& setup, bool terminal);

// Whether the locale's character set is UTF-8, for text that follows it to
// the console's output (a terminal or console when `terminal`).
bool sys_locale_is_utf8(bool terminal);

// Whether a terminal can be sent code page 437's bytes themselves.
bool sys_terminal_takes_bytes();

// What a write found: whether every byte went, and if not, the system's
// reason and whether the reader of a pipe had left.
struct write_result {
  bool ok = true;
  std::string reason;
  bool reader_gone = false;
};

// Writes to the console's output.
write_result sys_write(const char* bytes, size_t count);

// Writes rendered text to a terminal or console.
write_result sys_write_terminal(const std::string& text);

// Puts the terminal's settings back as the run found them.
void sys_restore_terminal();

// Writes what the system holds of the console's output to its disk (but
// for a device or FIFO, `direct`), and closes it. False when that failed.
bool sys_close_output(bool direct);

// What a replace found: whether the report is in `target`'s place, and if
// not, whether `target`, written over, holds part of it.
struct replace_result {
  bool ok = false;
  bool damaged = false;
};

// Puts the report in the target's place, at once, or writes it over the
// target where a replace would not keep the file what it was. `temp` and
// `target` are sys_begin_replacement's, for a layer that goes by the
// names (Windows); a layer that holds what sys_output_target found
// (POSIX) ignores them.
replace_result sys_replace_target(const std::string& temp, const std::string& target);

// Gives the report up after a failed run: removes the temporary where one
// exists (on POSIX, only while sys_replace_target makes one).
void sys_drop_replacement(const std::string& temp);

// Writes one line, whole, to standard error.
void sys_write_error(const std::string& line);

// Ends the process with `status`, nothing flushed.
[[noreturn]] void sys_end(int status);

// Whether `path` names a DOS device (CON, PRN, AUX, NUL, COM1 to COM9, LPT1
// to LPT9, in any case, with any extension, trailing dots or blanks, or
// anything after a colon, in any component, a drive letter's aside) or is
// a \\.\ or \\?\ device path: Windows opens the device for such a name.
bool is_device_name(const std::string& path);

// "teq: ", `text` and a line end: one line, whatever a path in it holds,
// since a control byte stands as "?".
std::string error_text(const std::string& text);

// `path` with a drive letter that --drive mapped and its colon (and a
// separator after it) replaced by the letter's directory and `separator`.
// `unmapped` tells of a drive letter that no mapping names; the path then
// stays as it is.
std::string map_drive_letter(const std::string& path, char separator, bool& unmapped);

// ---- What a layer tells the pipeline ---------------------------------------

// Standard input, output or error (0, 1, 2) was closed when the process
// started: the layer filled it, and nothing is written to it.
void note_closed_handle(int handle);
bool handle_was_closed(int handle);

// An open refused for `why`: os_open_failure() says so. Returns -1, the
// refused handle.
int16_t open_refused(os_failure why);

// From here on the screen file's bytes go to another process, which puts
// the file in place: this one writes them as it would to a device.
void console_hand_over();

// Another process wrote the report and told what it had to: this one holds
// none of its bytes and owes the terminal no reset.
void console_forget_written();

// What os_set_self_stop set: the check's prefix ("" for none) and the
// status of a run that ends by itself.
const std::string& self_stop_prefix();
int self_stop_status();
