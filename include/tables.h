// TEQ's program-wide records and tables. Each table is one heap block owned
// by its pointer, filled once during start-up, and counted by a signed
// 16-bit number (the host's own limit of 32767 entries). All are zero when
// the program starts, and the code relies on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records.h"

extern configrec syscfg;  // CONFIG.DAT as read
extern statusrec status;  // STATUS.DAT as read
extern int16_t configfile, statusfile;

// The exit status of every fatal stop. Nothing changes it.
extern const int16_t noklevel;

// The exit statuses of a check, as the monitoring plugins give them: every
// fatal stop of a check is UNKNOWN.
constexpr int check_ok = 0, check_warning = 1, check_critical = 2, check_unknown = 3;

// The data files that exist but could not be opened or read, each once, as
// its host path and why, in the order they were tried. Each counts as
// missing.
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
// The BBSDATA.NET records that the last look-up of a run's names read in
// index mode, by their position in the file.
extern std::vector<net_system_list_rec> looked_up;

// The call-out table, with room for two records more than the count. The
// count is the number of "@" bytes in CALLOUT.NET, which can exceed the
// records started.
extern net_call_out_rec* con;
extern int16_t num_call_sys;

// The systems on the call-out list, one bit per system number: the set
// answers each contact at once where a scan of the whole table would not.
// Only slots that an "@" started enter it; the rows, their order and their
// duplicates are those of the scan. Built by `mark_called` for each report.
extern uint64_t called_systems[65536 / 64];

// The contact table, in CONTACT.NET's order.
extern net_contact_rec* ncn;
extern int16_t num_ncn;

// Sets every record and table above as the program starts: zero or empty.
// Nothing is released: the blocks belong to the heap. For a pass run again
// in one process, as the tests run it (the command line's record, which is
// not the host's state, has its own reset beside its parser).
void reset_program_state();
