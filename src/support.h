// Run-time support that every subsystem shares: the one allocation routine
// with its fatal stop, paths in the data directory, reads in DOS-sized
// pieces and text out. It includes only the platform header, the tables and
// the command line's record, which says how files are opened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A block of `nbytes` + 1 bytes from the large heap (the sum wraps in 32
// bits, so FFFFFFFFh asks for nothing and gets null), or null. The block is
// zero-filled (see os_alloc), so any part of it that a read does not reach
// is defined.
void* malloca(uint32_t nbytes);

// `malloca`, with the fatal stop for exhausted memory when it yields null:
// nothing on standard output, one line on standard error.
void* malloca_or_stop(uint32_t nbytes);

// Ends the process with status `noklevel`. Nothing is undone first.
[[noreturn]] void fatal_stop();

// The path of a file in the data directory: `syscfg.datadir`, at most its
// 81 bytes up to the first NUL, followed directly by `name`.
std::string data_path(const char* name);

// Writes text to standard output.
void print_text(std::string_view text);
// Writes text that is rendered for the console already (os_console_render).
void print_rendered(std::string_view text);

// The length of an open file, as a count that fits the loaders' 32-bit
// arithmetic: 0 when it cannot be taken, at most `most`.
uint32_t file_length_at_most(int16_t handle, uint32_t most);

// Reads up to `count` bytes at the current position into `to`, in reads of
// at most 32 KB (a DOS read takes a 16-bit count), stopping at the end of the
// file or an error. A read that fails puts `path`, the file of `handle`, in
// `unread` (see note_unread). False after a failed read.
bool read_into(int16_t handle, void* to, uint32_t count, const std::string& path);

// Puts the data file `path` in `unread` with `reason`, once, and names it on
// standard error: what the report shows of the file is incomplete.
void note_unread(const std::string& path, const std::string& reason);

// Opens a file the host names, by the path the program forms: in `mode`, or
// for reading only in a read-only run. Returns the handle or -1.
int16_t open_host_file(const std::string& path, int mode);

// `open_host_file` for a network file, whose absence is no failure: when the
// file exists but does not open, it joins `unread`, one line on standard
// error names it and says why, and it counts as missing.
int16_t open_data_file(const std::string& path, int mode);

// The fatal stop for a reason already said on standard error: the run's
// format writes its stop's line (the check's UNKNOWN line, `why`).
[[noreturn]] void fatal_stop_for(const std::string& why);

// The fatal stop for a host record that did not open, `name` as the host
// names it ("CONFIG.DAT", a data path): the run's format writes its stop's
// line (the screen's "NAME NOT FOUND.", unless a screen file takes the
// screen), and standard error gets the message, the host path of `path`
// and why it did not open. A check says "NAME cannot be read" for a file
// that is there.
[[noreturn]] void stop_not_found(const std::string& name, const std::string& path);
