// The options table against what tells users of the options: --help,
// printed from it, and the manual page's OPTIONS, written by hand. (The
// completion is compared with it in a real bash: completion_test.py.)
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "cmdline.h"

namespace {

// The names a row gives on a command line: "--name" and "-X".
std::set<std::string> names_of_table() {
  std::set<std::string> names;
  for (size_t i = 0; i < option_count; ++i) {
    names.insert(std::string("--") + option_table[i].name);
    if (option_table[i].letter != 0) names.insert(std::string("-") + option_table[i].letter);
  }
  return names;
}

TEST(OptionsTable, HelpGivesEveryRowWithItsArgumentAndValues) {
  const std::string help = usage_text();
  ASSERT_EQ(help.rfind("Usage: teq [OPTION]...\n", 0), 0u);
  EXPECT_NE(help.find("\n\nExit status: 0 when the report was written"), std::string::npos);
  for (size_t i = 0; i < option_count; ++i) {
    const option_row& o = option_table[i];
    SCOPED_TRACE(o.name);
    std::string left = o.letter != 0 ? std::string("\n  -") + o.letter + ", " : "\n      ";
    left +=
        std::string("--") + o.name + (o.argument != nullptr ? std::string("=") + o.argument : "");
    size_t at = help.find(left);
    ASSERT_NE(at, std::string::npos);
    char after = help[at + left.size()];
    EXPECT_TRUE(after == ' ' || after == '\n') << after;
    // Its help follows, before the next option's line.
    size_t end = help.find("\n  -", at + 1);
    std::string entry = help.substr(at, end - at);
    std::string first_word = std::string(o.help).substr(0, std::string(o.help).find(' '));
    EXPECT_NE(entry.find(" " + first_word + " "), std::string::npos) << entry;
    if (o.values != nullptr) {
      for (const option_value& v : o.values()) EXPECT_NE(entry.find(v.name), std::string::npos);
    }
  }
  // No line of it is wider than a terminal's 80 columns.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

TEST(OptionsTable, TheManualPageGivesEveryOptionAndNoOther) {
  std::ifstream file(MANUAL_PAGE);
  ASSERT_TRUE(file) << MANUAL_PAGE;
  std::stringstream text;
  text << file.rdbuf();
  std::string page = text.str();
  size_t start = page.find("\n.SH OPTIONS\n");
  ASSERT_NE(start, std::string::npos);
  size_t end = page.find("\n.SH ", start + 1);
  std::istringstream section(page.substr(start, end - start));
  // An option's entry is the tag line after .TP or .TQ: \-C, \-\-read\-only.
  std::set<std::string> names;
  bool tag = false;
  for (std::string line; std::getline(section, line);) {
    for (size_t at = 0; tag && (at = line.find("\\-", at)) != std::string::npos;) {
      std::string name = "-";
      at += 2;
      if (line.compare(at, 2, "\\-") == 0) {  // a long one, its hyphens \- too
        name = "--";
        at += 2;
        while (at < line.size()) {
          if (std::islower(uint8_t(line[at]))) {
            name += line[at++];
          } else if (line.compare(at, 2, "\\-") == 0) {
            name += '-';
            at += 2;
          } else {
            break;
          }
        }
      } else if (at < line.size() && std::isalpha(uint8_t(line[at])) &&
                 (at + 1 == line.size() || !std::isalnum(uint8_t(line[at + 1])))) {
        name += line[at++];
      }
      if (name.size() > 1 && name != "--") names.insert(name);
    }
    tag = line == ".TP" || line == ".TQ";
  }
  EXPECT_EQ(names, names_of_table());
}

}  // namespace
