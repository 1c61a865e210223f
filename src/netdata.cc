#include "netdata.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "le.h"
#include "platform/cp437.h"
#include "platform/platform.h"
#include "support.h"
#include "tables.h"
#include "text.h"

namespace {

// Every count is a signed 16-bit variable, so a table holds at most 32767
// entries; the bytes beyond those are never needed.
constexpr uint32_t most_entries = INT16_MAX;

constexpr uint32_t list_read_records = 256;  // BBSDATA.NET is read in blocks of 256 records

// The call-out list is read whole, as long as its scratch block can be had:
// the block is the length + 512 bytes, and `malloca` adds 1, so this is the
// longest length whose request does not wrap past 32 bits.
constexpr uint32_t most_call_out_bytes = UINT32_MAX - 513;

// The "@" bytes among the first `length` of `text`, counted a block at a
// time: a memchr for each "@" cost more than the parse, where records are
// a few bytes apart.
uint32_t count_at_signs(const uint8_t* text, uint32_t length) {
  return static_cast<uint32_t>(
      count_bytes(std::string_view(reinterpret_cast<const char*>(text), length), '@'));
}

// The length of a table file of `size`-byte entries, as far as its first
// 32767 entries and the partial one after them reach. A longer file is
// said so on standard error, naming `entries`.
uint32_t table_length(int16_t file, const std::string& path, uint32_t size, const char* entries) {
  int64_t length = os_file_length(file);
  if (length > 0 && static_cast<uint64_t>(length) / size > most_entries) {
    os_error_line(os_host_path(path.c_str()) + ": " +
                  decimal(static_cast<uint64_t>(length) / size) + " " + entries + "; the first " +
                  decimal(most_entries) + " are read");
  }
  return file_length_at_most(file, most_entries * size + size - 1);
}

// Both list loaders start with no system list and no call-out table.
void empty_system_list() {
  csn = nullptr;
  con = nullptr;
  num_sys_list = 0;
  num_call_sys = 0;
}

}  // namespace

void read_bbs_list_index() {
  empty_system_list();
  std::string path = data_path("BBSDATA.IND");
  int16_t file = open_data_file(path, os_read_write);
  if (file < 0) {
    read_bbs_list();
    return;
  }
  // The entries that can be counted, and the odd byte after them.
  uint32_t length = table_length(file, path, sizeof(net_index_entry), "entries");
  num_sys_list = static_cast<int16_t>(length / sizeof(net_index_entry));
  csn_index = static_cast<net_index_entry*>(malloca_or_stop(length));
  read_into(file, csn_index, length, path);
  os_close(file);
  read_call_out_list();
}

void read_bbs_list() {
  empty_system_list();
  std::string path = data_path("BBSDATA.NET");
  int16_t file = open_data_file(path, os_read_write);
  if (file < 0) return;
  constexpr uint32_t size = sizeof(net_system_list_rec);
  uint32_t length = table_length(file, path, size, "records");
  num_sys_list = static_cast<int16_t>(length / size);
  csn = static_cast<net_system_list_rec*>(malloca_or_stop(length + 512));
  // The last read takes a trailing partial record with it, and never more
  // than the length said, so a file that grew cannot overrun the block.
  for (uint32_t i = 0; i < static_cast<uint32_t>(num_sys_list); i += list_read_records) {
    uint32_t at = i * size;
    read_into(file, reinterpret_cast<uint8_t*>(csn) + at,
              std::min(list_read_records * size, length - at), path);
  }
  os_close(file);
  read_call_out_list();
}

net_system_list_rec* next_system(uint16_t ts) {
  if (csn != nullptr) {
    for (int16_t i = 0; i < num_sys_list; ++i) {
      if (le16(csn[i].sysnum) == ts) return le16(csn[i].forsys) == 0xFFFF ? nullptr : &csn[i];
    }
    return nullptr;
  }
  for (int16_t i = 0; i < num_sys_list; ++i) {
    if (le16(csn_index[i].sysnum) != ts) continue;
    // The index position alone says which record belongs to the system.
    std::string path = data_path("BBSDATA.NET");
    int16_t file = os_open(path.c_str(), os_read_only);
    if (file < 0) return nullptr;
    net_system_list_rec record{};
    os_seek(file, static_cast<uint32_t>(i) * sizeof record);
    int32_t got = os_read(file, &record, sizeof record);
    os_close(file);
    if (got != static_cast<int32_t>(sizeof record)) return nullptr;
    csne = record;
    return le16(csne.forsys) == 0xFFFF ? nullptr : &csne;
  }
  return nullptr;
}

