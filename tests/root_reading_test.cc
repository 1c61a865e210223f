// Root's reading process, end to end: root runs the built teq where a user
// may write CONFIG.DAT, whose datadir says where every data file lies, and
// the test looks at the process that parses them. What is checked: whose
// rights read the data (nothing of root's or a third user's comes out),
// the refusals and their one line, and what the reading process may still
// do once it parses: its ids, no capabilities, the seccomp filter, and
// that an open then ends it.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>

#include "bbsgen.h"
#include "expected_output.h"
#include "runner.h"
#include "system_users.h"

namespace {

// Bytes that show a file was read: system 3's mail waiting in CONTACT.NET.
constexpr const char* marker = "424242421";

bool found_in(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

uid_t nobody_uid() { return uid_t(nobody().first); }

bool succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

void own(const fs::path& path, uid_t uid, gid_t gid, mode_t mode) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A BBS directory of root's whose CONFIG.DAT names, as the data directory,
// `exists/` in another tree (written EXISTS\ as DOS would), which holds
// every data file and a CONTACT.NET with the marker.
struct steered_bbs {
  scoped_temp_dir tree, elsewhere{full_bbs()};
  fs::path config = tree / "CONFIG.DAT";
  fs::path data = elsewhere / "exists";
  steered_bbs() {
    fs::rename(elsewhere / "DATA", data);
    write_file(data / "CONTACT.NET", contact_record({.sysnum = 3, .waiting = 424242421}));
    write_file(config, config_record(elsewhere.string() + "/EXISTS/"));
    own(config, 0, 0, 0644);
  }
  // The other tree only `uid` may enter.
  void hidden_by(uid_t uid, gid_t gid) {
    for (const auto& e : fs::recursive_directory_iterator(elsewhere)) {
      ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0);
    }
    own(elsewhere, uid, gid, 0700);
  }
};

struct steering_case {
  const char* what;
  // Sets up the BBS, and returns the arguments.
  std::function<std::vector<std::string>(steered_bbs&)> setup;
  int status;
  std::string err;       // a part of standard error
  bool read = false;     // the marker is in the report
  bool refused = false;  // standard error is one line naming CONFIG.DAT and --user
  // What standard error must not show: the case of a name in a directory
  // the reader may not search.
  std::string unseen = "/exists/";
};

TEST(SteeredData, CONFIGDATsWritersReadWhatItNames) {
  if (std::string why = cannot_run_as_root({"useradd", "groupadd", "gpasswd", "setfacl"});
      !why.empty()) {
    GTEST_SKIP() << why;
  }
  // B with a group of its own, C, and a group whose members are B and C.
  system_users u("s", {{"b"}, {"c"}}, {{"g", {"b", "c"}}});
  ASSERT_TRUE(u.made) << "the run's users cannot be made";
  const uid_t nb = nobody_uid();
  const gid_t ng = gid_t(nobody().second);
  const std::vector<std::string> json = {"--read-only", "--json"};
  const std::string denied_as_nobody = "STATUS.DAT: permission denied (read as nobody)";
  const std::vector<steering_case> cases = {
      {"nobody's CONFIG.DAT names a root-only tree",
       [&](steered_bbs& s) {
         own(s.config, nb, ng, 0644);
         s.hidden_by(0, 0);
         return json;
       },
       1, denied_as_nobody},
      {"nobody's CONFIG.DAT, written back, names a root-only tree",
       [&](steered_bbs& s) {
         own(s.config, nb, ng, 0644);
         s.hidden_by(0, 0);
         return std::vector<std::string>{"--json"};
       },
       1, denied_as_nobody},
      {"root's CONFIG.DAT that an ACL lets nobody write",
       [&](steered_bbs& s) {
         s.hidden_by(0, 0);
         EXPECT_TRUE(succeeds("setfacl -m u:nobody:rw " + s.config.string()));
         return json;
       },
       1, denied_as_nobody},
      {"root:B 0664, B alone in the group: read as B",
       [&](steered_bbs& s) {
         own(s.config, 0, u.gid("b"), 0664);
         s.hidden_by(0, 0);
         return json;
       },
       1, "STATUS.DAT: permission denied (read as " + u.name("b") + ")"},
      {"nobody's CONFIG.DAT names B's 0700 tree",
       [&](steered_bbs& s) {
         own(s.config, nb, ng, 0644);
         s.hidden_by(u.uid("b"), u.gid("b"));
         return json;
       },
       1, denied_as_nobody},
      {"nobody's CONFIG.DAT names nobody's own tree: read as nobody",
       [&](steered_bbs& s) {
         own(s.config, nb, ng, 0644);
         s.hidden_by(nb, ng);
         own(s.elsewhere, nb, ng, 0755);
         return json;
       },
       0, "", true},
      {"root's CONFIG.DAT names a root-only tree: root's word, as before",
       [&](steered_bbs& s) {
         s.hidden_by(0, 0);
         return json;
       },
       0, "", true},
      {"root's CONFIG.DAT, DATA nobody's link into a root-only tree: named as written",
       [&](steered_bbs& s) {
         write_file(s.config, config_record("DATA\\"));
         fs::rename(s.data / "STATUS.DAT", s.data / "status.dat");
         fs::create_symlink(s.data, s.tree / "DATA");
         EXPECT_EQ(lchown((s.tree / "DATA").c_str(), nb, ng), 0);
         s.hidden_by(0, 0);
         return json;
       },
       1, "/DATA/STATUS.DAT: permission denied (read as nobody)", false, false, "status.dat"},
      // The new refusals.
      {"root:shared 0664, a group of two users",
       [&](steered_bbs& s) {
         own(s.config, 0, u.gid("g"), 0664);
         return json;
       },
       1, "the group " + u.name("g") + ", of several users, may write it", false, true},
      {"CONFIG.DAT any user may write",
       [&](steered_bbs& s) {
         own(s.config, 0, 0, 0646);
         return json;
       },
       1, "any user may write it", false, true},
      {"--check with a CONFIG.DAT of a group of two",
       [&](steered_bbs& s) {
         own(s.config, 0, u.gid("g"), 0664);
         return std::vector<std::string>{"--read-only", "--check"};
       },
       3, "the group " + u.name("g"), false, true},
      {"--user=root with nobody's CONFIG.DAT",
       [&](steered_bbs& s) {
         own(s.config, nb, ng, 0644);
         return std::vector<std::string>{"--read-only", "--json", "--user=root"};
       },
       1, "nobody may write it", false, true},
      {"--user=nobody reads as nobody whoever writes CONFIG.DAT",
       [&](steered_bbs& s) {
         own(s.config, 0, u.gid("g"), 0666);
         s.hidden_by(0, 0);
         return std::vector<std::string>{"--read-only", "--json", "--user=nobody"};
       },
       1, denied_as_nobody},
  };
  for (const steering_case& c : cases) {
    SCOPED_TRACE(c.what);
    steered_bbs s;
    std::vector<std::string> args = c.setup(s);
    auto before = snapshot(s.elsewhere);
    run_result run = run_teq(s.tree, {.args = args});
    EXPECT_EQ(snapshot(s.elsewhere), before);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    EXPECT_TRUE(found_in(run.err, c.err)) << run.err;
    EXPECT_EQ(found_in(run.out, marker), c.read) << run.out << run.err;
    // The names in a directory the reader may not search stay as written.
    if (!c.read) {
      EXPECT_FALSE(found_in(run.err, c.unseen)) << run.err;
    }
    if (c.refused) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_TRUE(found_in(run.err, "CONFIG.DAT: not read: ")) << run.err;
      EXPECT_TRUE(found_in(run.err, "--user")) << run.err;
    }
  }
}

