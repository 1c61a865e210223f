// The thin layer that stands in for the DOS services TEQ was written for:
// file handles, the console, the timer port, the Ctrl-Break setting, the
// heap and process end, and what today's systems add around them (a working
// directory, drive letters, a screen file). Of the layer, the core includes
// this header and the pure text beside it (cp437.h, one_line.h), never a
// system's header; one implementation per system lives beside it, and the
// tests link a recording one in its place. Every name here begins with os_, so that a
// call site tells a platform call from one of the core's own helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Access modes of the DOS open call.
constexpr int os_read_only = 0;
constexpr int os_read_write = 2;

// Makes sure standard input, output and error are open, so that no data
// file gets handle 0, 1 or 2, and readies the process. Called once, before
// anything else.
void os_start();

// Whether the run was started with root's rights (effective user id 0). A
// Windows run never is: it has no such user.
bool os_started_by_root();

// How the layer tells of a run that it ends by itself (its deadline passed,
// the process that read the tree ended by a signal): the reason as one line
// on standard error, then, unless `check_prefix` is empty, `check_prefix`,
// the reason and a line end on standard output, and the status `status`.
void os_set_self_stop(const std::string& check_prefix, int status);

// Ends the run when `seconds` (1 to 86400) have passed before it ended, on
// a timer of the run's own (never SIGALRM, which a run may start ignoring):
// a process the run handed its work to is killed outright, a screen file's
// temporary is removed and the old file kept, and the run tells "the run
// took longer than N s" as os_set_self_stop says. 0: no deadline.
void os_set_deadline(uint32_t seconds);

// Makes `dir` the current directory. False, with nothing changed, when it
// cannot be.
bool os_change_directory(const char* dir);

// Whether the directory `dir`, a host path as the user wrote it, holds a
// regular file `name`, written as is (Windows ignores case). Only a look
// at the file's kind: nothing is opened, whoever runs, and any failure to
// look is false. For words of the command line, never for the host's data.
bool os_directory_holds(const char* dir, const char* name);

// Names the user whose rights read the BBS's files (--user). A run started
// by root then reads them as that user; any other run may name only its own
// user. Returns "" or the problem, for one line on standard error.
std::string os_read_as(const char* user);

// Makes paths that begin with drive `letter` and a colon (either case, a
// backslash after the colon or not) name files below `dir` on this host.
void os_map_drive(char letter, const char* dir);

// How bytes 80h to FFh go out on the console.
enum os_encoding {
  os_encoding_auto,     // code page 437 to files and pipes; on a terminal, by its locale
  os_encoding_cp437,    // the bytes themselves
  os_encoding_utf8,     // each as its code page 437 character in UTF-8
  os_encoding_ascii,    // ASCII stand-ins: "+", "=", "|" for the box, "?" for the rest
  os_encoding_locale,   // by the locale wherever the bytes go: UTF-8, else the ASCII stand-ins
  os_encoding_unicode,  // the text is UTF-8 already and passes unchanged
};

struct os_console_setup {
  os_encoding encoding = os_encoding_auto;
  // Plain text (usage, JSON): no CR before LF and no terminal manners.
  bool plain = false;
  // With `plain`: each LF goes out as this system's line end (CR LF on
  // Windows), for text that people read.
  bool native_line_ends = false;
  // With `plain`: text whose control bytes (but LF and CR) are to be seen,
  // as code page 437's glyphs where the encoding is UTF-8, else as "?".
  bool control_glyphs = false;
  // Where the console's bytes go instead of standard output, or null. The
  // file is written beside its final name and put in its place only by a
  // successful os_exit(0); any other end leaves the old file as it was.
  const char* output_file = nullptr;
};

// Sets up the console, before anything is written. False, with a line on
// standard error, when the output file cannot be made.
bool os_set_console(const os_console_setup& setup);

// Readies the reading of the BBS's files: called once, after the command
// line said where (os_change_directory) and as whom (os_read_as), and before
// the first file is opened. A run started by root splits here: a process of
// its own reads the tree and runs the pass, and root's process only takes
// its report, finishes the screen file and keeps the deadline; it ends as
// that process did, so that only the reading process returns. Any other
// run, and a Windows run: nothing.
void os_begin_reading();

// A data file that the pass will open, by its name in the data directory,
// and the mode it will ask for.
struct os_data_file {
  const char* name;
  int mode;
};

