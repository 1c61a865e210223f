#include "startup.h"

#include <algorithm>
#include <cstring>

#include "netdata.h"
#include "platform/platform.h"
#include "report.h"
#include "tables.h"

configrec syscfg;
statusrec status;
int16_t configfile, statusfile;

// A fatal stop (missing CONFIG.DAT or STATUS.DAT, exhausted memory) must be
// told apart from a good run by the logon script or scheduler that ran TEQ.
const int16_t noklevel = 1;

namespace {

// Erase the display, bright white on black, the name and version (E1h is
// code page 437's "ß").
constexpr std::string_view banner = "\x1b[2J\x1b[1;37;40mTEQ v.20\xE1 - network data queue\r\n";

void read_config() {
  configfile = dos_open("CONFIG.DAT", open_read_write);
  if (configfile < 0) {
    con_write("CONFIG.DAT NOT FOUND.\n");
    fatal_stop();
  }
  int32_t got = dos_read(configfile, &syscfg, sizeof syscfg);
  dos_close(configfile);
  // After a read error the record is not what the file holds: writing it
  // back would put zeros over the host's settings.
  if (got < 0) return;
  configfile = dos_open("CONFIG.DAT", open_read_write);
  if (configfile < 0) return;
  dos_write(configfile, &syscfg, sizeof syscfg);
  dos_close(configfile);
}

void read_status() {
  std::string path = data_path("STATUS.DAT");
  statusfile = dos_open(path.c_str(), open_read_write);
  if (statusfile < 0) {
    con_write(path + " NOT FOUND.\n");
    fatal_stop();
  }
  dos_read(statusfile, &status, sizeof status);
  dos_close(statusfile);
}

}  // namespace

void main_pass() {
  init();
  con_write(banner);
  con_write("\r\n");
  print_pending_list();
}

void init() {
  configfile = -1;
  statusfile = -1;
  itimer();
  dos_set_break_check(0);
  ncn = nullptr;
  num_ncn = 0;
  read_config();
  read_status();
  read_bbs_list_index();
  read_contacts();
}

void itimer() {
  port_out(0x43, 0x34);  // counter 0, low byte then high byte, mode 2, binary
  port_out(0x40, 0x00);  // reload value 0, which counts as 65536
  port_out(0x40, 0x00);
}

void* malloca(uint32_t nbytes) {
  uint32_t size = nbytes + 1u;
  if (size == 0) return nullptr;
  void* block = heap_alloc(size);
  if (block != nullptr) std::memset(block, 0, size);
  return block;
}

void* malloca_or_stop(uint32_t nbytes) {
  void* block = malloca(nbytes);
  if (block == nullptr) {
    error_line("not enough memory to load the network data");
    fatal_stop();
  }
  return block;
}

void fatal_stop() { dos_exit(noklevel); }

std::string data_path(const char* name) {
  const char* dir = syscfg.datadir;
  return std::string(dir, strnlen(dir, sizeof syscfg.datadir)) + name;
}

void con_write(std::string_view text) { console_write(text.data(), text.size()); }

uint32_t file_length_at_most(int16_t handle, uint32_t most) {
  int64_t length = dos_file_length(handle);
  return static_cast<uint32_t>(std::clamp<int64_t>(length, 0, most));
}

void read_into(int16_t handle, void* to, uint32_t count) {
  uint8_t* at = static_cast<uint8_t*>(to);
  while (count > 0) {
    uint16_t chunk = static_cast<uint16_t>(std::min<uint32_t>(count, 0x8000));
    int32_t got = dos_read(handle, at, chunk);
    if (got <= 0) return;
    at += got;
    count -= static_cast<uint32_t>(got);
    if (got < chunk) return;
  }
}