// ---- What the screen's stop line shows of a path from the data ---------------

TEST(StopLine, OnATerminalAPathsControlBytesNeverGoOutRaw) {
  if (windows_build()) GTEST_SKIP() << "a pseudo-terminal is POSIX's";
  // A data directory that would set the terminal's title, erase it and
  // write a line of its own.
  const std::string datadir = "\x1b]0;x\x07\x1b[2J\r\nFAKE\\";
  scoped_temp_dir tree;
  write_file(tree / "CONFIG.DAT", config_record(datadir));
  struct row {
    const char* locale;
    std::string shown;
  };
  for (const row& r : {row{"C.UTF-8", "\u2190]0;x\u2022\u2190[2J??FAKE\\STATUS.DAT NOT FOUND."},
                       row{"C", "?]0;x??[2J??FAKE\\STATUS.DAT NOT FOUND."}}) {
    SCOPED_TRACE(r.locale);
    std::string sent = run_on_terminal(tree, r.locale);
    EXPECT_TRUE(found_in(sent, r.shown)) << sent;
    EXPECT_FALSE(found_in(sent, "\x1b]")) << sent;
    EXPECT_FALSE(found_in(sent, "\x1b[2J")) << sent;
    EXPECT_FALSE(found_in(sent, "\x07")) << sent;
    EXPECT_FALSE(found_in(sent, "\nFAKE")) << sent;
  }
  // A file gets the DOS program's bytes.
  run_result run = run_teq(tree);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, text_stream(datadir + "STATUS.DAT NOT FOUND.\n"));
}

