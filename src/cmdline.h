// The command line. A run without options is the DOS program's; the options
// add what a user of today's tools expects, in GNU style.
#pragma once

#include <string>

// Reads the arguments into `cmdline`. Arguments that do not begin with "-"
// (a node number or a drop-file path that a BBS passes) are ignored, as is
// everything after "--". Long options may be shortened while they stay
// unambiguous. Returns "" or the problem, for one line on standard error.
std::string parse_cmdline(int argc, const char* const* argv);

// What --help and --version print.
extern const char usage_text[];
extern const char version_text[];