namespace {

// The position of each system number's first entry in the list in memory,
// -1 for none. The table comes zero from the heap's fresh pages, which cost
// no pass to clear, and holds each position + 1.
struct first_positions {
  first_positions() : first(static_cast<int32_t*>(malloca_or_stop(65536 * 4))) {
    for (int16_t i = num_sys_list - 1; i >= 0; --i) {
      first[csn != nullptr ? le16(csn[i].sysnum) : le16(csn_index[i].sysnum)] = i + 1;
    }
  }
  ~first_positions() { os_free(first); }
  first_positions(const first_positions&) = delete;
  first_positions& operator=(const first_positions&) = delete;
  int32_t operator[](uint16_t number) const { return first[number] - 1; }
  int32_t* first;
};

// Reads, in one pass, the BBSDATA.NET records at the positions marked in
// `wanted` into `looked_up`, by position; `have` tells which were read
// whole. A failed open or read leaves the rest unread.
void read_wanted_records(const std::vector<bool>& wanted, std::vector<bool>& have) {
  constexpr uint32_t size = sizeof(net_system_list_rec);
  looked_up.assign(wanted.size(), net_system_list_rec{});
  have.assign(wanted.size(), false);
  // The file is read for the names alone, so a file that exists but does
  // not open (or read) is named in `unread`: the names are incomplete.
  std::string path = data_path("BBSDATA.NET");
  int16_t file = open_data_file(path, os_read_only);
  if (file < 0) return;
  for (size_t block = 0; block < wanted.size(); block += list_read_records) {
    size_t count = std::min<size_t>(list_read_records, wanted.size() - block);
    if (std::find(wanted.begin() + long(block), wanted.begin() + long(block + count), true) ==
        wanted.begin() + long(block + count)) {
      continue;
    }
    os_seek(file, static_cast<uint32_t>(block * size));
    int32_t got = os_read(file, &looked_up[block], static_cast<uint16_t>(count * size));
    if (got < 0) {
      note_unread(path, "a read failed: " + os_error_text());
      break;
    }
    for (size_t k = 0; k < count && (k + 1) * size <= static_cast<size_t>(got); ++k) {
      have[block + k] = true;
    }
    if (static_cast<size_t>(got) < count * size) break;
  }
  os_close(file);
}

}  // namespace

std::vector<const net_system_list_rec*> look_up_systems(const std::vector<uint16_t>& numbers) {
  std::vector<const net_system_list_rec*> found;
  if (num_sys_list <= 0 || numbers.empty()) {
    found.assign(numbers.size(), nullptr);
    return found;
  }
  const first_positions first;
  auto present = [](const net_system_list_rec& r) { return le16(r.forsys) != 0xFFFF; };
  if (csn != nullptr) {
    // Each answer in turn: no pass to clear them first.
    found.reserve(numbers.size());
    for (uint16_t n : numbers) {
      int32_t at = first[n];
      found.push_back(at >= 0 && present(csn[at]) ? &csn[at] : nullptr);
    }
    return found;
  }
  found.assign(numbers.size(), nullptr);
  // Index mode: the index position alone says which record belongs to the
  // system, and only the positions some number needs are kept.
  int32_t last = -1;
  for (uint16_t n : numbers) last = std::max(last, first[n]);
  if (last < 0) return found;
  std::vector<bool> wanted(size_t(last) + 1, false), have;
  for (uint16_t n : numbers) {
    if (first[n] >= 0) wanted[size_t(first[n])] = true;
  }
  read_wanted_records(wanted, have);
  for (size_t k = 0; k < numbers.size(); ++k) {
    int32_t at = first[numbers[k]];
    if (at >= 0 && have[size_t(at)] && present(looked_up[size_t(at)])) {
      found[k] = &looked_up[size_t(at)];
    }
  }
  return found;
}

