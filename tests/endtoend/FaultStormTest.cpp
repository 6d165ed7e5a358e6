// A short fault storm; the long one is the program zemrix_faultstorm.
#include <gtest/gtest.h>

#include "FaultStorm.h"

TEST(FaultStormTest, FiftyAttemptsEachEndTheWayTheirFaultIsHandled) {
  ASSERT_TRUE(StartStormSystem());
  const StormFigures figures = RunFaultStorm(50, 12);
  for (int fault = 0; fault < 5; ++fault) EXPECT_GT(figures.qwAttempts[fault], 0u) << StormFaultName(fault);
  for (const std::string& wrong : figures.wrong) ADD_FAILURE() << wrong;
}
