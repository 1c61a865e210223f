// libFuzzer target: the command line, its arguments separated by NUL
// bytes.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = check_cmdline_input(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "command line: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