void read_call_out_list() {
  std::string path = data_path("CALLOUT.NET");
  int16_t file = open_data_file(path, os_read_write);
  if (file < 0) {
    con = nullptr;
    return;
  }
  uint32_t length = file_length_at_most(file, most_call_out_bytes);

  // First pass: count the "@" bytes, wherever they stand. Both scratch
  // blocks end in 513 zero bytes, more than the parse reads past the end.
  static_assert(512 + 1 >= call_out_padding);
  uint8_t* text = static_cast<uint8_t*>(malloca_or_stop(length + 512));
  read_into(file, text, length, path);
  os_close(file);
  // The count is a signed 16-bit variable. It stops at 32767 rather than
  // wrapping, so that a list of 65536 "@" or more cannot come back as a
  // small count whose table the parse would overrun.
  uint32_t ats = count_at_signs(text, length);
  num_call_sys = static_cast<int16_t>(std::min(ats, most_entries));
  os_free(text);

  // Room for two records more than the count, as a 16-bit sum: from 32766
  // "@" on it is negative, and sign-extended to 32 bits it asks for nearly
  // 4 GB, which the heap refuses. The stop names the file and the limit.
  int16_t slots = static_cast<int16_t>(num_call_sys + 2);
  if (slots <= 0) {
    std::string why = os_host_path(path.c_str()) + ": " + decimal(ats) +
                      " call-out records; at most " + decimal(INT16_MAX - 2) + " can be loaded";
    os_error_line(why);
    fatal_stop_for(why);
  }
  con = static_cast<net_call_out_rec*>(malloca_or_stop(
      static_cast<uint32_t>(static_cast<int32_t>(slots) * int32_t{sizeof(net_call_out_rec)})));

  // Second pass: read the file again and parse it.
  file = open_host_file(path, os_read_write);
  text = static_cast<uint8_t*>(malloca_or_stop(length + 512));
  if (file >= 0) {
    read_into(file, text, length, path);
    os_close(file);
  }
  parse_call_out_list(text, length);
  os_free(text);
}

namespace {

// What each byte of CALLOUT.NET does in the parse, as a table of every
// byte: the scan looks up each byte of the file, and each key goes straight
// to its own case. A zero byte may be the padding after the text, so it
// stops the scan there and is a plain byte before it.
enum key_action : uint8_t {
  plain,
  maybe_end,
  quote_key,
  at_key,
  flag_key,
  times_key,   // "!": a flag and a number
  mac_key,     // "%"
  anyway_key,  // "/"
  min_key,     // "("
  max_key,     // ")"
};
struct key_table {
  key_action action[256] = {};
  uint16_t flag[256] = {};  // the bit of `options` that the key sets
  constexpr key_table() {
    action[0] = maybe_end;
    const char flags[] = "&-=+~!;^";  // bits 0001h to 0080h, in order
    for (int i = 0; flags[i] != '\0'; ++i) {
      action[static_cast<uint8_t>(flags[i])] = flag_key;
      flag[static_cast<uint8_t>(flags[i])] = static_cast<uint16_t>(1 << i);
    }
    action[static_cast<uint8_t>('!')] = times_key;
    action[static_cast<uint8_t>('%')] = mac_key;
    action[static_cast<uint8_t>('/')] = anyway_key;
    action[static_cast<uint8_t>('(')] = min_key;
    action[static_cast<uint8_t>(')')] = max_key;
    action[static_cast<uint8_t>('@')] = at_key;
    action[static_cast<uint8_t>('"')] = quote_key;
  }
};
constexpr key_table keys;

bool is_blank(uint8_t byte) { return byte == ' ' || (byte >= 0x09 && byte <= 0x0D); }

// The digits at `at`, in 32-bit arithmetic that wraps; `at` is left after
// them.
[[gnu::always_inline]] inline uint32_t read_digits(const uint8_t*& at) {
  uint32_t value = 0;
  for (uint32_t digit; (digit = uint32_t(*at) - '0') < 10; ++at) value = value * 10 + digit;
  return value;
}

// A number that does not start with a digit: blanks and line ends skipped,
// one sign, digits, its value left in `value`. Returns where the scan goes
// on: a sign is itself a key, so at it. The scan's place goes in and out by
// value, so that the scan keeps it in a register.
[[gnu::noinline]] const uint8_t* read_number_after_blanks(const uint8_t* at, uint32_t& value) {
  while (is_blank(*at)) ++at;
  if (*at != '-' && *at != '+') {
    value = read_digits(at);
    return at;
  }
  const uint8_t* digits = at + 1;
  value = read_digits(digits);
  if (*at == '-') value = 0u - value;
  return at;
}

// A decimal number at `at`: blanks and line ends skipped, one sign, digits,
// in 32-bit arithmetic that wraps. Callers keep its low 16 or 8 bits. `at`
// is left where the scan for the next key goes on: the blanks and the
// digits are no keys, but a sign is one, and acts as the key it is. The
// zeros after the text end a number there. Most numbers start at once.
[[gnu::always_inline]] inline uint32_t read_number(const uint8_t*& at) {
  uint32_t value = uint32_t(*at) - '0';
  if (value >= 10) {
    at = read_number_after_blanks(at, value);
    return value;
  }
  for (uint32_t digit; (digit = uint32_t(*++at) - '0') < 10;) value = value * 10 + digit;
  return value;
}

// The password's length at `at`: the bytes up to the next quote, at most
// 19. The first sixteen are looked at eight at a time: in each word XORed
// with quotes a quote is a zero byte, and the lowest byte whose top bit the
// subtraction sets is the first zero (a borrow marks only bytes above it).
uint32_t password_length(const uint8_t* at) {
  constexpr uint64_t quotes = 0x2222222222222222u, ones = 0x0101010101010101u,
                     tops = 0x8080808080808080u;
  uint32_t n = 0;
  for (; n < 16; n += 8) {
    uint64_t word = le64(at + n) ^ quotes;
    uint64_t zeros = (word - ones) & ~word & tops;
    if (zeros != 0) return n + uint32_t(std::countr_zero(zeros)) / 8;
  }
  while (n < 19 && at[n] != '"') ++n;
  return n;
}

}  // namespace

