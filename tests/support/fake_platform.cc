/*
 * Answers the os_ calls from memory and logs many of them as text in fake.events, so a test can
 * compare what the pass did, and in which order. A test fills fake.files and calls fake_run, which
 * runs main_pass and turns the thrown exit into a status. os_open hands out a handle that stands
 * for a path, and reads, writes and length checks find the file again through that path. All of
 * this state is global, so fake_reset must run between passes.
 */
#include "fake_platform.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "cmdline.h"
#include "platform/one_line.h"
#include "platform/platform.h"
#include "startup.h"
#include "tables.h"

fake_world fake;

namespace {

// Each handle has its own position, so two opens of one file read independently. The path is kept
// rather than a pointer, so a file that a test replaces or removes during the pass is seen as it
// is now.
struct open_file {
  std::string path;
  uint32_t position = 0;
  std::string at_open;  // the file's bytes when it was opened
};
std::map<int16_t, open_file> handles;
// DOS gives handles 0 to 4 to its standard devices (input, output, error,
// the auxiliary port and the printer), so the first file opened gets 5.
int16_t next_handle = 5;
// Holds each block that is not yet released, both for the leak count and so that fake_reset can
// free what a pass left behind.
std::set<void*> blocks;
// Written only by a failed open; a successful one leaves the earlier reason in place, so it means
// something only right after os_open gave -1.
os_failure last_failure = os_absent;

// Gives null both for a handle that is not open and for a file taken out of fake.files after it
// was opened.
fake_file* file_of(int16_t handle) {
  auto h = handles.find(handle);
  if (h == handles.end()) return nullptr;
  auto f = fake.files.find(h->second.path);
  return f == fake.files.end() ? nullptr : &f->second;
}

}  // namespace

void fake_reset() {
  // The set is the only record of these blocks, so they are freed before it is cleared. A block
  // pointer that a test kept is dangling afterwards.
  for (void* b : blocks) std::free(b);
  blocks.clear();
  handles.clear();
  next_handle = 5;
  fake = fake_world{};
  last_failure = os_absent;
  reset_program_state();
  reset_cmdline();
}

int fake_run() {
  try {
    // A normal return goes through os_exit too, so it ends in the same catch as a fatal stop
    // inside the pass. os_exit always throws, hence no return after the try.
    os_exit(main_pass());
  } catch (const fake_exit& e) {
    return e.status;
  }
}

size_t fake_live_blocks() { return blocks.size(); }

std::vector<std::string> fake_opens() {
  std::vector<std::string> result;
  for (const std::string& e : fake.events) {
    if (e.rfind("open ", 0) == 0) result.push_back(e);
  }
  return result;
}

bool fake_opened(const std::string& path) {
  // The space after the path keeps a longer name with the same start from matching. A failed open
  // counts as well, since it is logged with -1.
  return std::any_of(fake.events.begin(), fake.events.end(),
                     [&](const std::string& e) { return e.rfind("open " + path + " ", 0) == 0; });
}

std::vector<std::string> fake_reads_of(const std::string& path) {
  std::vector<std::string> result;
  const std::string prefix = "read " + path + " ";
  for (const std::string& e : fake.events) {
    if (e.rfind(prefix, 0) == 0) result.push_back(e.substr(prefix.size()));
  }
  return result;
}

void os_start() {}

bool os_change_directory(const char*) { return true; }

bool os_started_by_root() { return fake.root; }

bool os_directory_holds(const char* dir, const char* name) {
  // Joined with a slash, so the key in fake.files must be spelled that way for the answer to be
  // true.
  std::string path = std::string(dir) + "/" + name;
  fake.events.push_back("look " + path);
  return fake.files.count(path) != 0;
}

void os_set_self_stop(const std::string& check_prefix, int status) {
  fake.self_stop_prefix = check_prefix;
  fake.self_stop_status = status;
}

void os_set_deadline(uint32_t seconds) { fake.deadline = seconds; }
void os_map_drive(char, const char*) {}
bool os_set_console(const os_console_setup&) { return true; }

void os_begin_reading() { ++fake.began_reading; }

void os_open_data_files(const std::string& prefix, const os_data_file* files, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    std::string named = prefix + files[i].name + " " + std::to_string(files[i].mode);
    // Naming the same path and mode again adds nothing; the same path with another mode is a
    // separate entry.
    if (std::find(fake.data_files.begin(), fake.data_files.end(), named) == fake.data_files.end()) {
      fake.data_files.push_back(named);
    }
  }
}

int16_t os_open(const char* path, int mode) {
  std::string named = std::string(path) + " " + std::to_string(mode);
  // Opens are held against the list only once something has been named; those made before that are
  // not noted.
  if (!fake.data_files.empty() &&
      std::find(fake.data_files.begin(), fake.data_files.end(), named) == fake.data_files.end()) {
    fake.unnamed_opens.push_back(named);
  }
  auto f = fake.files.find(path);
  int16_t handle = -1;
  if (f == fake.files.end()) {
    last_failure = os_absent;
  } else if (!f->second.readable) {
    last_failure = os_permission_denied;
  } else if (mode == os_read_write && !f->second.writable) {
    last_failure = os_not_writable;
  } else {
    // The number moves on only when an open succeeds and is never given out twice before a reset,
    // so a stale handle cannot reach another file.
    handle = next_handle++;
    handles[handle] = open_file{path, 0, f->second.data};
  }
  fake.events.push_back("open " + std::string(path) + " " + std::to_string(mode) + " = " +
                        std::to_string(handle));
  return handle;
}

