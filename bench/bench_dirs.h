// The BBS directories the benchmarks measure, as descriptions for the
// fixture generator (see fixtures/bbsgen.h).
#pragma once

#include <string>

// The worked example: three contacts, two called systems, a DEAD.NET.
std::string worked_example_bbs();

// The host's design limits: a 32767-record BBSDATA.NET (full-list mode), a
// CALLOUT.NET of 2259 records, 1925 contacts, all waiting and all called.
std::string design_limits_bbs();

// The count limits: 32767 contacts, all waiting, and 32765 call-out records
// (an empty BBSDATA.IND); all but two of the contacts are called.
std::string count_limits_bbs();

// The count limits with every name looked up: the count limits' contacts
// and call-out records, and a 32767-record BBSDATA.NET (full-list mode)
// that names every system.
std::string named_count_limits_bbs();

// The design limits as the host's files can hold them: a
// 32767-record BBSDATA.NET (full-list mode), a CALLOUT.NET of 2259 records
// in 65532 bytes, 2234 with keys and a password and the 25 called systems'
// last, and 1925 contacts, all waiting, 25 of them called.
std::string wide_design_limits_bbs();

// The design limits with flags and strings: a 32767-record BBSDATA.NET
// (full-list mode) of systems 0 to 32766, each name 40 "N"s; a CALLOUT.NET
// of 2259 lines, 2234 for systems 20000 to 22233 with flags, numbers and a
// password, then the 25 called systems (77 to 1925, every 77th) with flags
// and numbers; 1925 contacts, all waiting, 25 of them called; a DEAD.NET of
// 4096 bytes.
std::string flags_design_limits_bbs();

// Many rows of few systems: the call-out records "@1" to "@32765", 32767
// contacts, half of them of system 32765 (called) and half of system 40000
// (not called), and every system named in a full BBSDATA.NET.
std::string repeated_count_limits_bbs();

// Many rows of as many systems: the call-out records "@1" to "@32765",
// 32767 contacts of systems 1 to 32767, all waiting (two not called), each
// named in a full BBSDATA.NET with a name of all 40 bytes.
std::string distinct_count_limits_bbs();

// Many rows of as many systems with names as sysops type them: the
// distinct count limits, each name of 35 characters ("Node 00001 of the
// Lakeside Exchange") padded with blanks to all 40 bytes.
std::string padded_count_limits_bbs();
