// The thin layer that stands in for the DOS services TEQ was written for:
// file handles, the console, the timer port, the Ctrl-Break setting, the
// heap and process end. The core includes only this header; one
// implementation per system lives beside it, and the tests link a recording
// one in its place. Every name here begins with os_, so that a call site
// tells a platform call from one of the core's own helpers.
#pragma once

#include <cstddef>
#include <cstdint>

// Access modes of the DOS open call.
constexpr int os_read_only = 0;
constexpr int os_read_write = 2;

// Makes sure standard input, output and error are open (the null device
// stands in for any that is closed), so that no data file gets handle 0, 1 or
// 2, and sets up the console. Called once, before anything else.
void os_start();

// Opens an existing regular file, never creating or truncating it, and never
// blocking. Backslashes in `path` separate directories; a name that does not
// exist as written is matched without regard to case. Mode 2 is refused for a
// file without any write permission bit (DOS's read-only attribute) and
// wherever the system refuses writing. Returns the handle, or -1.
int16_t os_open(const char* path, int mode);

// Reads up to `count` bytes at the current position. Returns the number of
// bytes read (less than `count` only at the end of the file), or -1 on error.
int32_t os_read(int16_t handle, void* buffer, uint16_t count);

// Writes `count` bytes at the current position, never truncating. Returns
// the number of bytes written, or -1 on error.
int32_t os_write(int16_t handle, const void* buffer, uint16_t count);

// Moves the position to `offset` bytes from the start of the file.
void os_seek(int16_t handle, uint32_t offset);

// The file's length in bytes, the position left where it was; -1 on error.
int64_t os_file_length(int16_t handle);

void os_close(int16_t handle);

// Writes one byte to an I/O port of the PC.
void os_port_out(uint16_t port, uint8_t value);

// DOS interrupt 21h, function 33h, sub-function 01h: sets extended
// Ctrl-Break checking (0 off, 1 on).
void os_set_break_check(uint8_t state);

// The large heap. Refuses a zero-byte request and any block larger than
// `os_heap_limit`, returning null; the contents of a new block are undefined.
constexpr uint32_t os_heap_limit = 64u * 1024u * 1024u;
void* os_alloc(uint32_t nbytes);
void os_free(void* block);

// Writes bytes to standard output as a DOS text stream: every LF goes out as
// CR LF. A write that fails is remembered and changes nothing else.
void os_console_write(const char* bytes, size_t count);

// Writes one line to standard error, for the operator rather than the report.
void os_error_line(const char* text);

// Flushes standard output and ends the process with `status`. When any
// console write failed the report was lost: a line on standard error says so
// and the status is 1.
[[noreturn]] void os_exit(int status);