os_failure os_open_failure() { return last_failure; }

std::string os_error_text() { return "Input/output error"; }

std::string os_reading_user() { return ""; }

std::string os_host_path(const char* path) { return std::string("/bbs/") + path; }

int32_t os_read(int16_t handle, void* buffer, uint16_t count) {
  int number = fake.reads++;
  auto h = handles.find(handle);
  if (h == handles.end()) return -1;
  // Called before the file is looked up, so a hook can change or even remove it and this same read
  // sees the result.
  if (fake.before_read) fake.before_read(h->second.path);
  fake_file* f = file_of(handle);
  if (f == nullptr || number == fake.fail_read_at) return -1;
  uint32_t at = h->second.position;
  // The test on the position keeps the unsigned subtraction from wrapping. With 33 bytes and a
  // count of 5660 the first read gives 33 and the next gives 0.
  uint32_t n = at < f->data.size() ? std::min<uint32_t>(count, uint32_t(f->data.size() - at)) : 0;
  // The position moves by the halved count, so a following read picks up the rest: 5660 becomes
  // 2830, and the next starts at 2830.
  if (number == fake.short_read_at) n /= 2;
  std::memcpy(buffer, f->data.data() + at, n);
  h->second.position += n;
  fake.events.push_back("read " + h->second.path + " " + std::to_string(count) + " = " +
                        std::to_string(n));
  return static_cast<int32_t>(n);
}

int32_t os_write(int16_t handle, const void* buffer, uint16_t count) {
  auto h = handles.find(handle);
  fake_file* f = file_of(handle);
  // A file found means the handle is in the map, so h may be used below without its own check.
  if (f == nullptr) return -1;
  uint32_t at = h->second.position;
  // The file grows only when the write passes its end, and any gap is filled with zeros; a shorter
  // write leaves the tail alone.
  if (f->data.size() < at + count) f->data.resize(at + count, '\0');
  std::memcpy(f->data.data() + at, buffer, count);
  h->second.position += count;
  fake.events.push_back("write " + std::to_string(handle) + " " + std::to_string(count));
  return count;
}

void os_seek(int16_t handle, uint32_t offset) {
  auto h = handles.find(handle);
  if (h != handles.end()) h->second.position = offset;
  fake.events.push_back("seek " + std::to_string(handle) + " " + std::to_string(offset));
}

int64_t os_file_length(int16_t handle) {
  fake_file* f = file_of(handle);
  if (f == nullptr || handles[handle].path == fake.fail_length_of) return -1;
  return static_cast<int64_t>(f->data.size());
}

bool os_file_changed(int16_t handle) {
  fake_file* f = file_of(handle);
  // Compares contents, not times: the handle's own write counts as a change if it altered bytes,
  // while putting the same bytes back does not. A file that is gone counts as changed.
  return f == nullptr || f->data != handles[handle].at_open;
}

void os_close(int16_t handle) {
  handles.erase(handle);
  fake.events.push_back("close " + std::to_string(handle));
}

// A fixed time, so that a report's timestamp can be compared whole:
// 2023-11-14 22:13:20.25 UTC.
double os_time_now() { return fake_time_now; }

void os_port_out(uint16_t port, uint8_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "port %X %02X", port, value);
  fake.events.push_back(text);
}

void os_set_break_check(uint8_t state) { fake.events.push_back("break " + std::to_string(state)); }

void* os_alloc(uint32_t nbytes) {
  int number = fake.allocs++;
  // Noted before the decision, so refused requests also appear in the list and use up a number.
  fake.alloc_sizes.push_back(nbytes);
  // With fail_alloc_at 2, request 2 is refused, and 3 onward too if fail_alloc_onward is set. The
  // check for 0 or more matters because each number is above the default of -1.
  bool refused = number == fake.fail_alloc_at ||
                 (fake.fail_alloc_onward && fake.fail_alloc_at >= 0 && number > fake.fail_alloc_at);
  if (refused || nbytes == 0 || nbytes > os_heap_limit) return nullptr;
  void* block = std::calloc(nbytes, 1);
  blocks.insert(block);
  return block;
}

void os_free(void* block) {
  blocks.erase(block);
  std::free(block);
}

void os_console_write(const char* bytes, size_t count) { fake.out.append(bytes, count); }
void os_console_write_data(const char* bytes, size_t count) { fake.out.append(bytes, count); }

// Adds to the caller's string, not to fake.out; a test sees the bytes there only once they are
// written.
void os_console_render(const char* bytes, size_t count, std::string& out) {
  out.append(bytes, count);
}

void os_console_write_rendered(const char* bytes, size_t count) { fake.out.append(bytes, count); }

void os_console_write_dos(const char* bytes, size_t count) {
  fake.out += without_stream_cr(std::string_view(bytes, count));
}

void os_error_line(const std::string& text) { fake.err += text + "\n"; }

// The throw unwinds the pass, so its destructors run, which a real process exit would not do for
// locals. Outside fake_run nothing here catches it.
void os_exit(int status) { throw fake_exit{status}; }
