// Replays the fuzz targets' seed corpora and every input that ever found a
// fault through the same checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "cmdline.h"
#include "fuzz_checks.h"

namespace fs = std::filesystem;

namespace {

// Each test names a target and its check; the check gets the raw bytes of each file in that
// target's directories, and an empty string back means the input passed.
template <typename Check>
void replay(const std::string& target, Check check) {
  int inputs = 0;
  for (const char* kind : {"corpus", "regressions"}) {
    fs::path dir = fs::path(FUZZ_DIR) / kind / target;
    // One directory may be absent, as for a target without regressions.
    if (!fs::exists(dir)) continue;
    for (const auto& e : fs::directory_iterator(dir)) {
      if (e.path().filename().string()[0] == '.') continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), {});
      EXPECT_EQ(check(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
          << e.path();
      ++inputs;
    }
  }
  // Without this, a target whose directories are missing, empty or hold only dot files would pass
  // with nothing checked.
  EXPECT_GT(inputs, 0);
}

TEST(FuzzReplay, CallOutParser) { replay("callout", check_call_out_input); }
TEST(FuzzReplay, WholePass) { replay("pass", check_pass_input); }
TEST(FuzzReplay, CommandLine) { replay("cmdline", check_cmdline_input); }

// The dictionary that the command line's targets fuzz with names every
// option, long and short.
TEST(FuzzReplay, TheDictionaryNamesEveryOption) {
  std::ifstream in(fs::path(FUZZ_DIR) / "options.dict");
  std::string dict((std::istreambuf_iterator<char>(in)), {});
  for (size_t i = 0; i < option_count; ++i) {
    const option_row& o = option_table[i];
    EXPECT_NE(dict.find("\"--" + std::string(o.name) + "\"\n"), std::string::npos) << o.name;
    if (o.letter != 0) {
      EXPECT_NE(dict.find("\"-" + std::string(1, o.letter) + "\"\n"), std::string::npos) << o.name;
    }
  }
}

}  // namespace
