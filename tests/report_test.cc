// What the report does with DEAD.NET, and the JSON form of its rows, seen
// through the recording platform.
#include <gtest/gtest.h>

#include "bbsgen.h"
#include "fake_platform.h"
#include "report.h"
#include "screen.h"
#include "tables.h"

namespace {

TEST(Report, DeadNetIsOpenedReadOnlyMeasuredAndNeverRead) {
  fake_reset();
  fake.files["DEAD.NET"] = {std::string(2048, 'x'), false};
  print_pending_list();
  // The whole event list is compared, so one more recorded event, such as a read between open and
  // close, fails the test; 5 is the handle that the open gave.
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open DEAD.NET 0 = 5", "close 5"}));
  EXPECT_NE(fake.out.find(" DEAD           2048          "), std::string::npos);
  fake_reset();
}

TEST(Report, JsonHoldsTheRowsInOrderTheDeadLengthAndTheirSum) {
  struct row {
    const char* name;
    std::string contacts;
    const char* dead;  // null: no DEAD.NET
    std::string json;
  };
  const std::string empty =
      "{\"systems\": [], \"dead_bytes\": null, \"pending_bytes\": 0, \"complete\": true, "
      "\"unread\": []}\n";
  // CALLOUT.NET below names only 3 and 65535, so the mail for 4 yields no row. In the last case 2
  // * 4294967295 + 7 is 8589934597, which 32 bits would cut to 5.
  for (const row& r : {
           row{"nothing", "", nullptr, empty},
           row{"not called or nothing waiting",
               contact_record({.sysnum = 4, .waiting = 5}) + contact_record({.sysnum = 3}), nullptr,
               empty},
           row{"rows in contact order, duplicates kept, the sum in 64 bits",
               contact_record({.sysnum = 65535, .waiting = 4294967295u}) +
                   contact_record({.sysnum = 3, .waiting = 7}) +
                   contact_record({.sysnum = 65535, .waiting = 4294967295u}),
               "",
               "{\"systems\": [" + json_row("65535", "4294967295") + ", " + json_row("3", "7") +
                   ", " + json_row("65535", "4294967295") +
                   "], "
                   "\"dead_bytes\": 0, \"pending_bytes\": 8589934597, \"complete\": true, "
                   "\"unread\": []}\n"},
       }) {
    SCOPED_TRACE(r.name);
    // Clears what the case before left, since fake.out is compared whole.
    fake_reset();
    fake.files["CONFIG.DAT"] = {config_record("")};
    fake.files["STATUS.DAT"] = {""};
    fake.files["BBSDATA.IND"] = {""};
    // System 3 is named twice, yet its one contact record gives one row: the rows follow the
    // contact records, not this list.
    fake.files["CALLOUT.NET"] = {"@3 @65535 @3"};
    fake.files["CONTACT.NET"] = {r.contacts};
    // An empty DEAD.NET is reported as 0 bytes and an absent one as null, so an empty string here
    // still makes the file.
    if (r.dead != nullptr) fake.files["DEAD.NET"] = {r.dead};
    cmdline.format = report_format::json;
    EXPECT_EQ(fake_run(), 0);
    EXPECT_EQ(fake.out, r.json);
  }
  fake_reset();
}

}  // namespace
