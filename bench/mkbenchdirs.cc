// mkbenchdirs DIR: lays out the benchmarks' BBS directories under DIR, as
// DIR/example, DIR/design, DIR/count, DIR/count-named, DIR/design-wide,
// DIR/design-flags, DIR/count-repeated, DIR/count-distinct and
// DIR/count-padded, for measuring the built teq itself (bench/callgrind.sh).
#include <iostream>

#include "bbsgen.h"
#include "bench_dirs.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkbenchdirs DIR\n";
    return 2;
  }
  std::string dir = argv[1];
  for (const auto& [name, description] :
       {std::pair{"example", worked_example_bbs()}, std::pair{"design", design_limits_bbs()},
        std::pair{"count", count_limits_bbs()}, std::pair{"count-named", named_count_limits_bbs()},
        std::pair{"design-wide", wide_design_limits_bbs()},
        std::pair{"design-flags", flags_design_limits_bbs()},
        std::pair{"count-repeated", repeated_count_limits_bbs()},
        std::pair{"count-distinct", distinct_count_limits_bbs()},
        std::pair{"count-padded", padded_count_limits_bbs()}}) {
    std::string error = make_bbs(dir + "/" + name, description);
    if (!error.empty()) {
      std::cerr << "mkbenchdirs: " << name << ": " << error << "\n";
      return 1;
    }
  }
  return 0;
}
