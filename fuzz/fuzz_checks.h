// The properties the fuzz targets check on every input. Each returns "" when
// the input was handled soundly, or what went wrong; the ordinary test run
// replays the seed corpora and every input that ever found a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// The input is CALLOUT.NET's text. The parse must start records only from
// slot 0 on, no more than the "@" bytes counted, never touch the spare
// slots, and, where the text holds no quote, start one record per "@".
std::string check_call_out_input(const uint8_t* data, size_t size);

// The input describes a BBS directory and the faults of the platform: the
// whole pass must end with status 0 and a well-formed report, or status 1
// with one of the fatal stops' outputs and its line on standard error, and
// change no file.
//
// Layout: one byte, the allocation to refuse (under 40h; otherwise none);
// one byte, the read to fail (under 40h) or cut short (40h to 7Fh); then for
// CONFIG.DAT, STATUS.DAT, BBSDATA.IND, BBSDATA.NET, CALLOUT.NET, CONTACT.NET
// and DEAD.NET in turn a mode byte (low two bits: absent, present,
// read-only, present with the bytes taken raw for CONFIG.DAT), a 16-bit
// little-endian length and that many bytes; then, to the end, a command
// line as the cmdline target reads one (a wrong one leaves the defaults;
// what only the program's entry reads, -C, -o, --user and the drives, is
// dropped). A check's state is the one its ranges give its totals, and
// every line of the metrics is of the exposition's form.
std::string check_pass_input(const uint8_t* data, size_t size);

// The input is a command line, its arguments separated by NUL bytes. The
// parse must give either a problem of one line, or a command line whose
// drive mappings each name a letter and a directory; the same input must
// give the same result twice, every field of it; and where the line asks
// for the help, the help names every option of the table.
std::string check_cmdline_input(const uint8_t* data, size_t size);

// What each fuzz target does with its check's answer: a problem is a
// finding, and stops the fuzzer with the input kept.
inline int fuzz_verdict(const char* target, const std::string& problem) {
  if (problem.empty()) return 0;
  std::fprintf(stderr, "%s: %s\n", target, problem.c_str());
  std::abort();
}
