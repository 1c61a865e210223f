#include "startup.h"

#include <cstddef>

#include "cmdline.h"
#include "formats.h"
#include "netdata.h"
#include "platform/platform.h"
#include "report.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// The length of CONFIG.DAT that holds the whole data directory field.
constexpr int32_t config_with_datadir =
    int32_t(offsetof(configrec, datadir) + sizeof syscfg.datadir);

void read_config() {
  configfile = open_host_file("CONFIG.DAT", os_read_write);
  if (configfile < 0) stop_not_found("CONFIG.DAT", "CONFIG.DAT");
  int32_t got = os_read(configfile, &syscfg, sizeof syscfg);
  // A file too short for the data directory names every data file from
  // what it holds of it (nothing, or a part): said once, as the STATUS.DAT
  // the run then misses would point elsewhere. The run goes on as ever.
  if (got >= 0 && got < config_with_datadir) {
    os_error_line("CONFIG.DAT is " + decimal(uint64_t(got)) +
                  " bytes, too short for its data directory; it reads as \"" + data_path("") +
                  "\"");
  }
  // The record goes back as the bytes that were read, and no more: a short
  // file keeps its length. After a read error the record is not what the
  // file holds, and nothing is written. It goes back through the handle
  // that read it, so it reaches only the file that was read: a second open
  // of the name could find another file put there in between.
  // A host that saved the file meanwhile keeps what it saved. Only the
  // screen writes it back, as the DOS program did: a monitoring format
  // leaves the host's main file as it found it.
  if (got > 0 && !cmdline.read_only && run_format().writes_config) {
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
  if (statusfile < 0) stop_not_found(path, path);
  os_read(statusfile, &status, sizeof status);
  os_close(statusfile);
}

}  // namespace

int main_pass() {
  init();
  const format_entry& format = run_format();
  if (format.stream != nullptr) {
    format.stream();
    return 0;
  }
  // Every other format renders the report's data, gathered once.
  text_sink out(print_text);
  int status = format.render(gather_report(), out);
  out.finish();
  return status;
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
