// libFuzzer target: the command line, its arguments separated by NUL
// bytes.
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_verdict("cmdline", check_cmdline_input(data, size));
}
