// Every program-wide record and table, defined in one place. All are zero
// when the program starts.
#include "tables.h"

#include <algorithm>

configrec syscfg;
statusrec status;
int16_t configfile, statusfile;

// A fatal stop (missing CONFIG.DAT or STATUS.DAT, exhausted memory) must be
// told apart from a good run by the logon script or scheduler that ran TEQ.
const int16_t noklevel = 1;

std::vector<unread_file> unread;

net_system_list_rec* csn;
net_index_entry* csn_index;
int16_t num_sys_list;
net_system_list_rec csne;
std::vector<net_system_list_rec> looked_up;

net_call_out_rec* con;
int16_t num_call_sys;

uint64_t called_systems[65536 / 64];

net_contact_rec* ncn;
int16_t num_ncn;

void reset_program_state() {
  syscfg = configrec{};
  status = statusrec{};
  configfile = statusfile = 0;
  unread.clear();
  csn = nullptr;
  csn_index = nullptr;
  num_sys_list = 0;
  csne = net_system_list_rec{};
  looked_up.clear();
  con = nullptr;
  num_call_sys = 0;
  std::fill(std::begin(called_systems), std::end(called_systems), 0);
  ncn = nullptr;
  num_ncn = 0;
}
