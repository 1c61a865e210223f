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

// The call-out records "@1" to "@`records`", one a line and nothing more.
std::string bare_call_out_list(int records) {
  std::string d;
  for (int i = 1; i <= records; ++i)
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + "\\r\\n\"\n";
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

std::string wide_design_limits_bbs() {
  // 2259 call-out records in 65532 bytes: 2234 for systems without
  // contacts (2001 up), each with keys and a password, the passwords' lengths
  // spread so that the records fill what the last 25 leave; then the 25
  // called systems of the contacts (1901 to 1925), each "@N", three blanks
  // and the line end.
  std::string d = host + system_list(32767);
  constexpr size_t keyed = 2234, called = 25, file_bytes = 65532, called_bytes = 10;
  constexpr size_t keyed_fixed = 27;  // "@NNNN &%2 /1 (8 )17 !3 ", the quotes, CR LF
  constexpr size_t passwords = file_bytes - called * called_bytes - keyed * keyed_fixed;
  for (size_t i = 1; i <= keyed; ++i) {
    size_t length = passwords * i / keyed - passwords * (i - 1) / keyed;
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(2000 + i) + " &%2 /1 (8 )17 !3 \\\"" +
         std::string(length, 'p') + "\\\"\\r\\n\"\n";
  }
  for (int i = 1901; i <= 1925; ++i) {
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + "   \\r\\n\"\n";
  }
  return d + contacts(1925) + "fill DATA/DEAD.NET 2048\n";
}

std::string flags_design_limits_bbs() {
  std::string d = host;
  for (int i = 0; i <= 32766; ++i) {
    d += "system DATA/BBSDATA.NET sysnum=" + std::to_string(i) + " name=" + std::string(40, 'N') +
         " phone=555-0100\n";
  }
  for (int i = 20000; i <= 22233; ++i) {
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + " &!3 (8 )17 \\\"secret\\\"\\r\\n\"\n";
  }
  for (int i = 77; i <= 1925; i += 77) {
    d += "text DATA/CALLOUT.NET \"@" + std::to_string(i) + " &!3 (8 )17\\r\\n\"\n";
  }
  return d + contacts(1925) + "fill DATA/DEAD.NET 4096\n";
}

std::string repeated_count_limits_bbs() {
  std::string d = host;
  for (int i = 1; i <= 32766; ++i) {
    d += "system DATA/BBSDATA.NET sysnum=" + std::to_string(i) + " name=\"Node " +
         std::to_string(i) + "\" phone=555-0100\n";
  }
  d += "system DATA/BBSDATA.NET sysnum=40000 name=\"Far Node\" phone=555-0199\n";
  d += bare_call_out_list(32765);
  for (int i = 0; i < 32767; ++i) {
    d += "contact DATA/CONTACT.NET sysnum=" + std::string(i % 2 == 0 ? "32765" : "40000") +
         " waiting=" + std::to_string(1000 + i) + " sent=77 received=88\n";
  }
  return d + "fill DATA/DEAD.NET 2048\n";
}

std::string distinct_count_limits_bbs() {
  std::string d = host;
  for (int i = 1; i <= 32767; ++i) {
    // 40 bytes, no NUL: "System 00001 " and letters to the end.
    std::string number = std::to_string(i);
    std::string name = "System " + std::string(5 - number.size(), '0') + number + " ";
    for (size_t k = name.size(); k < 40; ++k) name += char('a' + (k + size_t(i)) % 26);
    d += "system DATA/BBSDATA.NET sysnum=" + number + " name=\"" + name + "\" phone=555-0100\n";
  }
  return d + bare_call_out_list(32765) + contacts(32767) + "fill DATA/DEAD.NET 2048\n";
}

std::string padded_count_limits_bbs() {
  std::string d = host;
  for (int i = 1; i <= 32767; ++i) {
    std::string number = std::to_string(i);
    std::string name =
        "Node " + std::string(5 - number.size(), '0') + number + " of the Lakeside Exchange";
    name.resize(40, ' ');
    d += "system DATA/BBSDATA.NET sysnum=" + number + " name=\"" + name + "\" phone=555-0100\n";
  }
  return d + bare_call_out_list(32765) + contacts(32767) + "fill DATA/DEAD.NET 2048\n";
}
