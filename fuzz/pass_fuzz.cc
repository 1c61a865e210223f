// libFuzzer target: the whole pass over a BBS directory and platform faults
// that the input describes.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = check_pass_input(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "pass: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
