#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zemrix;

TEST(DebugOutput, InstalledSinkReceivesFormattedLines) {
  std::vector<std::string> lines;
  DebugSink previous = SetDebugSink([&](const std::string& s) { lines.push_back(s); });
  DebugOutput("plain\n");
  DebugPrintf("(this=%p)value=%d\n", static_cast<void*>(nullptr), 42);
  DebugOutput(nullptr);
  SetDebugSink(previous);
  DebugOutput("not captured\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("plain\n", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("value=42"));
}
