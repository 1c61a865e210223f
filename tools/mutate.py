#!/usr/bin/env python3
"""Mutation run: plants one one-line fault at a time in src/, builds the
tests, runs them, and tells which faults no test caught.

    tools/mutate.py [--posix | --windows] [--part K/N] [BUILD_DIR]

--posix or --windows plants only the faults of that side; --part K/N only
every Nth fault from the Kth, so that several runs can share the work.

Works on a scratch copy of the tree, so the checkout is never touched. A
fault in the Windows layer is built with MinGW-w64 and tried under wine:
the Windows build's own tests and the end-to-end tests against teq.exe.
Not a test: it takes minutes, and a survivor is a question for a person (is
the fault equivalent, or is a behaviour untested?).
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file, text, replacement, what the fault breaks)
MUTANTS = [
    ("src/support.cc", "uint32_t size = nbytes + 1u;", "uint32_t size = nbytes;", "malloca's extra byte"),
    ("src/support.cc", "  if (size == 0) return nullptr;\n", "", "malloca's wrap to nothing"),
    ("src/platform/common.cc", "return std::calloc(nbytes, 1);", "return std::malloc(nbytes);", "zero-filled blocks"),
    ("src/support.cc", "strnlen(dir, sizeof syscfg.datadir)", "strnlen(dir, 80)", "a datadir without NUL"),
    ("src/support.cc", "    if (got < chunk) return true;\n", "", "a short read ends the reads"),
    ("src/support.cc", "      note_unread(path, \"a read failed: \" + os_error_text());\n", "", "a failed read is unread"),
    ("src/netdata.cc", "int16_t file = open_data_file(path, os_read_only);\n  if (file < 0) return;\n  for", "int16_t file = os_open(path.c_str(), os_read_only);\n  if (file < 0) return;\n  for", "the system list opened for names is unread"),
    ("src/report.cc", "if (dead < 0 && os_open_failure() != os_absent) return dead_not_read;", "", "an unread DEAD.NET has no sample"),
    ("src/metrics.cc", "static_cast<uint64_t>(std::max<int64_t>(dead, 0))", "static_cast<uint64_t>(dead)", "teq_dead_bytes 0 without DEAD.NET"),
    ("src/check.cc", "return range.inside ? within : !within;", "return !within;", "an @ range alerts inside"),
    ("src/check.cc", "if (largest == nullptr || s.bytes > largest->bytes)", "if (largest == nullptr || s.bytes >= largest->bytes)", "a tie names the first system"),
    ("src/cmdline.cc", "if (cmdline.check) cmdline.read_only = true;", "", "a check only reads"),
    ("src/cmdline.cc", "if (name.rfind(\"__\", 0) == 0 || name == \"system\"", "if (name == \"system\"", "labels beginning __ are reserved"),
    ("src/support.cc", "std::min(count, piece)", "piece", "a read past the count"),
    ("src/support.cc", "cmdline.read_only ? os_read_only : mode", "mode", "--read-only opens"),
    ("src/support.cc", "os_open_failure() != os_absent", "os_open_failure() == os_absent", "the warning for a file that does not open"),
    ("src/screen.cc", "if (!screen_message.empty() && cmdline.output.empty())", "if (!screen_message.empty())", "no message into a screen file"),
    ("src/support.cc", "std::clamp<int64_t>(length, 0, most)", "std::clamp<int64_t>(length, 0, UINT32_MAX)", "the length caps"),
    ("src/netdata.cc", "constexpr uint32_t most_entries = INT16_MAX;", "constexpr uint32_t most_entries = INT16_MAX + 1;", "the 32767 caps"),
    ("src/netdata.cc", "constexpr uint32_t list_read_records = 256;", "constexpr uint32_t list_read_records = 255;", "blocks of 256 records"),
    ("src/netdata.cc", "num_sys_list = static_cast<int16_t>(length / sizeof(net_index_entry));", "num_sys_list = static_cast<int16_t>((length + 1) / sizeof(net_index_entry));", "an odd index byte"),
    ("src/netdata.cc", "malloca_or_stop(length + 512));\n  // The last read", "malloca_or_stop(length));\n  // The last read", "the list block's 512 spare bytes"),
    ("src/netdata.cc", "return le16(csn[i].forsys) == 0xFFFF ? nullptr : &csn[i];", "return le16(csn[i].forsys) != 0xFFFF ? nullptr : &csn[i];", "forsys 65535 in full-list mode"),
    ("src/netdata.cc", "    if (got != static_cast<int32_t>(sizeof record)) return nullptr;\n", "", "an index lookup without its record"),
    ("src/netdata.cc", "std::memchr(at, '@',", "std::memchr(at, '\"',", "the count of @"),
    ("src/netdata.cc", "std::min(ats, most_entries)", "ats", "the call-out count's cap"),
    ("src/netdata.cc", "static_cast<int16_t>(num_call_sys + 2);", "static_cast<int16_t>(num_call_sys + 1);", "two spare slots"),
    ("src/netdata.cc", "{'!', '%', '/', '(', ')'}", "{'!', '%', '/', '('}", "the key )"),
    ("src/netdata.cc", "(byte >= 0x09 && byte <= 0x0D)", "(byte >= 0x09 && byte <= 0x0A)", "white space before a number"),
    ("src/netdata.cc", "return negative ? 0u - value : value;", "return value;", "a negative number"),
    ("src/netdata.cc", "value = value * 10 + digit;", "value = value * 16 + digit;", "decimal digits"),
    ("src/netdata.cc", "const char flags[] = \"&-=+~!;^\";", "const char flags[] = \"&-=+~!^;\";", "the bits of ; and ^"),
    ("src/netdata.cc", "while (n < 19 && at[n] != '\"') ++n;", "while (n < 20 && at[n] != '\"') ++n;", "the password window"),
    ("src/netdata.cc", "next = at + n + 1;", "next = at + n;", "the byte after a password"),
    ("src/netdata.cc", "if (cur_sys + 1 >= num_call_sys) return;", "if (cur_sys + 1 > num_call_sys) return;", "the second-pass guard"),
    ("src/netdata.cc", "  if (!sign) next = at;\n", "", "the scan resumes after a number's digits (equivalent: digits are no keys)"),
    ("src/netdata.cc", "if (sign) next = at++;", "if (sign) at++;", "where the scan resumes after a sign (equivalent: it finds the sign again)"),
    ("src/netdata.cc", "      rec->min_hr = -1;\n", "      rec->min_hr = 0;\n", "min_hr's starting value"),
    ("src/netdata.cc", "        if (rec->times_per_day == 0) rec->times_per_day = 1;\n", "", "! never stores 0"),
    ("src/netdata.cc", "malloca_or_stop((count + 2) * size)", "malloca_or_stop(count * size)", "the contact table's spare records"),
    ("src/netdata.cc", "  if (ncn != nullptr) os_free(ncn);\n", "", "a second load releases the first"),
    ("src/netdata.cc", "case '%': rec->macnum =", "case '%': rec->call_anyway =", "the field of %"),
    ("src/report.cc", "if (con[i].started) {", "if (true) {", "unstarted slots match nothing"),
    ("src/screen.cc", "if (out.size() >= piece) {", "if (out.size() >= 0) {", "the report in pieces (equivalent: only the writes' sizes change)"),
    ("src/report.h", "if (waiting != 0 && is_called(number))", "if (is_called(number))", "nothing waiting, no row"),
    ("src/report.cc", "if (dead <= 0) return -1;", "if (dead < 0) return -1;", "DEAD.NET's handle test (equivalent: no data file ever gets handle 0)"),
    ("src/screen.cc", "put_number<-5>(end, r.system)", "put_number<5>(end, r.system)", "the system number's justification"),
    ("src/screen.cc", "put_number<7>(end, r.bytes)", "put_number<8>(end, r.bytes)", "the byte count's width"),
    ("src/screen.cc", "if (!any) out += \"--NONE--\";", "if (any) out += \"--NONE--\";", "--NONE--"),
    ("src/json.cc", "    if (k > 0) text += \", \";\n", "", "JSON's separators"),
    ("src/report.cc", "sum += r.bytes;", "sum = r.bytes;", "the rows' sum"),
    ("src/startup.cc", "if (got > 0 && !cmdline.read_only) {", "if (got >= 0 && !cmdline.read_only) {", "no write-back of nothing"),
    ("src/startup.cc", "os_write(configfile, &syscfg, static_cast<uint16_t>(got));", "os_write(configfile, &syscfg, sizeof syscfg);", "the bytes read, no more"),
    ("src/startup.cc", "os_set_break_check(0);", "os_set_break_check(1);", "Ctrl-Break off"),
    ("src/startup.cc", "os_port_out(0x43, 0x34);", "os_port_out(0x43, 0x36);", "the timer's mode"),
    ("src/screen.cc", "  print_text(\"\\r\\n\");\n", "", "the empty line after the banner"),
    ("src/cmdline.cc", "      break;\n    }\n    if (arg.empty()", "      continue;\n    }\n    if (arg.empty()", "-- ends the options"),
    ("src/cmdline.cc", "if (arg.size() < 2 || arg[0] != '-') continue;", "if (arg.size() < 1 || arg[0] != '-') continue;", "a lone - is no option (equivalent: it names no option either way)"),
    ("src/cmdline.cc", "return matches == 1 ? found : nullptr;", "return found;", "ambiguous abbreviations"),
    ("src/platform/console-posix.cc", "  signal(SIGXFSZ, SIG_IGN);\n", "", "a file-size limit"),
    ("src/platform/common.cc", "      out += \"\\r\\n\";\n", "      out += \"\\n\";\n", "the text stream's CR"),
    ("src/platform/common.cc", "renderer.render(\"\\r\\n\", 2, out);", "renderer.render(\"\\n\", 1, out);", "the text stream's CR on a terminal"),
    ("src/platform/open-posix.cc", "(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0", "(st.st_mode & S_IWUSR) == 0", "any write bit"),
    ("src/platform/console-posix.cc", "if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;", "(void)ready;", "a non-blocking output"),
    ("src/platform/common.cc", "console.terminal && !console.plain && console.escape_sent", "false", "the reset on a terminal"),
    ("src/platform/common.cc", "  if (status == 0) {\n    replace_result replaced", "  if (true) {\n    replace_result replaced", "a screen file kept after a stop"),
    ("src/platform/console-posix.cc", "if (ends[1] > 2) close(ends[1]);", "close(ends[1]);", "a pipe end filling two handles (equivalent: another pipe fills the second)"),
    ("src/platform/common.cc", "    console.closed = handle_was_closed(1);\n", "", "a closed standard output"),
    ("src/platform/cp437.cc", "case 0xCD: return '=';", "case 0xCD: return '-';", "the ASCII double line"),
    ("src/platform/cp437.cc", "        out += \"\\x1b[H\";\n", "", "the home after the erase"),
    ("src/platform/cp437.cc", "0x8080808080808080u", "0x8080808080808000u", "a high byte anywhere in a run's word"),
    ("src/platform/cp437.cc", "if (escape != nullptr) n = ", "if (escape == nullptr) n = ", "a run stops at an ESC where an erase is watched for"),
    ("src/platform/cp437.cc", "(text[end] >= 0x20 && text[end] < 0x7F)", "(text[end] >= 0x20 && text[end] <= 0x7F)", "DEL's glyph"),
    ("src/platform/common.cc", "  if (!console.terminal && !console.cr_before_lf && console.renderer.shown == shown_as::bytes &&", "  if (!console.terminal && console.renderer.shown == shown_as::bytes &&", "bytes passed on unrendered only without CRs to add"),
    ("src/text.cc", "    } else if (text[end] == '\\0') {", "    } else if (text[end] == '\\1') {", "NUL in a name's JSON string"),
    ("src/json.cc", "  at = std::copy(key, key + n - 1, at);", "  at = std::copy(key, key + n - 2, at);", "a JSON field's whole key"),
    ("src/text.h", "    if (!text.empty()) emit(text);\n", "", "every piece of a long document goes out"),
    ("src/text.h", "    if (text.size() >= piece_size) finish();", "    if (text.size() >= piece_size) text.clear();", "a full piece goes out, not away"),
    ("src/platform/one_line.cc", "hex[b & 15]", "hex[b & 7]", "an escape's low hex digit"),
    ("src/platform/one_line.cc", "hex[b >> 4]", "hex[b >> 3]", "an escape's high hex digit"),
    ("src/platform/one_line.cc", ">= 0x20 && c != 0x7F;", ">= 0x20;", "DEL as an escape or a ?"),
    ("src/cmdline.cc", "value.size() < 3", "value.size() < 2", "--drive=X= with no directory"),
    ("src/cmdline.cc", "if (k + 1 < arg.size())", "if (k + 2 < arg.size())", "a one-character attached argument"),
    ("src/cmdline.cc", "shown(arg.substr(k, 1))", "shown(arg.substr(k))", "an unknown letter of a bundle named alone"),
    ("src/netdata.cc", "< 10; ++at)", "<= 10; ++at)", "':' after '9' is no digit"),
    ("src/support.cc", "static_cast<uint32_t>(std::clamp<int64_t>(length, 0, most))", "static_cast<uint32_t>(std::min<int64_t>(length, most))", "a length that cannot be taken counts as 0"),
    ("src/support.cc", "case os_not_regular: return \"not a regular file\";", "case os_not_regular: break;", "the reason for a directory in a file's place"),
    ("src/report.cc", "called_systems[con[i].sysnum >> 6] |=", "called_systems[con[i].sysnum >> 7] |=", "the word of a system in the called set"),
    ("src/screen.cc", "      print_text(out);\n      out.clear();\n", "      out.clear();\n", "every piece of a long report goes out"),
    ("src/report.h", "(called_systems[number >> 6] >> (number & 63)) & 1", "(called_systems[number >> 6] >> (number & 31)) & 1", "the bit of a system in its word"),
    ("src/platform/platform.h", "os_heap_limit = 64u * 1024u * 1024u;", "os_heap_limit = 16u * 1024u * 1024u;", "the heap's 64 MiB"),
    ("src/platform/open-posix.cc", "    if (n < 0) return failed_call() ? 0 : -1;\n", "    if (n < 0) break;\n", "a failing read returns -1"),
    ("src/platform/open-posix.cc", "if (fstat(handle, &st) != 0) return -1;", "if (fstat(handle, &st) != 0) return 0;", "a failing length query"),
    ("src/platform/cp437.cc", "0x2561, 0x2562, 0x2556,", "0x2561, 0x2562, 0x2555,", "one entry of the code page 437 table"),
    # What a run writes besides its screen, and what it tells monitoring.
    ("src/startup.cc", "    os_seek(configfile, 0);\n", "", "the write-back from the start of the file"),
    ("src/cmdline.cc", "cmdline.output = value == \"-\" ? \"\" : value;", "cmdline.output = value;", "-o - is standard output"),
    ("src/cmdline.cc", "  if (value.empty())\n", "  if (false)\n", "an empty -o is a wrong command line"),
    ("src/platform/common.cc", "    if (!console.reader_gone) {", "    if (true) {", "no line for a reader that left"),
    ("src/platform/common.cc", "  if (status != 0) sys_drop_replacement(console.temp);\n", "", "the temporary removed after a stop (equivalent on POSIX, whose temporary exists only while a good run is put in place; Windows makes it at the start)"),
    ("src/platform/common.cc", "  if (console.direct) return status;\n", "", "a device or FIFO is never renamed over"),
    ("src/platform/common.cc", "base[3] >= '1'", "base[3] >= '0'", "COM0 is no device"),
    ("src/platform/common.cc", "(path[2] == '.' || path[2] == '?')", "path[2] == '.'", "\\\\?\\ device paths"),
    ("src/platform/common.cc", "      if (!console.terminal) return shown_as::bytes;\n", "", "files and pipes get the bytes themselves"),
    ("src/platform/common.cc", "case os_encoding_locale:\n      return sys_locale_is_utf8(console.terminal) ? shown_as::utf8 : shown_as::ascii;", "case os_encoding_locale:\n      return shown_as::utf8;", "the locale's ASCII stand-ins"),
    ("src/platform/console-posix.cc", "action.sa_flags = static_cast<int>(SA_RESETHAND);", "action.sa_flags = 0;", "the signal's own end after the handler"),
    ("src/platform/console-posix.cc", "result.reader_gone = errno == EPIPE;", "result.reader_gone = false;", "a reader that left"),
    ("src/netdata.cc", "static_cast<uint64_t>(length) / size > most_entries", "static_cast<uint64_t>(length) / size >= most_entries", "no line at exactly 32767 records"),
    ("src/netdata.cc", "  if (slots <= 0) {", "  if (slots < 0) {", "the call-out limit (equivalent: the sum never wraps to 0)"),
    ("src/json.cc", "(data.unread.empty() ? \"true\" : \"false\")", "\"true\"", "complete is false when a file did not open"),
    ("src/text.h", "for (Unsigned ten = 10; value >= ten;", "for (Unsigned ten = 10; value > ten;", "the digits of a power of ten"),
    ("src/screen.cc", "  if (n >= room) {", "  if (n > room) {", "a number as wide as its cell (equivalent: the padding is then empty)"),
    ("src/screen.cc", "std::memset(to, ' ', room);", "std::memset(to, ' ', room - 1);", "the padding's blanks"),
    ("src/text.cc", "lead >= 0xC2 ? 2 : 0", "lead >= 0xC0 ? 2 : 0", "an overlong two-byte sequence"),
    ("src/text.cc", "  if (lead == 0xED) high = 0x9F;\n", "", "a surrogate"),
    ("src/text.cc", "  if (lead == 0xF4) high = 0x8F;\n", "", "past U+10FFFF"),
    ("src/text.cc", "if ((byte(k) & 0xC0) != 0x80) return 0;", "if ((byte(k) & 0x80) != 0x80) return 0;", "a continuation byte"),
    ("src/text.cc", "if (c == '\"' || c == '\\\\') {", "if (c == '\"') {", "a backslash in a JSON string"),
    ("src/cmdline.cc", "  if (value.empty()) return \"the argument of '--directory'", "  if (false) return \"the argument of '--directory'", "an empty -C is a wrong command line"),
    ("src/cmdline.cc", "name == \"le\" ||", "", "le is a reserved label"),
    ("src/cmdline.cc", "cmdline.format != report_format::prometheus", "false", "--label only with the metrics"),
    ("src/cmdline.cc", "result_out_of_range && !whole_nonzero", "result_out_of_range && false", "a number too small for a double is 0"),
    ("src/cmdline.cc", "!os_directory_holds(word.c_str(), \"CONFIG.DAT\")", "false", "only a BBS directory is told of"),
    ("src/check.cc", "system_status >= status", "system_status > status", "an even state names the system too"),
    ("src/check.cc", "double(largest->bytes));", "double(pending));", "the system thresholds judge the largest system"),
    ("src/metrics.cc", "  if (dead != dead_not_read) {", "  if (dead >= 0) {", "teq_dead_bytes 0 without DEAD.NET"),
    ("src/list.cc", "  if (dead >= 0) put_line(out, \"DEAD\"", "  if (dead > 0) put_line(out, \"DEAD\"", "DEAD 0 for an empty DEAD.NET"),
    # Paths, walked from held descriptors, and the rights of a root run.
    ("src/platform/open-posix.cc", "    if (!S_ISREG(st.st_mode)) {\n      close_walk(r);\n      return refuse(os_not_regular);\n    }\n", "", "only regular files open (equivalent: the check on the opened handle refuses them too)"),
    ("src/platform/walk-posix.cc", "if (x >= 'a' && x <= 'z') x =", "if (x >= 'a' && x < 'z') x =", "case folding"),
    ("src/platform/walk-posix.cc", "return a[i] == '\\0' && i == b.size();", "return i == b.size();", "an entry whose name only begins with the one sought"),
    ("src/platform/walk-posix.cc", "return a[i] == '\\0' && i == b.size();", "return a[i] == '\\0';", "an entry whose name is the start of the one sought"),
    ("src/platform/open-posix.cc", "return refuse(error == EROFS ? os_read_only_storage : os_not_writable, error);", "return refuse(os_not_writable, error);", "a file on a read-only file system"),
    ("src/platform/open-posix.cc", "(error == EACCES || error == EPERM || error == EROFS) && mode == os_read_write", "(error == EACCES || error == EROFS) && mode == os_read_write", "a file the system refuses to write (immutable)"),
    ("src/platform/walk-posix.cc", "if ((dir.st_mode & (S_IWGRP | S_IWOTH)) != 0 && owner != geteuid()", "if ((dir.st_mode & S_IWOTH) != 0 && owner != geteuid()", "a link in a directory its group may write"),
    ("src/platform/walk-posix.cc", "owner != geteuid() && owner != dir.st_uid) {", "owner != geteuid()) {", "a link of the directory's owner"),
    ("src/platform/walk-posix.cc", "owner != geteuid() && owner != dir.st_uid) {", "owner != dir.st_uid) {", "a link of this user's"),
    ("src/platform/walk-posix.cc", "      if (link[0] == '/') {", "      if (false) {", "an absolute link read from /"),
    ("src/platform/walk-posix.cc", "      if (++links > 40) return fail(ELOOP);", "      ++links;", "a loop of links ends"),
    ("src/platform/walk-posix.cc", "  int fd = openat(dir, \".\", O_RDONLY | O_DIRECTORY | O_CLOEXEC);", "  int fd = open(\".\", O_RDONLY | O_DIRECTORY | O_CLOEXEC);", "names matched in their own directory"),
    ("src/platform/rights-posix.cc", "  if (setresuid(0, 0, 0) == 0 || setreuid(static_cast<uid_t>(-1), 0) == 0) return false;", "  if (false) return false;", "root cannot be taken back (equivalent: a kernel that keeps no saved root id)"),
    ("src/platform/rights-posix.cc", "  if (groups != wanted) return false;", "  if (false) return false;", "the groups checked after the drop (equivalent: setgroups never half applies)"),
    ("src/platform/rights-posix.cc", "setresgid(ids.gid, ids.gid, ids.gid) == 0 && setresuid(user, user, user) == 0;", "setresgid(ids.gid, ids.gid, ids.gid) == 0 && seteuid(user) == 0;", "every user id given up"),
    ("src/platform/rights-posix.cc", "    return setgroups(ids.groups.size(), ids.groups.data()) == 0 &&\n", "    return ", "root's groups given up"),
    ("src/platform/open-posix.cc", "  if (stat(\".\", &st) == 0 && st.st_uid != 0) {", "  if (false) {", "the current directory's owner reads"),
    ("src/platform/open-posix.cc", "      reader = r.rights != 0 ? r.rights : owner;", "      reader = owner;", "a link to the BBS directory chooses the reader"),
    ("src/platform/open-posix.cc", "  for (int fd : open_handles) close(fd);\n", "", "no data handle passes to the reader (equivalent: the loaders close each file before the next opens, so none is open when the reader gives root up)"),
    ("src/platform/open-posix.cc", "  if (!become_for_good(user, group)) _exit(1);\n", "", "the child gives up root"),
    ("src/platform/writer-posix.cc", "    if (!become_for_good(screen.writer, screen.writer_group)) _exit(1);\n", "", "the writer gives up root"),
    ("src/platform/monitor-posix.cc", "      if (report.size() + size_t(n) > report_limit) {", "      if (false) {", "the pipe's limit"),
    ("src/platform/console-posix.cc", "  if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return false;", "", "root's run not dumpable (equivalent: the core limit of 0 keeps the core away)"),
    ("src/platform/console-posix.cc", "  if (setrlimit(RLIMIT_CORE, &none) == 0) return true;", "  return true;", "root's core limit 0"),
    ("src/platform/monitor-posix.cc", "  if (seconds == 0) return;", "  return;", "the deadline kept"),
    ("src/platform/monitor-posix.cc", "  if (pass_child > 0) kill(pass_child, SIGKILL);", "  (void)pass_child;", "the deadline or a signal kills the reader (equivalent: each child asks to end with its parent)"),
    ("src/platform/writer-posix.cc", "  if (holds_root() && screen.writer != 0) return replace_as_writer();", "  if (false) return replace_as_writer();", "a user's screen file written by a process of the user's"),
    ("src/platform/monitor-posix.cc", "  if (WIFSIGNALED(status)) {\n    stop_run(\"the reading process", "  if (false) {\n    stop_run(\"the reading process", "the child's signal told"),
    ("src/platform/common.cc", "  console.blocks = block_buffer{};\n", "", "the parent writes nothing the child wrote"),
    ("src/platform/monitor-posix.cc", "      report.append(bytes, size_t(n));\n", "", "the child's bytes reach the screen file"),
    ("src/platform/open-posix.cc", "      fd = open(again.c_str(), flags);", "      fd = open(real.c_str(), flags);", "a data file opened again by its name"),
    ("src/platform/open-posix.cc", "      if (error == ENOENT && access(\"/proc/self/fd\", F_OK) != 0) {", "      if (false) {", "no /proc said"),
    ("src/platform/open-posix.cc", "    return st.st_size != f.size ||", "    return", "a changed length skips the write-back"),
    ("src/platform/open-posix.cc", "           st.st_mtim.tv_nsec != f.modified.tv_nsec;", "           false;", "a changed time in nanoseconds skips the write-back"),
    ("src/startup.cc", "    if (os_file_changed(configfile)) {", "    if (false) {", "the host's save kept"),
    # The screen file.
    ("src/platform/writer-posix.cc", "screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, \".\", W_OK | X_OK) ||", "screen.in_place = mount_root || !may(r.dir, \".\", W_OK | X_OK) ||", "a file with hard links written over"),
    ("src/platform/writer-posix.cc", "screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, \".\", W_OK | X_OK) ||", "screen.in_place = mount_root || r.st.st_nlink > 1 ||", "a file in a directory the writer may not write, written over"),
    ("src/platform/writer-posix.cc", "screen.in_place = mount_root || r.st.st_nlink > 1 || !may(r.dir, \".\", W_OK | X_OK) ||", "screen.in_place = r.st.st_nlink > 1 || !may(r.dir, \".\", W_OK | X_OK) ||", "a mount point written over"),
    ("src/platform/writer-posix.cc", "    if (!may(r.dir, r.name.c_str(), W_OK)) error = errno;", "    (void)may;", "a file the user may not write"),
    ("src/platform/writer-posix.cc", "!write_all(fd, report, written) || ftruncate(fd, off_t(report.size())) != 0 ||", "!write_all(fd, report, written) ||", "a file written over is cut to its length"),
    ("src/platform/writer-posix.cc", "open(held(r.fd).c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);", "open(held(r.fd).c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);", "a FIFO without a reader fails, not waits"),
    ("src/platform/writer-posix.cc", "  if (name == \"/dev/stdout\") return 1;", "  if (name == \"/dev/stdoutx\") return 1;", "-o /dev/stdout writes to the inherited handle"),
    ("src/platform/console-posix.cc", "action.sa_flags = static_cast<int>(SA_RESETHAND);", "action.sa_flags = 0;", "the signal's own end after the handler"),
    ("src/platform/rights-posix.h", "{SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,", "{SIGHUP,  SIGINT,  SIGHUP, SIGTERM,", "SIGQUIT removes the temporary"),
    ("src/platform/writer-posix.cc", "  if (fchmod(to, old.st.st_mode & 0777) != 0) return false;", "  if (fchmod(to, old.st.st_mode & 07777) != 0) return false;", "set-id and sticky bits dropped"),
    ("src/platform/writer-posix.cc", "  if (fchmod(to, old.st.st_mode & 0777) != 0) return false;", "  if (fchmod(to, old.st.st_mode & 0777) != 0) {}", "a failed fchmod fails the run"),
    ("src/platform/writer-posix.cc", "  if (fchown(to, geteuid() == 0 ? old.st.st_uid : static_cast<uid_t>(-1), old.st.st_gid) != 0) {", "  if (false) {", "the old owner and group kept"),
    ("src/platform/writer-posix.cc", " ||\n                        !may_give_identity(r.st);", ";", "written over where a new file could not keep the owner or group"),
    ("src/platform/writer-posix.cc", "if (n < 0 || fsetxattr(to, attr, value.data(), size_t(n), 0) != 0) return false;", "if (n < 0) return false;\n    (void)fsetxattr(to, attr, value.data(), size_t(n), 0);", "a failed attribute copy fails the run"),
    ("src/platform/writer-posix.cc", "std::strncmp(attr, \"user.\", 5) != 0", "true", "user attributes kept"),
    ("src/platform/writer-posix.cc", "    done = fchmod(fd, 0666 & ~mask) == 0;", "    done = fchmod(fd, 0600) == 0;", "a new file's mode from the umask"),
    ("src/platform/writer-posix.cc", "  done = done && fsync(fd) == 0;", "  done = done && true;", "the file on disk before the rename (equivalent: only a crash shows it)"),
    ("src/platform/writer-posix.cc", "    if (ok) pending_temp[0] = '\\0';", "    (void)ok;", "the renamed temporary forgotten (equivalent: a signal after the rename finds no file of that name)"),
    ("src/platform/writer-posix.cc", "    acting_as as_writer(writer, writer_group);\n", "", "the screen file looked at with the writer's rights"),
    ("src/platform/open-posix.cc", "  if (r.error != 0) return failed_call(r.error, r.refusal);", "  if (r.error != 0) return false;", "the system's reason for -C"),
    # Who controls a name, and what a root run does with it.
    ("src/platform/control-posix.cc", "    if (e.tag == acl_user || e.tag == acl_group || e.tag == acl_group_obj) perm &= mask;\n", "", "the ACL's mask"),
    ("src/platform/control-posix.cc", "return (perm & write_and_search) == write_and_search;", "return (perm & 02) != 0;", "a write bit counts only with the search bit"),
    ("src/platform/control-posix.cc", "  if ((dir.mode & S_ISVTX) != 0 && entry.exists) {", "  if (false) {", "a sticky directory's entry is its owner's"),
    ("src/platform/control-posix.cc", "      if (gid == 0) continue;\n", "", "root's group counts as root"),
    ("src/platform/control-posix.cc", "      if (in_group.size() > 1) {", "      if (in_group.size() > 2) {", "a group of two users is a group"),
    ("src/platform/control-posix.cc", "    if (w.others) {", "    if (false) {", "a directory others may write is everyone's"),
    ("src/platform/control-posix.cc", "    if (e.tag == acl_user) w.users.push_back(e.id);", "    (void)0;", "an ACL's named user"),
    ("src/platform/control-posix.cc", "  if (owner == 0) return name;", "  return name;", "a link is its owner's too"),
    ("src/platform/control-posix.cc", "  while (passwd* pw = getpwent()) {", "  while (passwd* pw = nullptr) {", "a group's members by primary group"),
    ("src/platform/walk-posix.cc", "take(link_control(st.st_uid, who_controls(facts, {true, st.st_uid})), st.st_gid);", "take(who_controls(facts, {true, st.st_uid}), st.st_gid);", "a link is controlled by its owner and its name"),
    ("src/platform/walk-posix.cc", "if (st.st_nlink > 1 && !roots_directory(facts)) {", "if (false) {", "a symbolic link with other hard links"),
    ("src/platform/walk-posix.cc", "    if (rules.judged && !S_ISDIR(st.st_mode)) {", "    if (false) {", "the last name's controller reads it"),
    ("src/platform/walk-posix.cc", "      if (rights == 0 || rights == c.user) {", "      if (true) {", "a second user's name refused"),
    ("src/platform/walk-posix.cc", "        fstat(r.dir, &r.dir_st);\n", "", "a top-level entry judged by / (untested: needs a file of the test's at /)"),
    ("src/platform/open-posix.cc", "    if (holds_root() && r.rights != 0) {\n      // One user", "    if (false) {\n      // One user", "one user's path hands the run over"),
    ("src/platform/open-posix.cc", "if (rules.judged && r.rights != 0 && r.st.st_uid != 0 && r.st.st_uid != r.rights) {", "if (false) {", "another user's file in the reader's directory"),
    ("src/platform/open-posix.cc", "      if (r.stops_run) return refuse(os_refused_run, r.error, r.refusal);\n", "", "a group's name stops the run"),
    ("src/platform/writer-posix.cc", "  if (writer == 0 && !r.roots_dir && S_ISREG(r.st.st_mode) && r.st.st_nlink > 1) {", "  if (false) {", "root writes no hard link where others may write"),
    ("src/platform/writer-posix.cc", "      if (writer == 0) writer = r.dir_st.st_uid;\n", "", "a new name in a user's sticky directory is the user's"),
    ("src/platform/writer-posix.cc", "      screen.exclusive = true;\n", "", "a new name where others may write made exclusively"),
    ("src/platform/writer-posix.cc", "    } else if (note.kind == 'X') {", "    } else if (false) {", "the exclusive name told to the parent"),
    ("src/platform/writer-posix.cc", ".reader = relative ? directory_rights : 0,", ".reader = 0,", "a relative -o goes on with -C's rights"),
    ("src/platform/open-posix.cc", "  if (!last_note.empty()) return \"\";\n", "", "a refused path names no reader"),
    ("src/platform/open-posix.cc", "  return started_by_root() && user != 0 ? user_name(user) : \"\";", "  return \"\";", "the reader named in a line"),
    ("src/platform/monitor-posix.cc", "  remove_pending();\n}\n\n}  // namespace\n\nvoid on_ending_signal", "}\n\n}  // namespace\n\nvoid on_ending_signal", "a signal or the deadline removes the temporary"),
    ("src/support.cc", "  std::string why = failure_text(path) + read_as_note();", "  std::string why = failure_text(path);", "a NOT FOUND line names the reader"),
    # What the console is and what it is told, and the formats' edges.
    ("src/platform/console-posix.cc", "return isatty(STDOUT_FILENO) != 0;", "return isatty(STDERR_FILENO) != 0;", "a terminal told by standard output"),
    ("src/platform/common.h", "size_t whole = count - count % sizeof buffer;", "size_t whole = count;", "whole blocks of 512 bytes"),
    ("src/platform/open-posix.cc", "      if (r.error == EACCES) return refuse(os_permission_denied, r.error);\n", "", "a directory that may not be searched"),
    ("src/platform/open-posix.cc", "      if (error == EACCES || error == EPERM) return refuse(os_permission_denied, error);", "      if (error == EACCES || error == EPERM) return refuse(os_not_writable, error);", "an unreadable file under --read-only"),
    ("src/platform/one_line.cc", "(c >= 'a' && c <= 'z')", "(c >= 'a' && c < 'z')", "the drive letter z"),
    ("src/report.cc", "while (n > 0 && name[n - 1] == ' ') --n;", "while (n > 1 && name[n - 1] == ' ') --n;", "a name of blanks is empty"),
    ("src/list.cc", "std::max(bytes_heading.size(), total.size())", "bytes_heading.size()", "the list's bytes column as wide as the total"),
    ("src/list.cc", "  bytes_width = std::max(bytes_width, dead_text.size());\n", "", "the list's bytes column as wide as DEAD.NET's length"),
    ("src/json.cc", "\"{\\\"file\\\": \" + json_string(data.unread[i].file) +", "\"{\\\"file\\\": \\\"\" + data.unread[i].file + \"\\\"\" +", "unread paths escaped"),
    ("src/text.cc", "if (n == 0 || lead > 0xF4) return 0;", "if (n == 0) return 0;", "F5h to FFh lead no sequence"),
    ("src/metrics.cc", "name[end] != '\\\\' && name[end] != '\"'", "name[end] != '\"'", "a quote in a label"),
    ("src/metrics.cc", "name[end] != '\\\\' && name[end] != '\"'", "name[end] != '\\\\'", "a backslash in a label"),
    # The Windows layer: built with MinGW-w64 and tried under wine.
    ("src/platform/platform-win32.cc", "  if (is_device_name(real)) return refuse(os_not_regular);\n", "", "a device name refused before it opens"),
    ("src/platform/platform-win32.cc", "  if (is_device_name(name)) {\n    target.kind = output_kind::direct;", "  if (false) {\n    target.kind = output_kind::direct;", "-o NUL written directly, not replaced (equivalent: the opened handle's type tells a device too)"),
    ("src/platform/platform-win32.cc", "bool flushed = direct || FlushFileBuffers(output);", "bool flushed = FlushFileBuffers(output);", "a device is not flushed"),
    ("src/platform/platform-win32.cc", "} else if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {", "} else if (false) {", "a read-only screen file refused"),
    ("src/platform/platform-win32.cc", "error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED", "error == ERROR_NO_DATA", "a pipe whose reader left"),
    ("src/platform/platform-win32.cc", "    old_file.existed = true;\n", "", "an existing screen file replaced by ReplaceFileA"),
    ("src/platform/platform-win32.cc", "if (ReplaceFileA(target.c_str(), temp.c_str(), nullptr, 0, nullptr, nullptr)) {", "if (MoveFileExA(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {", "ReplaceFileA keeps the ACL (wine keeps none: equivalent there)"),
    ("src/platform/platform-win32.cc", "      keep_attributes(target);\n", "", "the old file's attributes kept"),
    ("src/platform/platform-win32.cc", "    target.path.assign(final_path, n);\n", "", "-o onto a link writes the file it leads to"),
    ("src/platform/platform-win32.cc", "old_file.in_place = info.nNumberOfLinks > 1;", "old_file.in_place = false;", "a hard-linked screen file written over in place"),
    ("src/platform/platform-win32.cc", "written = written && SetEndOfFile(h) && FlushFileBuffers(h);", "written = written && FlushFileBuffers(h);", "a file written over is cut to the report"),
    ("src/platform/platform-win32.cc", "    if (done > 0) damaged = true;\n", "", "a write over stopped part-way says the file is damaged"),
    ("src/platform/platform-win32.cc", "GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW", "GENERIC_WRITE, 0, nullptr, CREATE_NEW", "Ctrl-C removes the open temporary"),
    ("src/platform/platform-win32.cc", "if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) ExitProcess(STATUS_CONTROL_C_EXIT);", "", "Ctrl-C's status"),
    ("src/platform/platform-win32.cc", "BOOL WINAPI remove_pending_temp(DWORD event) {\n  EnterCriticalSection(&temp_lock);", "BOOL WINAPI remove_pending_temp(DWORD event) {", "the control handler takes the temporary's lock (a race no test forces)"),
    ("src/platform/platform-win32.cc", "if (rand_s(&high) != 0 || rand_s(&low) != 0) return false;", "high = GetTickCount();", "temporary names from the system's random source (no test can guess them either way)"),
    ("src/platform/common.cc", "name.find_first_of(\".:\")", "name.find('.')", "a device's name ends at a colon"),
    ("src/platform/common.cc", "is_drive_letter(path[0]) && path[1] == ':' ? 2 : 0;", "false ? 2 : 0;", "a drive letter's colon before a device name"),
    ("src/platform/platform-win32.cc", "return !setup.plain || setup.native_line_ends;", "return !setup.plain;", "the list's CR LF"),
    ("src/platform/platform-win32.cc", "return refuse(error == ERROR_WRITE_PROTECT ? os_read_only_storage : os_not_writable);", "return refuse(os_read_only_storage);", "access denied is not writable"),
    ("src/platform/platform-win32.cc", "  if (seconds == 0) return;\n  ready_temp_lock();", "  if (seconds != 0) return;\n  ready_temp_lock();", "-t bounds the run"),
    ("src/platform/platform-win32.cc", "  remove_pending_temp_locked();\n  HANDLE telling", "  HANDLE telling", "the deadline removes the temporary"),
    ("src/platform/platform-win32.cc", "TerminateProcess(GetCurrentProcess(), UINT(self_stop_status));", "TerminateProcess(GetCurrentProcess(), 1);", "a check's deadline ends UNKNOWN"),
    ("src/platform/platform-win32.cc", "if (telling != nullptr) WaitForSingleObject(telling, 2000);", "if (telling != nullptr) WaitForSingleObject(telling, INFINITE);", "the deadline's lines never hold the end"),
    ("src/platform/platform-win32.cc", "  screen_placed = result.ok;\n", "", "a deadline after the replace leaves the run its status (a race no test forces)"),
    ("src/platform/platform-win32.cc", "    case ERROR_ACCESS_DENIED: return os_permission_denied;\n", "", "access denied reads as permission denied"),
    ("src/platform/platform-win32.cc", "error != ERROR_ACCESS_DENIED &&\n        error != ERROR_SHARING_VIOLATION", "error != ERROR_ACCESS_DENIED", "a sharing violation falls back to writing over"),
    ("src/platform/platform-win32.cc", "FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION", "FILE_ATTRIBUTE_NORMAL", "opens for identification alone"),
    ("src/platform/platform-win32.cc", "return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,", "return CreateFileA(path.c_str(), access, FILE_SHARE_READ, nullptr,", "a data file the BBS holds open for writing"),
    ("src/platform/platform-win32.cc", "_stricmp(name, user) == 0", "std::strcmp(name, user) == 0", "--user without regard to case"),
    ("src/platform/platform-win32.cc", "(text[n - 1] == '\\n' || text[n - 1] == '\\r' || text[n - 1] == ' ' || text[n - 1] == '.')", "(text[n - 1] == '\\n' || text[n - 1] == '\\r')", "a system reason without its full stop"),
]


def main():
    args = sys.argv[1:]
    side = None
    part, parts = 1, 1
    while args and args[0].startswith("--"):
        option = args.pop(0)
        if option in ("--posix", "--windows"):
            side = option[2:]
        elif option == "--part" and args:
            part, parts = (int(n) for n in args.pop(0).split("/"))
        else:
            sys.exit(f"usage: tools/mutate.py [--posix | --windows] [--part K/N] [BUILD_DIR]")
    mutants = [m for m in MUTANTS if side is None or ("win32" in m[0]) == (side == "windows")]
    mutants = mutants[part - 1::parts]
    if os.environ.get("TEQ_MUTATE_ONLY"):
        wanted = set(open(os.environ["TEQ_MUTATE_ONLY"]).read().splitlines())
        mutants = [m for m in mutants if f"{m[0]}: {m[3]}" in wanted]
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="teq-mutate-")
    os.chmod(work, 0o755)  # the tests run teq as another user too
    tree = os.path.join(work, "tree")
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build*", ".git"))
    build = args[0] if args else os.path.join(work, "build")
    # The machine is shared: eight jobs at most, between all the parts.
    jobs = os.environ.get("TEQ_MUTATE_JOBS") or str(max(2, min(8, os.cpu_count() or 2) // parts))
    posix = side != "windows"  # a Windows run needs no POSIX build
    if posix:
        subprocess.run(["cmake", "-S", tree, "-B", build], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build, "-j", jobs], check=True, stdout=subprocess.DEVNULL)

    def names_of_failures(run):
        if run.returncode == 0:
            return []
        # ctest's summary lists the tests that skipped themselves too.
        names = [line.split(" - ")[1].split(" (")[0] for line in run.stdout.splitlines()
                 if " - " in line and line.strip()[0].isdigit() and "(Skipped)" not in line]
        names += [line.split("] ")[1].split(" (")[0] for line in run.stdout.splitlines()
                  if line.startswith("[  FAILED  ] ") and "(" in line]
        return names or ["(failed)"]

    def failing_tests():
        run = subprocess.run(["ctest", "--test-dir", build, "-j", jobs, "--timeout", "120"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return names_of_failures(run)

    # The Windows build, when this machine can make and run one.
    windows = (side != "posix" and shutil.which("x86_64-w64-mingw32-g++-posix")
               and shutil.which("wine"))
    build_win = os.path.join(work, "build-win")
    wine_env = dict(os.environ, WINEDEBUG="-all", WINEPREFIX=os.path.join(work, "wine"))
    if windows:
        subprocess.run(["cmake", "-S", tree, "-B", build_win,
                        "-DCMAKE_TOOLCHAIN_FILE=" + os.path.join(tree, "cmake/mingw-w64.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", build_win, "-j", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        # A server kept for the whole run, as CI keeps one: Debian's ends
        # with its last program, and a program started as it ends fails.
        os.makedirs(wine_env["WINEPREFIX"])
        subprocess.run(["wineserver", "-p"], env=wine_env, check=True)
        subprocess.run(["wine", os.path.join(build_win, "src", "teq.exe"), "--version"],
                       env=wine_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def failing_windows_tests():
        # The Windows build's ctest holds the end-to-end tests against teq.exe too.
        # A test that fails is run once more: on a loaded machine a program
        # under wine now and then ends at once, status 1 and not a byte out,
        # and a fault fails its test both times.
        run = subprocess.run(["ctest", "--test-dir", build_win, "-j", jobs, "--timeout", "300",
                              "--repeat", "until-pass:2"],
                             env=wine_env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             text=True)
        return names_of_failures(run)

    baseline = (failing_tests() if posix else []) + (failing_windows_tests() if windows else [])
    if baseline:
        if windows:
            subprocess.run(["wineserver", "-k"], env=wine_env)
        sys.exit(f"the suite fails without a fault: {', '.join(baseline)}")
    killed, survived, unbuilt = [], [], []
    for path, text, replacement, what in mutants:
        on_windows = "win32" in path
        if on_windows and not windows:
            print(f"-- {path}: {what}: no MinGW-w64 and wine here")
            unbuilt.append(what)
            continue
        file = os.path.join(tree, path)
        original = open(file).read()
        if original.count(text) != 1:
            print(f"?? {path}: {what}: the text is not there exactly once")
            unbuilt.append(what)
            continue
        open(file, "w").write(original.replace(text, replacement))
        try:
            built = subprocess.run(["cmake", "--build", build_win if on_windows else build,
                                    "-j", jobs],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            if not built:
                unbuilt.append(what)
                print(f"-- {path}: {what}: does not build")
                continue
            failed = failing_windows_tests() if on_windows else failing_tests()
            if not failed:
                survived.append(f"{path}: {what}")
                print(f"SURVIVED {path}: {what}", flush=True)
            else:
                killed.append(what)
                print(f"killed   {path}: {what}, by {', '.join(failed[:3])}", flush=True)
        finally:
            open(file, "w").write(original)
            if on_windows:  # the next fault starts from the right build
                subprocess.run(["cmake", "--build", build_win, "-j", jobs],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    total = len(killed) + len(survived)
    print(f"\n{len(killed)} of {total} faults killed; {len(unbuilt)} not run")
    for s in survived:
        print(f"  survivor: {s}")
    if windows:
        subprocess.run(["wineserver", "-k"], env=wine_env)
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
