#include "startup.h"

#include <string_view>

#include "check.h"
#include "cmdline.h"
#include "json.h"
#include "list.h"
#include "metrics.h"
#include "netdata.h"
#include "platform/platform.h"
#include "report.h"
#include "support.h"
#include "tables.h"

namespace {

// Erase the display, bright white on black, the name and version (E1h is
// code page 437's "ß").
constexpr std::string_view banner = "\x1b[2J\x1b[1;37;40mTEQ v.20\xE1 - network data queue\r\n";

void read_config() {
  configfile = open_host_file("CONFIG.DAT", os_read_write);
  if (configfile < 0) stop_not_found("CONFIG.DAT NOT FOUND", "CONFIG.DAT");
  int32_t got = os_read(configfile, &syscfg, sizeof syscfg);
  // The record goes back as the bytes that were read, and no more: a short
  // file keeps its length. After a read error the record is not what the
  // file holds, and nothing is written. It goes back through the handle
  // that read it, so it reaches only the file that was read: a second open
  // of the name could find another file put there in between.
  // A host that saved the file meanwhile keeps what it saved.
  if (got > 0 && !cmdline.read_only) {
    if (os_file_changed(configfile)) {
      os_error_line(os_host_path("CONFIG.DAT") +
                    ": changed by another program while it was read; not written back");
    } else {
      os_seek(configfile, 0);
      os_write(configfile, &syscfg, static_cast<uint16_t>(got));
    }
  }
  os_close(configfile);
}

void read_status() {
  std::string path = data_path("STATUS.DAT");
  statusfile = open_host_file(path, os_read_write);
  if (statusfile < 0) stop_not_found(path + " NOT FOUND", path);
  os_read(statusfile, &status, sizeof status);
  os_close(statusfile);
}

}  // namespace

int main_pass() {
  init();
  if (cmdline.check) return print_check();
  switch (cmdline.format) {
    case report_format::screen:
      print_text(banner);
      print_text("\r\n");
      print_pending_list();
      break;
    case report_format::list: print_plain_list(); break;
    case report_format::json: print_pending_json(); break;
    case report_format::prometheus: print_metrics(); break;
  }
  return 0;
}

void init() {
  configfile = -1;
  statusfile = -1;
  itimer();
  os_set_break_check(0);
  empty_contact_table();
  read_config();
  read_status();
  read_bbs_list_index();
  read_contacts();
}

void itimer() {
  os_port_out(0x43, 0x34);  // counter 0, low byte then high byte, mode 2, binary
  os_port_out(0x40, 0x00);  // reload value 0, which counts as 65536
  os_port_out(0x40, 0x00);
}
