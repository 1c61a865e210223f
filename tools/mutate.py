#!/usr/bin/env python3
"""Mutation run: plants one one-line fault at a time in src/, builds the
tests, runs them, and tells which faults no test caught.

    tools/mutate.py [BUILD_DIR]

Works on a scratch copy of the tree, so the checkout is never touched. Not a
test: it takes minutes, and a survivor is a question for a person (is the
fault equivalent, or is a behaviour untested?).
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
    ("src/support.cc", "    if (got < chunk) return;\n", "", "a short read ends the reads"),
    ("src/support.cc", "std::min(count, piece)", "piece", "a read past the count"),
    ("src/support.cc", "cmdline.read_only ? os_read_only : mode", "mode", "--read-only opens"),
    ("src/support.cc", "os_open_failure() != os_absent", "os_open_failure() == os_absent", "the warning for a file that does not open"),
    ("src/support.cc", "!cmdline.json && cmdline.output.empty()", "!cmdline.json", "no message into a screen file"),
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
    ("src/report.cc", "if (con[i].started) called", "if (true) called", "unstarted slots match nothing"),
    ("src/report.cc", "if (out.size() >= piece) {", "if (out.size() >= 0) {", "the report in pieces (equivalent: only the writes' sizes change)"),
    ("src/report.cc", "return le32(contact.bytes_waiting) != 0 && ", "return ", "nothing waiting, no row"),
    ("src/report.cc", "if (dead <= 0) return -1;", "if (dead < 0) return -1;", "DEAD.NET's handle test (equivalent: no data file ever gets handle 0)"),
    ("src/report.cc", "le16(ncn[i].systemnumber), -5)", "le16(ncn[i].systemnumber), 5)", "the system number's justification"),
    ("src/report.cc", "le32(ncn[i].bytes_waiting), 7)", "le32(ncn[i].bytes_waiting), 8)", "the byte count's width"),
    ("src/report.cc", "if (!any) out += \"--NONE--\";", "if (any) out += \"--NONE--\";", "--NONE--"),
    ("src/report.cc", "    if (!first) text += \", \";\n", "", "JSON's separators"),
    ("src/report.cc", "pending += waiting;", "pending = waiting;", "JSON's sum"),
    ("src/startup.cc", "if (got <= 0 || cmdline.read_only) return;", "if (got < 0 || cmdline.read_only) return;", "no write-back of nothing"),
    ("src/startup.cc", "os_write(configfile, &syscfg, static_cast<uint16_t>(got));", "os_write(configfile, &syscfg, sizeof syscfg);", "the bytes read, no more"),
    ("src/startup.cc", "os_set_break_check(0);", "os_set_break_check(1);", "Ctrl-Break off"),
    ("src/startup.cc", "os_port_out(0x43, 0x34);", "os_port_out(0x43, 0x36);", "the timer's mode"),
    ("src/startup.cc", "  print_text(\"\\r\\n\");\n", "", "the empty line after the banner"),
    ("src/cmdline.cc", "    if (arg == \"--\") break;\n", "    if (arg == \"--\") continue;\n", "-- ends the options"),
    ("src/cmdline.cc", "if (arg.size() < 2 || arg[0] != '-') continue;", "if (arg.size() < 1 || arg[0] != '-') continue;", "a lone - is no option (equivalent: it names no option either way)"),
    ("src/cmdline.cc", "return matches == 1 ? found : nullptr;", "return found;", "ambiguous abbreviations"),
    ("src/platform/platform-posix.cc", "  signal(SIGXFSZ, SIG_IGN);\n", "", "a file-size limit"),
    ("src/platform/common.cc", "      out += \"\\r\\n\";\n", "      out += \"\\n\";\n", "the text stream's CR"),
    ("src/platform/common.cc", "if (bytes[i] == '\\n' && !plain) text += '\\r';", "if (bytes[i] == '\\r' && !plain) text += '\\r';", "the text stream's CR on a terminal"),
    ("src/platform/platform-posix.cc", "(st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0", "(st.st_mode & S_IWUSR) == 0", "any write bit"),
    ("src/platform/platform-posix.cc", "  if (!S_ISREG(st.st_mode)) return refuse(os_not_regular);\n", "", "only regular files open (equivalent: the check on the opened handle refuses them too)"),
    ("src/platform/platform-posix.cc", "if (poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;", "(void)ready;", "a non-blocking output"),
    ("src/platform/platform-posix.cc", "console.terminal && !console.plain && console.escape_sent", "false", "the reset on a terminal"),
    ("src/platform/platform-posix.cc", "if (x >= 'a' && x <= 'z') x =", "if (x >= 'a' && x < 'z') x =", "case folding"),
    ("src/platform/platform-posix.cc", "if (status == 0 && rename(", "if (rename(", "a screen file kept after a stop"),
    ("src/platform/platform-posix.cc", "if (ends[1] > 2) close(ends[1]);", "close(ends[1]);", "a pipe end filling two handles (equivalent: another pipe fills the second)"),
    ("src/platform/platform-posix.cc", "    console.closed = handle_closed[STDOUT_FILENO];\n", "", "a closed standard output"),
    ("src/platform/cp437.cc", "case 0xCD: return '=';", "case 0xCD: return '-';", "the ASCII double line"),
    ("src/platform/cp437.cc", "        out += \"\\x1b[H\";\n", "", "the home after the erase"),
    ("src/cmdline.cc", "hex[b & 15]", "hex[b & 7]", "an escape's low hex digit"),
    ("src/cmdline.cc", "hex[b >> 4]", "hex[b >> 3]", "an escape's high hex digit"),
    ("src/cmdline.cc", "if (b >= 0x20 && b != 0x7F)", "if (b >= 0x20)", "DEL as an escape"),
    ("src/cmdline.cc", "value.size() < 3", "value.size() < 2", "--drive=X= with no directory"),
    ("src/cmdline.cc", "if (k + 1 < arg.size())", "if (k + 2 < arg.size())", "a one-character attached argument"),
    ("src/cmdline.cc", "shown(arg.substr(k, 1))", "shown(arg.substr(k))", "an unknown letter of a bundle named alone"),
    ("src/netdata.cc", "< 10; ++at)", "<= 10; ++at)", "':' after '9' is no digit"),
    ("src/support.cc", "static_cast<uint32_t>(std::clamp<int64_t>(length, 0, most))", "static_cast<uint32_t>(std::min<int64_t>(length, most))", "a length that cannot be taken counts as 0"),
    ("src/support.cc", "case os_not_regular: return \"not a regular file\";", "case os_not_regular: break;", "the reason for a directory in a file's place"),
    ("src/report.cc", "uint64_t called[65536 / 64];", "uint64_t called[65535 / 64];", "the last word of the called set (writes past the array: only a sanitizer sees it)"),
    ("src/report.cc", "      print_text(out);\n      out.clear();\n", "      out.clear();\n", "every piece of a long report goes out"),
    ("src/report.cc", "(called[number >> 6] >> (number & 63)) & 1", "(called[number >> 6] >> (number & 31)) & 1", "the bit of a system in its word"),
    ("src/platform/platform.h", "os_heap_limit = 64u * 1024u * 1024u;", "os_heap_limit = 16u * 1024u * 1024u;", "the heap's 64 MiB"),
    ("src/platform/platform-posix.cc", "    if (n < 0) return -1;\n", "    if (n < 0) break;\n", "a failing read returns -1"),
    ("src/platform/platform-posix.cc", "if (fstat(handle, &st) != 0) return -1;", "if (fstat(handle, &st) != 0) return 0;", "a failing length query"),
    ("src/platform/platform-posix.cc", "return a[i] == '\\0' && i == b.size();", "return i == b.size();", "an entry whose name only begins with the one sought"),
    ("src/platform/platform-posix.cc", "return a[i] == '\\0' && i == b.size();", "return a[i] == '\\0';", "an entry whose name is the start of the one sought"),
    ("src/platform/platform-posix.cc", "errno != EPERM && errno != EROFS", "errno != EPERM", "a file on a read-only file system"),
    ("src/platform/platform-posix.cc", "errno != EACCES && errno != EPERM &&", "errno != EACCES &&", "a file the system refuses to write (immutable)"),
    ("src/platform/cp437.cc", "0x2561, 0x2562, 0x2556,", "0x2561, 0x2562, 0x2555,", "one entry of the code page 437 table"),
]


def main():
    source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    work = tempfile.mkdtemp(prefix="teq-mutate-")
    os.chmod(work, 0o755)  # the tests run teq as another user too
    tree = os.path.join(work, "tree")
    shutil.copytree(source, tree, ignore=shutil.ignore_patterns("build*", ".git"))
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(work, "build")
    jobs = str(min(8, os.cpu_count() or 2))  # the machine is shared
    subprocess.run(["cmake", "-S", tree, "-B", build], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "-j", jobs], check=True, stdout=subprocess.DEVNULL)

    def failing_tests():
        run = subprocess.run(["ctest", "--test-dir", build, "-j", jobs, "--timeout", "120"],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if run.returncode == 0:
            return []
        names = [line.split(" - ")[1].split(" (")[0] for line in run.stdout.splitlines()
                 if " - " in line and line.strip()[0].isdigit()]
        return names or ["(ctest failed)"]

    baseline = failing_tests()
    if baseline:
        sys.exit(f"the suite fails without a fault: {', '.join(baseline)}")
    killed, survived, unbuilt = [], [], []
    for path, text, replacement, what in MUTANTS:
        file = os.path.join(tree, path)
        original = open(file).read()
        if original.count(text) != 1:
            print(f"?? {path}: {what}: the text is not there exactly once")
            unbuilt.append(what)
            continue
        open(file, "w").write(original.replace(text, replacement))
        try:
            built = subprocess.run(["cmake", "--build", build, "-j", jobs],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
            if not built:
                unbuilt.append(what)
                print(f"-- {path}: {what}: does not build")
                continue
            failed = failing_tests()
            if not failed:
                survived.append(f"{path}: {what}")
                print(f"SURVIVED {path}: {what}", flush=True)
            else:
                killed.append(what)
                print(f"killed   {path}: {what}, by {', '.join(failed[:3])}", flush=True)
        finally:
            open(file, "w").write(original)
    total = len(killed) + len(survived)
    print(f"\n{len(killed)} of {total} faults killed; {len(unbuilt)} not run")
    for s in survived:
        print(f"  survivor: {s}")
    shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
