// libFuzzer target: the whole pass over a BBS directory and platform faults
// that the input describes.
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_verdict("pass", check_pass_input(data, size));
}
