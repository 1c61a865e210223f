// Prints the options table for the tests that compare other files with it
// (completion_test.py): one line per row, its fields separated by tabs:
// the long name, the letter, the argument's name, "check" when a check
// takes it, the values its argument may take, separated by spaces, and
// what the command line must hold for it ("--check"). An empty field is
// one the row does not have.
#include <cstdio>
#include <string>

#include "cmdline.h"

int main() {
  for (size_t i = 0; i < option_count; ++i) {
    const option_row& o = option_table[i];
    std::string values;
    if (o.values != nullptr) {
      for (const option_value& v : o.values()) {
        if (!values.empty()) values += ' ';
        values += v.name;
      }
    }
    std::printf("%s\t%s\t%s\t%s\t%s\t%s\n", o.name,
                o.letter != 0 ? std::string(1, o.letter).c_str() : "",
                o.argument != nullptr ? o.argument : "", o.with_check ? "check" : "",
                values.c_str(), o.needs != nullptr ? o.needs : "");
  }
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
