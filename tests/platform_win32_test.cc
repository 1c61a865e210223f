// The Windows layer where wine alone cannot make the system refuse: its
// calls made to fail through the layer's fault seam (platform/win32-seam.h),
// and what a running BBS holding its files open changes.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>

#include "bbsgen.h"
#include "platform/common.h"
#include "platform/platform.h"
#include "platform/win32-seam.h"
#include "scratch_files.h"

namespace fs = std::filesystem;

namespace {

class Win32Test : public ScratchFilesTest {
 protected:
  void TearDown() override {
    win32_faults.clear();
    win32_opens.clear();
    ScratchFilesTest::TearDown();
  }
  static std::string bytes_of(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static DWORD file_index(const char* name) {
    HANDLE h = CreateFileA(name, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    GetFileInformationByHandle(h, &info);
    CloseHandle(h);
    return info.nFileIndexLow;
  }
  static size_t entries() {
    return size_t(std::distance(fs::directory_iterator("."), fs::directory_iterator()));
  }
  // Runs teq.exe with `arguments`, standard output and error going to
  // out.txt and err.txt (standard output none at all with `no_output`).
  // Returns its exit status.
  static DWORD run_teq_exe(const std::string& arguments, bool no_output = false) {
    SECURITY_ATTRIBUTES inherited{sizeof inherited, nullptr, TRUE};
    HANDLE out = CreateFileA("out.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             0, nullptr);
    HANDLE err = CreateFileA("err.txt", GENERIC_WRITE, FILE_SHARE_READ, &inherited, CREATE_ALWAYS,
                             0, nullptr);
    STARTUPINFOA start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;
    start.hStdOutput = no_output ? nullptr : out;
    start.hStdError = err;
    start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::string command = "\"" + std::string(TEQ_EXE) + "\" " + arguments;
    PROCESS_INFORMATION process{};
    DWORD status = 99;
    EXPECT_TRUE(CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                               &start, &process));
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(out);
    CloseHandle(err);
    return status;
  }
  // The screen file's pipeline as os_exit takes it, onto `name`: whether the
  // report took its place.
  static replace_result screen_file(const char* name, const std::string& report = "new") {
    output_target target = sys_output_target(name);
    EXPECT_EQ(target.kind, output_kind::replace);
    std::string temp;
    if (!sys_begin_replacement(target.path, temp)) return {};
    EXPECT_TRUE(sys_write(report.data(), report.size()).ok);
    EXPECT_TRUE(sys_close_output(false));
    replace_result r = sys_replace_target(temp, target.path);
    if (!r.ok) sys_drop_replacement(temp);
    return r;
  }
};

// Where a replace is refused, or no file can be made beside the screen
// file, the report is written over the old file, which keeps its identity;
// no temporary stays. Any other refusal fails, the old file kept.
TEST_F(Win32Test, AScreenFileThatCannotBeReplacedIsWrittenOver) {
  struct row {
    win32_fault fault;
    bool written;
  };
  for (const row& r : {
           row{{"ReplaceFileA", "screen.ans", ERROR_ACCESS_DENIED}, true},
           row{{"ReplaceFileA", "screen.ans", ERROR_SHARING_VIOLATION}, true},
           row{{"ReplaceFileA", "screen.ans", ERROR_UNABLE_TO_REMOVE_REPLACED}, true},
           row{{"CreateFileA", ".teq-", ERROR_ACCESS_DENIED}, true},
           row{{"ReplaceFileA", "screen.ans", ERROR_DISK_FULL}, false},
           row{{"CreateFileA", ".teq-", ERROR_DISK_FULL}, false},
       }) {
    SCOPED_TRACE(r.fault.call + " " + std::to_string(r.fault.error));
    put("screen.ans", "the old, longer report");
    DWORD index = file_index("screen.ans");
    win32_faults = {r.fault};
    EXPECT_EQ(screen_file("screen.ans").ok, r.written);
    win32_faults.clear();
    EXPECT_EQ(bytes_of("screen.ans"), r.written ? "new" : "the old, longer report");
    EXPECT_EQ(file_index("screen.ans"), index);
    EXPECT_EQ(entries(), 1u);  // no temporary left
  }
  // With no old file there is nothing to write over.
  fs::remove("screen.ans");
  win32_faults = {{"CreateFileA", ".teq-", ERROR_ACCESS_DENIED}};
  EXPECT_FALSE(screen_file("screen.ans").ok);
  EXPECT_EQ(entries(), 0u);
}

// A named pipe's server at a data file's or the screen file's path may
// learn who opens it, never act as them.
TEST_F(Win32Test, EveryFileIsOpenedForIdentificationAlone) {
  put("DATA/STATUS.DAT", "status");
  put("screen.ans", "old");
  for (int mode : {os_read_write, os_read_only}) {
    int16_t h = os_open("DATA\\STATUS.DAT", mode);
    ASSERT_GE(h, 0);
    os_close(h);
  }
  EXPECT_TRUE(screen_file("screen.ans").ok);  // replaced
  win32_faults = {{"ReplaceFileA", "screen.ans", ERROR_ACCESS_DENIED}};
  EXPECT_TRUE(screen_file("screen.ans").ok);  // written over
  win32_faults.clear();
  EXPECT_TRUE(sys_open_direct("NUL"));
  EXPECT_TRUE(sys_close_output(true));
  ASSERT_GE(win32_opens.size(), 7u);
  for (const win32_open& o : win32_opens) {
    SCOPED_TRACE(o.path);
    EXPECT_EQ(o.flags & (SECURITY_SQOS_PRESENT | SECURITY_CONTEXT_TRACKING |
                         SECURITY_EFFECTIVE_ONLY | SECURITY_DELEGATION),
              SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION);
  }
}

// A write that a pipe's reader refused by leaving is told as a reader that
// left; any other failure is a lost report with its reason.
TEST_F(Win32Test, APipeWhoseReaderLeftIsToldApart) {
  for (DWORD error : {ERROR_NO_DATA, ERROR_BROKEN_PIPE, ERROR_PIPE_NOT_CONNECTED, ERROR_DISK_FULL,
                      ERROR_ACCESS_DENIED}) {
    SCOPED_TRACE(error);
    ASSERT_EQ(sys_output_target("out.txt").kind, output_kind::replace);  // a new file
    std::string temp;
    ASSERT_TRUE(sys_begin_replacement("out.txt", temp));
    win32_faults = {{"WriteFile", "", error}};
    write_result w = sys_write("text", 4);
    win32_faults.clear();
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.reader_gone, error != ERROR_DISK_FULL && error != ERROR_ACCESS_DENIED);
    EXPECT_FALSE(w.reason.empty());
    sys_close_output(false);
    sys_drop_replacement(temp);
  }
}

// What the system's refusal of a data file's open is told as.
TEST_F(Win32Test, ADataFileTheSystemRefusesIsToldWhy) {
  put("DATA/CONTACT.NET", "contact");
  struct row {
    DWORD error;
    os_failure why;
  };
  for (const row& r :
       {row{ERROR_ACCESS_DENIED, os_permission_denied}, row{ERROR_PATH_NOT_FOUND, os_absent},
        row{ERROR_SHARING_VIOLATION, os_cannot_open}}) {
    SCOPED_TRACE(r.error);
    win32_faults = {{"CreateFileA", "CONTACT.NET", r.error}};
    for (int mode : {os_read_only, os_read_write}) {
      EXPECT_EQ(os_open("DATA\\CONTACT.NET", mode), -1);
      EXPECT_EQ(os_open_failure(), r.why);
    }
  }
}

// A running BBS keeps its files open for writing, sharing them for reading
// and writing: teq.exe, run meanwhile, still reads them.
TEST_F(Win32Test, AFileTheBbsHoldsOpenForWritingIsStillRead) {
  ASSERT_EQ(make_bbs(".", R"(
config CONFIG.DAT datadir="DATA\\"
status DATA/STATUS.DAT
index DATA/BBSDATA.IND 3
system DATA/BBSDATA.NET sysnum=3
text DATA/CALLOUT.NET "@3"
contact DATA/CONTACT.NET sysnum=3 waiting=4321
)"),
            "");
  HANDLE held = CreateFileA("DATA\\CONTACT.NET", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD status = run_teq_exe("--format=list");
  CloseHandle(held);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(bytes_of("err.txt"), "");
  EXPECT_NE(bytes_of("out.txt").find("4321"), std::string::npos) << bytes_of("out.txt");
}

// Through the seam: a temporary refused for a new file stops at once with
// the system's reason; a replace that removed the old file and could not
// move the temporary in moves it in itself; and a write over whose open is
// refused is no written report, the old file kept.
TEST_F(Win32Test, TheScreenFilesRefusalsThroughTheSeam) {
  ASSERT_EQ(sys_output_target("new.ans").kind, output_kind::replace);
  std::string temp;
  win32_faults = {{"CreateFileA", ".teq-", ERROR_ACCESS_DENIED}};
  EXPECT_FALSE(sys_begin_replacement("new.ans", temp));
  win32_faults.clear();
  EXPECT_EQ(os_error_text(), "Access denied");
  size_t tries = 0;
  for (const win32_open& o : win32_opens) tries += o.path.find(".teq-") != std::string::npos;
  EXPECT_EQ(tries, 1u);
  EXPECT_EQ(entries(), 0u);

  put("screen.ans", "old");
  win32_faults = {{"ReplaceFileA", "screen.ans", ERROR_UNABLE_TO_MOVE_REPLACEMENT}};
  EXPECT_TRUE(screen_file("screen.ans").ok);
  win32_faults.clear();
  EXPECT_EQ(bytes_of("screen.ans"), "new");
  EXPECT_EQ(entries(), 1u);

  // Written over after a refused replace, or after a refused temporary.
  for (const win32_fault& first : {win32_fault{"ReplaceFileA", "screen.ans", ERROR_ACCESS_DENIED},
                                   win32_fault{"CreateFileA", ".teq-", ERROR_ACCESS_DENIED}}) {
    SCOPED_TRACE(first.call);
    put("screen.ans", "old");
    output_target target = sys_output_target("screen.ans");
    win32_faults = {first};
    ASSERT_TRUE(sys_begin_replacement(target.path, temp));
    EXPECT_TRUE(sys_write("new", 3).ok);
    EXPECT_TRUE(sys_close_output(false));
    win32_faults.push_back({"CreateFileA", "screen.ans", ERROR_ACCESS_DENIED});
    replace_result r = sys_replace_target(temp, target.path);
    win32_faults.clear();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.damaged);
    sys_drop_replacement(temp);
    EXPECT_EQ(bytes_of("screen.ans"), "old");
    EXPECT_EQ(entries(), 1u);
  }
}

// A screen file with a second hard link, which another process holds open
// sharing reading, writing and removal: teq.exe writes it over.
TEST_F(Win32Test, AHardLinkedScreenFileHeldOpenIsWrittenOver) {
  ASSERT_EQ(make_bbs(".", "config CONFIG.DAT datadir=\"DATA\\\\\"\nstatus DATA/STATUS.DAT\n"), "");
  put("screen.ans", "the old report");
  ASSERT_TRUE(CreateHardLinkA("node2.ans", "screen.ans", nullptr));
  DWORD index = file_index("screen.ans");
  HANDLE held = CreateFileA("screen.ans", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  DWORD status = run_teq_exe("--format=list -o screen.ans");
  CloseHandle(held);
  EXPECT_EQ(status, 0u) << bytes_of("err.txt");
  EXPECT_EQ(bytes_of("err.txt"), "");
  EXPECT_EQ(bytes_of("screen.ans").rfind("System", 0), 0u) << bytes_of("screen.ans");
  EXPECT_EQ(bytes_of("node2.ans"), bytes_of("screen.ans"));
  EXPECT_EQ(file_index("screen.ans"), index);
}

// Started with no standard output handle at all: the report is lost, and
// said so.
TEST_F(Win32Test, NoStandardOutputHandleIsALostReport) {
  ASSERT_EQ(make_bbs(".", "config CONFIG.DAT datadir=\"DATA\\\\\"\nstatus DATA/STATUS.DAT\n"), "");
  EXPECT_EQ(run_teq_exe("--format=list", true), 1u);
  EXPECT_EQ(bytes_of("err.txt"),
            "teq: standard output could not be written; the report is incomplete\n");
}

}  // namespace