void parse_call_out_list(const uint8_t* text, uint32_t length) {
  static_assert(call_out_padding >= 19 + 1, "the password window and the number after the end");
  // Keys before the first "@" change nothing: they write to a record that
  // is dropped.
  net_call_out_rec before_first{};
  net_call_out_rec* rec = &before_first;
  net_call_out_rec* free_slot = con;
  net_call_out_rec* const slots_end = con + std::max<int16_t>(num_call_sys, 0);
  const uint8_t* const end = text + length;
  const uint8_t* at = text;
  for (;;) {
    uint8_t key = *at++;
    key_action action = keys.action[key];
    if (action == plain) continue;
    switch (action) {
      case plain: break;
      case maybe_end:
        if (at > end) return;
        break;
      case quote_key: {
        // Up to 19 bytes up to the next quote; the byte after them is passed
        // over, whatever it is. Before the first "@" the window is taken all
        // the same, so an "@" inside it starts nothing.
        uint32_t n = password_length(at);
        std::memcpy(rec->password, at, n);
        rec->password[n] = '\0';
        at += n + 1;
        // The window may end past the first zero after the text, which
        // would have ended the scan.
        if (at >= end) return;
        break;
      }
      case at_key:
        // The text read now may hold more "@" than the count taken from the
        // first reading (the file changed): the table has no slot for them.
        if (free_slot >= slots_end) return;
        rec = free_slot++;
        *rec = net_call_out_rec{};
        rec->sysnum = static_cast<uint16_t>(read_number(at));
        rec->min_hr = -1;
        rec->max_hr = -1;
        rec->started = 1;
        break;
      case flag_key: rec->options = static_cast<uint16_t>(rec->options | keys.flag[key]); break;
      case times_key:
        rec->options = static_cast<uint16_t>(rec->options | keys.flag[key]);
        rec->times_per_day = static_cast<uint8_t>(read_number(at));
        if (rec->times_per_day == 0) rec->times_per_day = 1;
        break;
      case mac_key: rec->macnum = static_cast<uint8_t>(read_number(at)); break;
      case anyway_key: rec->call_anyway = static_cast<uint8_t>(read_number(at)); break;
      case min_key: rec->min_hr = static_cast<int8_t>(read_number(at)); break;
      case max_key: rec->max_hr = static_cast<int8_t>(read_number(at)); break;
      // The table holds no other action: no test of the range before the
      // jump.
      default: __builtin_unreachable();
    }
  }
}

void empty_contact_table() {
  ncn = nullptr;
  num_ncn = 0;
}

void read_contacts() {
  if (ncn != nullptr) os_free(ncn);
  empty_contact_table();
  std::string path = data_path("CONTACT.NET");
  int16_t file = open_data_file(path, os_read_write);
  if (file < 0) return;
  constexpr uint32_t size = sizeof(net_contact_rec);
  uint32_t length = table_length(file, path, size, "records");
  num_ncn = static_cast<int16_t>(length / size);
  uint32_t count = static_cast<uint32_t>(num_ncn);
  ncn = static_cast<net_contact_rec*>(malloca_or_stop((count + 2) * size));
  os_seek(file, 0);
  read_into(file, ncn, count * size, path);
  os_close(file);
}