// Names every data file the pass will open, each as `prefix` (the data
// directory's, as the program forms paths) followed directly by its name,
// in each mode it will be asked for (a pair named twice counts once);
// called once, after CONFIG.DAT was read and, where the run
// writes it back, written and closed. A run started by root opens them all
// here, as os_open would, with the rights of whoever controls what steers
// them (CONFIG.DAT's content, each name and link), then gives root up for
// good and can open nothing more: os_open then hands out the handles held,
// each read from its start, and what the layer says right after (why it
// failed, who read it, its host path) is what it found here. A path not
// named here is opened when asked, which in a root run ends the process.
// Any other run: the files are opened when asked.
void os_open_data_files(const std::string& prefix, const os_data_file* files, size_t count);

// Opens an existing regular file, never creating or truncating it, and never
// blocking. Backslashes in `path` separate directories; a name that does not
// exist as written is matched without regard to case. Mode 2 is refused for a
// file that stands for DOS's read-only attribute (on POSIX, one without any
// write permission bit; on Windows, one with that attribute) and wherever
// the system refuses writing. On Windows a device's name is refused
// unopened. Returns the handle, or -1; then os_open_failure says why.
int16_t os_open(const char* path, int mode);

enum os_failure {
  os_absent,             // no such file or directory
  os_not_writable,       // it could be opened for reading only
  os_read_only_storage,  // likewise, because the file system or medium is read-only
  os_permission_denied,  // not even for reading
  os_not_regular,        // a directory, FIFO, device
  os_drive_not_mapped,   // the path has a drive letter that no mapping names
  os_cannot_open,        // any other refusal
  os_refused_run,        // a path that a run started by root may not take at all: the run ends
};
os_failure os_open_failure();

// The user whose rights read the last data file, when a run started by
// root read it with another user's; else "". For messages.
std::string os_reading_user();

// The system's own text for why the last failed call of this layer failed
// (an open, a change of directory), as "No such file or directory".
std::string os_error_text();

// The host path that `path`, as the program forms it, names: absolute, with
// the case of the entries that exist. For messages.
std::string os_host_path(const char* path);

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

// Whether the file was changed (its length or its time of last writing)
// since the handle was opened: another program wrote it meanwhile.
bool os_file_changed(int16_t handle);

void os_close(int16_t handle);

// The time now, as seconds since 1970-01-01 00:00 UTC with a fraction.
double os_time_now();

// Writes one byte to an I/O port of the PC.
void os_port_out(uint16_t port, uint8_t value);

// DOS interrupt 21h, function 33h, sub-function 01h: sets extended
// Ctrl-Break checking (0 off, 1 on).
void os_set_break_check(uint8_t state);

// The large heap. Refuses a zero-byte request and any block larger than
// `os_heap_limit`, returning null. A new block is zero-filled; with glibc,
// blocks of 32 KB and more come as fresh pages from the system, which are
// zero already, so the filling costs no pass of its own.
constexpr uint32_t os_heap_limit = 64u * 1024u * 1024u;
void* os_alloc(uint32_t nbytes);
void os_free(void* block);

// Writes bytes to the console, standard output unless os_set_console named
// a file: as a DOS text stream, every LF as CR LF, unless the setup is
// plain. A write that fails is remembered and changes nothing else.
void os_console_write(const char* bytes, size_t count);
// The same for bytes from the host's data (a path from CONFIG.DAT), with
// no line end of the program's own: on a terminal, its control bytes show
// as code page 437's glyphs where the console shows UTF-8, else as "?",
// and CR and LF as "?", as on standard error, so that none acts on the
// terminal or makes a line of its own. A file or a pipe gets the bytes as
// os_console_write sends them.
void os_console_write_data(const char* bytes, size_t count);
// The same for text whose every LF has the CR before it that a DOS text
// stream adds ("\r\r\n" where os_console_write takes "\r\n"): a writer
// that makes its lines so spares the console a pass over its bytes.
void os_console_write_dos(const char* bytes, size_t count);
// Appends `count` bytes to `out` as the console shows them (their encoding
// and glyphs), line ends aside: for text that a writer renders once and
// writes many times with os_console_write_rendered.
void os_console_render(const char* bytes, size_t count, std::string& out);
// Writes text that os_console_render made, or that it would leave as it
// is: only its line ends are the console's.
void os_console_write_rendered(const char* bytes, size_t count);

// Writes "teq: ", `text` and a line end to standard error, for the operator
// rather than the report. A control byte or DEL in `text` (a path may hold
// any) stands as "?", so that the message stays one line.
void os_error_line(const std::string& text);

// Flushes the console, puts a screen file in place after a good run, and
// ends the process with `status`. When any console write failed the report
// was lost: a line on standard error says so (unless the reader of a pipe
// left early) and the status is 1.
[[noreturn]] void os_exit(int status);
