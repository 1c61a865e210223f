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
