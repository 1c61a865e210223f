// Faults injected through the platform seam: every allocation refused, every
// read failed or cut short, files changing under the pass.
#include <gtest/gtest.h>

#include "bbsgen.h"
#include "fake_platform.h"
#include "report_check.h"
#include "tables.h"

namespace {

using Faults = recording_test;

// A host with every network file, in index mode or full-list mode, and a
// STATUS.DAT in the current directory too, so that a run whose CONFIG.DAT
// read fails (and whose data directory is then the current one) goes on.
void rich_host(bool index) {
  fake.files["CONFIG.DAT"] = {config_record("D\\")};
  fake.files["STATUS.DAT"] = {""};
  fake.files["D\\STATUS.DAT"] = {std::string(151, 's')};
  if (index) fake.files["D\\BBSDATA.IND"] = {index_entries({3, 5})};
  fake.files["D\\BBSDATA.NET"] = {std::string(68 * 2 + 5, '\0')};
  fake.files["D\\CALLOUT.NET"] = {"@3 & \"pw@\" @5 !2\r\n@9"};
  fake.files["D\\CONTACT.NET"] = {contact_record({.sysnum = 3, .waiting = 10}) +
                                  contact_record({.sysnum = 5, .waiting = 10}) +
                                  contact_record({.sysnum = 7, .waiting = 10})};
  fake.files["D\\DEAD.NET"] = {"dead"};
}

TEST_F(Faults, EveryAllocationRefusedIsAFatalStop) {
  for (bool onward : {false, true}) {
    for (bool index : {true, false}) {
      SCOPED_TRACE(std::string(onward ? "from the N-th on" : "the N-th") +
                   (index ? ", index mode" : ", full-list mode"));
      for (int n = 0;; ++n) {
        ASSERT_LT(n, 50) << "no run completed";
        fake_reset();
        rich_host(index);
        fake.fail_alloc_at = n;
        fake.fail_alloc_onward = onward;
        int status = fake_run();
        if (fake.allocs <= n) {  // nothing was refused: the run is complete
          EXPECT_EQ(status, 0);
          EXPECT_EQ(check_report(fake.out), "");
          break;
        }
        EXPECT_EQ(status, 1) << n;
        EXPECT_EQ(fake.out, "") << n;
        EXPECT_EQ(fake.err, "not enough memory to load the network data\n") << n;
        // The write-back came first and left the record as it was.
        EXPECT_EQ(fake.files["CONFIG.DAT"].data, config_record("D\\")) << n;
      }
    }
  }
}

TEST_F(Faults, EveryReadFailedShortOrOnAChangingFileGivesAWellFormedRun) {
  enum fault { error, short_read, grows, shrinks };
  const char* fault_names[] = {"fails", "reads short", "grows", "shrinks"};
  for (bool index : {true, false}) {
    fake_reset();
    rich_host(index);
    ASSERT_EQ(fake_run(), 0);
    int reads = fake.reads;
    for (int n = 0; n < reads; ++n) {
      for (fault f : {error, short_read, grows, shrinks}) {
        SCOPED_TRACE("read " + std::to_string(n) + " " + fault_names[f] +
                     (index ? ", index mode" : ", full-list mode"));
        fake_reset();
        rich_host(index);
        if (f == error) fake.fail_read_at = n;
        if (f == short_read) fake.short_read_at = n;
        if (f == grows || f == shrinks) {
          fake.before_read = [n, f](const std::string& path) {
            if (fake.reads != n + 1) return;  // the read about to happen is number n
            std::string& data = fake.files[path].data;
            if (f == grows) data.append(100000, '@');
            if (f == shrinks) data.resize(data.size() / 3);
          };
        }
        EXPECT_EQ(fake_run(), 0);
        EXPECT_EQ(check_report(fake.out), "");
        // A failed read of CONFIG.DAT (the first read) keeps its bytes.
        if (n == 0 && f == error) {
          EXPECT_EQ(fake.files["CONFIG.DAT"].data, config_record("D\\"));
        }
      }
    }
  }
}

TEST_F(Faults, ALengthThatCannotBeTakenCountsAsNothing) {
  // The file's table is then empty and the run goes on.
  struct row {
    const char* file;
    const int16_t* count;
  };
  for (const row& r : {row{"D\\BBSDATA.IND", &num_sys_list}, row{"D\\CALLOUT.NET", &num_call_sys},
                       row{"D\\CONTACT.NET", &num_ncn}}) {
    SCOPED_TRACE(r.file);
    fake_reset();
    rich_host(true);
    fake.fail_length_of = r.file;
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(*r.count, 0);
    EXPECT_EQ(check_report(fake.out), "");
  }
}

}  // namespace
