// TEQ's program-wide records and tables. Each table is one heap block owned
// by its pointer, filled once during start-up, and counted by a signed
// 16-bit number (the host's own limit of 32767 entries). All are zero when
// the program starts, and the code relies on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

// How the command line asks this run to go. A run without options leaves
// it as the program starts, and is the DOS program's run.
enum class text_encoding : uint8_t { automatic, cp437, utf8, ascii };
enum class report_format : uint8_t { screen, list, json, prometheus };
struct drive_map {
  char letter;
  std::string dir;
};
struct cmdlinerec {
  bool help = false, version = false;
  std::string directory;   // -C: the BBS main directory to run in
  std::string output;      // -o: the screen file to write in place of standard output
  bool read_only = false;  // open everything for reading only; never write CONFIG.DAT
  report_format format = report_format::screen;  // --format, --json
  text_encoding encoding = text_encoding::automatic;
  std::vector<drive_map> drives;  // --drive, in the order given
};
extern cmdlinerec cmdline;

extern configrec syscfg;  // CONFIG.DAT as read
extern statusrec status;  // STATUS.DAT as read
extern int16_t configfile, statusfile;

// The exit status of every fatal stop. Nothing changes it.
extern const int16_t noklevel;

// The data files that exist but did not open, each as its host path and
// why, in the order they were tried. Each counts as missing.
struct unread_file {
  std::string file, reason;
};
extern std::vector<unread_file> unread;

// The system list: BBSDATA.NET whole (`csn`, full-list mode) or BBSDATA.IND
// (`csn_index`, index mode); `csn` alone tells the mode.
extern net_system_list_rec* csn;
extern net_index_entry* csn_index;
extern int16_t num_sys_list;
extern net_system_list_rec csne;  // the record of the last index-mode lookup

// The call-out table, with room for two records more than the count. The
// count is the number of "@" bytes in CALLOUT.NET, which can exceed the
// records started.
extern net_call_out_rec* con;
extern int16_t num_call_sys;

// The contact table, in CONTACT.NET's order.
extern net_contact_rec* ncn;
extern int16_t num_ncn;
