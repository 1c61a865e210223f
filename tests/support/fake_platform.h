// A recording stand-in for the platform layer: files live in a map, port
// writes, the break call and opens are logged in order, standard output is
// kept, and the exit of a fatal stop is thrown instead of ending the test.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct fake_file {
  std::string data;
  bool writable = true;  // false: DOS's read-only attribute
  bool readable = true;  // false: permission denied even for reading
};

struct fake_world {
  // Keyed by the path exactly as the program forms it.
  std::map<std::string, fake_file> files;
  // "port 43 34", "break 0", "open CONFIG.DAT 2 = 5", "read CONFIG.DAT 5660 = 5660",
  // "seek 5 0", "write 5 5660", "close 5"; a read that fails is not logged.
  std::vector<std::string> events;
  std::string out;  // the bytes written to standard output, before the text stream's CRs
  std::string err;  // lines written to standard error

  // Allocation number `fail_alloc_at` (from 0) is refused, and every one
  // after it too when `fail_alloc_onward`.
  int fail_alloc_at = -1;
  bool fail_alloc_onward = false;
  int allocs = 0;
  std::vector<uint32_t> alloc_sizes;  // what each request asked the heap for

  // Read number `fail_read_at` (from 0) fails with an error; read number
  // `short_read_at` delivers only half of what it could.
  int fail_read_at = -1;
  int short_read_at = -1;
  int reads = 0;
  // The length of the file of this path cannot be taken.
  std::string fail_length_of;
  // Called before every read with the file's path: a test may change the
  // file under the pass.
  std::function<void(const std::string& path)> before_read;

  // How often the pass asked the layer to ready the reading, and the data
  // files it named, each as "PATH MODE", in order; then whether it opened
  // any file it had not named.
  int began_reading = 0;
  std::vector<std::string> data_files;
  std::vector<std::string> unnamed_opens;

  // Whether the run is root's, and what it asked of the layer for its own
  // end: the deadline in seconds (0: none) and how a stop is told.
  bool root = false;
  uint32_t deadline = 0;
  std::string self_stop_prefix;
  int self_stop_status = -1;
};

extern fake_world fake;

// What os_time_now gives under the recording platform.
constexpr double fake_time_now = 1700000000.25;

// The exit of the process, as the fake throws it.
struct fake_exit {
  int status;
};

// A new world, and the program-wide state as a new process has it.
void fake_reset();

// Runs the pass as the program's entry does. Returns the exit status.
int fake_run();

// Number of heap blocks allocated and not released.
size_t fake_live_blocks();

// The log, filtered: every open in order; whether `path` was opened at all;
// the reads of `path`, each as "COUNT = GOT".
std::vector<std::string> fake_opens();
bool fake_opened(const std::string& path);
std::vector<std::string> fake_reads_of(const std::string& path);

#if __has_include(<gtest/gtest.h>)
#include <gtest/gtest.h>

// The fixture of every test over the recording platform: a new world and
// the program's state as a new process has it, before each test and after.
class recording_test : public ::testing::Test {
 protected:
  void SetUp() override { fake_reset(); }
  void TearDown() override { fake_reset(); }
};
#endif
