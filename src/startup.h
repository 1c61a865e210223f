// TEQ's one pass: start-up, the host records, and the helpers every loader
// shares.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The whole pass as the program's entry runs it: `init`, then the banner, an
// empty line and the pending-data report. Returns at the normal end; a fatal
// stop ends the process from inside.
void main_pass();

// Start-up, in this order: the handle variables, the timer, the Ctrl-Break
// setting, an empty contact table, CONFIG.DAT (read and written back),
// STATUS.DAT, the system list with the call-out list, the contact table.
void init();

// Programs counter 0 of the PC timer to mode 2, reload 65536: the standard
// 18.2 Hz tick.
void itimer();

// A block of `nbytes` + 1 bytes from the large heap (the sum wraps in 32
// bits, so FFFFFFFFh asks for nothing and gets null), or null. The block is
// zero-filled, so any part of it that a read does not reach is defined.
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
void con_write(std::string_view text);

// The length of an open file, as a count that fits the loaders' 32-bit
// arithmetic: 0 when it cannot be taken, at most `most`.
uint32_t file_length_at_most(int16_t handle, uint32_t most);

// Reads up to `count` bytes at the current position into `to`, in reads of
// the DOS 16-bit size, stopping at the end of the file or an error.
void read_into(int16_t handle, void* to, uint32_t count);
