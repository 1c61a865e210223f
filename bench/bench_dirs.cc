#include "bench_dirs.h"

namespace {

const std::string host = R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
)";

// `records` call-out records for systems 1 up, each with the usual keys.
std::string call_out_list(int records) {
  std::string d;
  for (int i = 1; i <= records; ++i) {
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + " &%2 /1 (8 )17 !3\\r\\n\"\n";
  }
  return d;
}

// `count` contacts for systems 1 up, each with data waiting.
std::string contacts(int count) {
  std::string d;
  for (int i = 1; i <= count; ++i) {
    d += "contact DATA/CONTACT.NET sysnum=" + std::to_string(i) +
         " waiting=" + std::to_string(1000 + i) + " sent=77 received=88\n";
  }
  return d;
}

// A BBSDATA.NET of `count` records for systems 1 up, each named.
std::string system_list(int count) {
  std::string d;
  for (int i = 1; i <= count; ++i) {
    d += "system DATA/BBSDATA.NET sysnum=" + std::to_string(i) + " name=\"Node " +
         std::to_string(i) + "\" phone=555-0100\n";
  }
  return d;
}

}  // namespace

std::string worked_example_bbs() {
  return host + R"(
index DATA/BBSDATA.IND 3 7 12
contact DATA/CONTACT.NET sysnum=3 waiting=12345
contact DATA/CONTACT.NET sysnum=7 waiting=800
text DATA/CALLOUT.NET "@12 &\r\n@3 !2\r\n"
fill DATA/DEAD.NET 2048
)";
}

std::string design_limits_bbs() {
  return host + system_list(32767) + call_out_list(2259) + contacts(1925) +
         "fill DATA/DEAD.NET 2048\n";
}

std::string count_limits_bbs() {
  return host + "index DATA/BBSDATA.IND\n" + call_out_list(32765) + contacts(32767) +
         "fill DATA/DEAD.NET 2048\n";
}

std::string named_count_limits_bbs() {
  return host + system_list(32767) + call_out_list(32765) + contacts(32767) +
         "fill DATA/DEAD.NET 2048\n";
}
