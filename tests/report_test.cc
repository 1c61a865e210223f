// What the report does with DEAD.NET, seen through the recording platform.
#include <gtest/gtest.h>

#include "fake_platform.h"
#include "report.h"

namespace {

TEST(Report, DeadNetIsOpenedReadOnlyMeasuredAndNeverRead) {
  fake_reset();
  fake.files["DEAD.NET"] = {std::string(2048, 'x'), false};
  print_pending_list();
  EXPECT_EQ(fake.events, (std::vector<std::string>{"open DEAD.NET 0 = 5", "close 5"}));
  EXPECT_NE(fake.out.find(" DEAD           2048          "), std::string::npos);
  fake_reset();
}

}  // namespace
