// libFuzzer target: the call-out list parser, fed CALLOUT.NET's text from
// memory.
#include "fuzz_checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz_verdict("callout", check_call_out_input(data, size));
}
