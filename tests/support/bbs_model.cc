/*
 * Draws a random BBS directory as description text and works out, in the same pass, what the
 * program should report for it. One state is drawn for each of five data files; the call-out list
 * and the contacts are then generated line by line while the expected rows, sums and uncalled
 * systems are gathered beside them. The random draws form one sequence, so adding, removing or
 * moving a draw changes the directories that a given seed yields. modelled_json later wraps the
 * gathered pieces into the full object, since the paths of unread files depend on the caller.
 */
#include "bbs_model.h"

#include <algorithm>
#include <set>
#include <utility>

#include "expected_output.h"

namespace {

// Text already as wide as the cell or wider is returned whole, here and in `right`.
std::string left(const std::string& s, size_t width) {
  return s.size() < width ? s + std::string(width - s.size(), ' ') : s;
}
std::string right(const std::string& s, size_t width) {
  return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

}  // namespace

modelled_bbs model_random_bbs(std::mt19937& random, const std::string& host) {
  // Gives 0 to n - 1, so n must not be 0. The counts passed below are written by hand and must
  // match the lengths of the tables.
  auto pick = [&](size_t n) { return size_t(random() % n); };
  const uint32_t numbers[] = {0, 1, 3, 7, 12, 32767, 32768, 65535};
  // 9999999 just fills the seven places of the bytes cell and 10000000 is one digit too long for
  // it.
  const uint64_t waits[] = {0, 1, 12345, 9999999, 10000000, 4294967295u};
  const char* flags[] = {"&", "-", "=", "+", "~", ";", "^", "%2", "/1", "(8", ")17", "!3", "!"};
  // The escapes are spelled out with their backslashes, as text for the description, and are not
  // the bytes themselves.
  const char* words[] = {"call", "night", "only", "\\r\\n", "\\t", "\\x1a", "\\x00"};
  enum state { absent, present, read_only };
  modelled_bbs m;
  std::string& d = m.description;
  d = host;
  state files[5];
  const char* names[] = {"BBSDATA.IND", "BBSDATA.NET", "CALLOUT.NET", "CONTACT.NET", "DEAD.NET"};
  // Draws 0, 1, 2 and 3 give 0, 1, 1 and 2: absent and read-only a quarter of the time each.
  for (state& f : files) f = state((pick(4) + 1) / 2 % 3);  // present half the time
  std::set<uint32_t> listed;
  if (files[0] != absent) d += "index DATA/BBSDATA.IND 1 2\n";
  if (files[1] != absent) d += "system DATA/BBSDATA.NET sysnum=3\n";
  if (files[2] != absent) {
    // The empty text makes the file exist even when no record follows.
    d += "text DATA/CALLOUT.NET \"\"\n";
    for (size_t r = pick(6); r > 0; --r) {
      uint32_t n = numbers[pick(8)];
      listed.insert(n);
      std::string text = "@";
      text += std::to_string(n) + " ";
      for (size_t k = pick(5); k > 0; --k) text += std::string(flags[pick(13)]) + " ";
      for (size_t k = pick(3); k > 0; --k) text += std::string(words[pick(7)]) + " ";
      d += "text DATA/CALLOUT.NET \"" + text + "\"\n";
    }
  }
  // The one record, system 3's, is the name of 3 in full-list mode and of
  // 1, the index's first entry, in index mode; it has an empty name.
  bool index_mode = files[0] == present;
  // In index mode a read-only BBSDATA.NET still supplies the name; in full-list mode the file must
  // be writable, or the list does not load. An empty name is "" in the JSON, and null means that
  // no name was found.
  auto name_of = [&](uint32_t n) {
    bool named = files[1] != absent && (index_mode ? n == 1 : files[1] == present && n == 3);
    return std::string(named ? "\"\"" : "null");
  };
  std::string rows;
  // The systems with data waiting that are not called, summed in the
  // order of their first contact.
  std::vector<std::pair<uint32_t, uint64_t>> uncalled;
  // The call-out list is read after either list loads.
  bool called = (files[0] == present || files[1] == present) && files[2] == present;
  if (files[3] != absent) {
    d += "text DATA/CONTACT.NET \"\"\n";
    for (size_t c = pick(8); c > 0; --c) {
      uint32_t n = numbers[pick(8)];
      uint64_t w = waits[pick(6)];
      d += "contact DATA/CONTACT.NET sysnum=" + std::to_string(n) +
           " waiting=" + std::to_string(w) + "\n";
      // Each contact gets its own row, but an uncalled system gets one entry with its sum: waits
      // of 1 and 12345 for system 7 make two rows if it is called, or one entry of 12346 if not.
      // When no call-out list was read, all contacts with data waiting count as uncalled.
      if (w != 0 && called && files[3] == present && listed.count(n)) {
        rows += screen_row(left(std::to_string(n), 5), right(std::to_string(w), 7));
        m.json_rows += std::string(m.json_rows.empty() ? "" : ", ") +
                       json_row(std::to_string(n), std::to_string(w), name_of(n));
        m.pending += w;
      } else if (w != 0 && files[3] == present) {
        auto at = std::find_if(uncalled.begin(), uncalled.end(),
                               [&](const auto& u) { return u.first == n; });
        // The result of insert is taken because adding to the vector can move its elements and
        // leave the old iterator invalid.
        if (at == uncalled.end()) at = uncalled.insert(uncalled.end(), {n, 0});
        at->second += w;
      }
    }
    d += "fill DATA/CONTACT.NET " + std::to_string(pick(34)) + " 255\n";  // a partial record
  }
  size_t dead_length = pick(5000);
  if (files[4] != absent) d += "fill DATA/DEAD.NET " + std::to_string(dead_length) + "\n";
  for (int i = 0; i < 5; ++i) {
    if (files[i] == read_only) d += std::string("readonly DATA/") + names[i] + "\n";
  }
  // "--NONE--" needs both no DEAD.NET and no rows. A DEAD.NET of length 0 or a read-only one still
  // gets its line.
  std::string end = files[4] != absent ? screen_dead(right(std::to_string(dead_length), 7))
                                       : (rows.empty() ? screen_none() : "");
  m.screen_body = rows + end;
  m.has_rows = !rows.empty();
  m.dead_bytes = files[4] != absent ? std::to_string(dead_length) : "null";
  // A read-only file that the pass tries is unread; DEAD.NET opens for
  // reading, and CALLOUT.NET is tried only after a list loads.
  bool tried[5] = {true, files[0] != present, files[0] == present || files[1] == present, true,
                   false};
  for (int i = 0; i < 5; ++i) {
    if (files[i] == read_only && tried[i]) m.unread.push_back(names[i]);
  }
  for (const auto& [n, bytes] : uncalled) {
    m.uncalled_json += std::string(m.uncalled_json.empty() ? "" : ", ") +
                       "{\"system\": " + std::to_string(n) +
                       ", \"bytes\": " + std::to_string(bytes) + ", \"name\": " + name_of(n) + "}";
  }
  return m;
}

std::string modelled_json(const modelled_bbs& bbs,
                          const std::function<std::string(const std::string& name)>& host_path) {
  std::string unread;
  for (const std::string& name : bbs.unread) {
    std::string file;
    for (char c : host_path(name)) {
      // Backslashes are the only characters escaped, so the paths from `host_path` must hold no
      // quotes or control characters.
      file += c == '\\' ? "\\\\" : std::string(1, c);  // Windows' separators, escaped
    }
    unread += std::string(unread.empty() ? "" : ", ") + "{\"file\": \"" + file +
              "\", \"reason\": \"not writable (--read-only reads it)\"}";
  }
  // The pass counts as complete exactly when no file was unread.
  return "{\"systems\": [" + bbs.json_rows + "], \"dead_bytes\": " + bbs.dead_bytes +
         ", \"pending_bytes\": " + std::to_string(bbs.pending) + ", \"uncalled\": [" +
         bbs.uncalled_json + "], \"complete\": " + (unread.empty() ? "true" : "false") +
         ", \"unread\": [" + unread + "]}\n";
}
