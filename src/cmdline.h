// The command line. A run without options is the DOS program's; the options
// add what a user of today's tools expects, in GNU style.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// How the command line asks this run to go. A run without options leaves
// it as the program starts, and is the DOS program's run.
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
  std::string user;        // --user: whose rights read the BBS's files
  report_format format = report_format::screen;  // --format, --json
  os_encoding encoding = os_encoding_auto;       // --encoding
  std::vector<drive_map> drives;                 // --drive, in the order given
};
extern cmdlinerec cmdline;  // defined with the other program-wide records

// Reads the arguments into `cmdline`. Arguments that do not begin with "-"
// (a node number or a drop-file path that a BBS passes) are ignored, as is
// everything after "--". Long options may be shortened while they stay
// unambiguous. Returns "" or the problem, for one line on standard error.
std::string parse_cmdline(int argc, const char* const* argv);

// What --help and --version print.
extern const char usage_text[];
extern const char version_text[];
