// libFuzzer target: the call-out list parser, fed CALLOUT.NET's text from
// memory.
#include <cstdio>
#include <cstdlib>

#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string problem = check_call_out_input(data, size);
  if (!problem.empty()) {
    std::fprintf(stderr, "call-out parse: %s\n", problem.c_str());
    std::abort();
  }
  return 0;
}