// ---- The reading process once it parses ------------------------------------

// The first child of process `pid`, or 0.
int first_child(int pid) {
  std::vector<int> children = children_of(pid);
  return children.empty() ? 0 : children.front();
}

// The value of a line of /proc/PID/status, as "Seccomp" gives "2".
std::string status_field(int pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) != 0) continue;
    std::string value = line.substr(field.size() + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    return value;
  }
  return "<none>";
}

// The ids that parse the data of a tree that root alone controls, as
// /proc shows them: TEQ's own user _teq where the host has one, else nobody.
std::pair<std::string, std::string> own_ids() {
  passwd* pw = getpwnam("_teq");
  if (pw == nullptr) pw = getpwnam("nobody");
  if (pw == nullptr) return {"65534", "65534"};
  return {std::to_string(pw->pw_uid), std::to_string(pw->pw_gid)};
}

TEST(ReadingProcess, InRootsTreeItParsesAsTeqsOwnUserConfined) {
  if (std::string why = cannot_run_as_root({"strace", "unshare", "mount"}); !why.empty()) {
    GTEST_SKIP() << why;
  }
  // As the host has it, and with a user _teq of 64123 in a private mount
  // namespace, whose /etc is the host's with passwd and group of the
  // test's laid over it (a bind mount on /etc/passwd itself would go when
  // another test's useradd renames a new file onto the name).
  scoped_temp_dir files;
  fs::create_directories(files / "upper");
  fs::create_directories(files / "work");
  // The host's own _teq (an installed package made one) gives way.
  auto without_teq = [](const std::string& text) {
    std::string kept;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("_teq:", 0) != 0) kept += line + "\n";
    }
    return kept;
  };
  write_file(files / "upper" / "passwd",
             without_teq(read_file("/etc/passwd")) +
                 "_teq:x:64123:64123::/nonexistent:/usr/sbin/nologin\n");
  write_file(files / "upper" / "group", without_teq(read_file("/etc/group")) + "_teq:x:64123:\n");
  const std::vector<std::string> with_teq = {
      "/usr/bin/unshare",
      "-m",
      "--propagation",
      "private",
      "/bin/sh",
      "-c",
      "mount -t overlay overlay -o lowerdir=/etc,upperdir=\"$UP\",workdir=\"$WORK\" /etc && "
      "exec \"$0\" \"$@\""};
  struct identity {
    const char* what;
    std::vector<std::string> wrapper;
    std::pair<std::string, std::string> ids;
  };
  for (const identity& id : {identity{"the host's", {}, own_ids()},
                             identity{"a _teq of its own", with_teq, {"64123", "64123"}}}) {
    SCOPED_TRACE(id.what);
    // Held at its first read of CONTACT.NET, after every open.
    scoped_temp_dir tree(full_bbs()), logs;
    fs::path log = logs / "strace.log";
    fs::path contacts = fs::canonical(tree / "DATA" / "CONTACT.NET");
    std::vector<std::string> wrapper = id.wrapper, held = held_at("read", 1, log, contacts);
    wrapper.insert(wrapper.end(), held.begin(), held.end());
    std::map<std::string, std::string> seen;
    std::string parent_filters;
    run_result run = run_teq(
        tree,
        {.args = {"--read-only"},
         .env = {"UP=" + (files / "upper").string(), "WORK=" + (files / "work").string()},
         .wrapper = wrapper,
         .meanwhile = [&](int strace_pid) {
           if (!wait_until([&] { return found_in(read_file(log), "DELAYED"); })) return;
           int parent = first_child(strace_pid);
           int child = parent > 0 ? first_child(parent) : 0;
           parent_filters = status_field(parent, "Seccomp_filters");
           for (const char* field : {"Uid", "Gid", "Groups", "NoNewPrivs", "Seccomp",
                                     "Seccomp_filters", "CapInh", "CapPrm", "CapEff", "CapAmb"}) {
             seen[field] = status_field(child, field);
           }
         }});
    if (!id.wrapper.empty() && run.status == 1 && seen.empty()) {
      std::cerr << "no private mount namespace or overlay here: " << run.err;
      continue;
    }
    ASSERT_FALSE(seen.empty()) << "the reader was not held: " << read_file(log) << run.err;
    const auto& [uid, gid] = id.ids;
    EXPECT_EQ(seen["Uid"], uid + "\t" + uid + "\t" + uid + "\t" + uid);
    EXPECT_EQ(seen["Gid"], gid + "\t" + gid + "\t" + gid + "\t" + gid);
    EXPECT_TRUE(seen["Groups"] == "" || seen["Groups"] == gid) << seen["Groups"];
    EXPECT_EQ(seen["NoNewPrivs"], "1");
    EXPECT_EQ(seen["Seccomp"], "2");
    EXPECT_EQ(seen["Seccomp_filters"], std::to_string(std::stoi(parent_filters) + 1));
    for (const char* set : {"CapInh", "CapPrm", "CapEff", "CapAmb"}) {
      EXPECT_EQ(seen[set], "0000000000000000") << set;
    }
    // All the same it read every file, CALLOUT.NET twice, from its start.
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out,
              text_stream(screen_report(screen_row("3    ", "     10") +
                                        screen_row("5    ", "     20") + screen_dead("      9"))));
  }
}

#ifdef LATE_OPEN_LIBRARY
TEST(ReadingProcess, AnOpenOnceItParsesEndsItBySIGSYS) {
  if (std::string why = cannot_run_as_root(); !why.empty()) GTEST_SKIP() << why;
  // The library makes the reading process open CONFIG.DAT at its first
  // seek after the filter, as a pass asking for a file it never named would.
  for (const char* tree_owner : {"root", "nobody"}) {
    SCOPED_TRACE(tree_owner);
    scoped_temp_dir tree(full_bbs());
    if (std::string(tree_owner) == "nobody") {
      for (const auto& e : fs::recursive_directory_iterator(tree)) {
        ASSERT_EQ(lchown(e.path().c_str(), nobody_uid(), gid_t(nobody().second)), 0);
      }
      ASSERT_EQ(lchown(tree.c_str(), nobody_uid(), gid_t(nobody().second)), 0);
    }
    run_result run = run_teq(tree, {.args = {"--read-only", "--json"},
                                    .env = {std::string("LD_PRELOAD=") + LATE_OPEN_LIBRARY}});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run.err, "teq: the reading process ended by signal 31\n");
    EXPECT_EQ(run.out, "");
  }
}
#endif

}  // namespace
