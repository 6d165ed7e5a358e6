/*
 * Drives the debug output functions and checks what arrives at the other end: raw text at a sink,
 * stamped lines at a handler. Both are installed through free functions and used by later output
 * calls, so a test that installs one takes it out again after use. The last test replaces a
 * handler while a call to it is still running.
 */
#include "platform/DebugOutput.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace zemrix;

TEST(DebugOutput, InstalledSinkReceivesFormattedLines) {
  std::vector<std::string> lines;
  DebugSink previous = SetDebugSink([&](const std::string& s) { lines.push_back(s); });
  DebugOutput("plain\n");
  DebugPrintf("(this=%p)value=%d\n", static_cast<void*>(nullptr), 42);
  // Null text adds no line: the count below stays at two.
  DebugOutput(nullptr);
  SetDebugSink(previous);
  DebugOutput("not captured\n");
  ASSERT_EQ(2u, lines.size());
  EXPECT_EQ("plain\n", lines[0]);
  EXPECT_NE(std::string::npos, lines[1].find("value=42"));
}

TEST(DebugOutput, LinesCarryTimeAndLevelAndEndWithOneNewline) {
  struct Case {
    LogLevel level;
    double seconds;
    const char* text;
    const char* line;
  };
  // The time is padded to eleven characters with six decimals, so 12.5 gets two spaces in front,
  // while 86400.25 needs twelve and widens the field. The level is padded to five. A newline is
  // added only where the text has none at its end: "two\n\n" keeps both of its own.
  const Case cases[] = {
      {LogLevel::kDebug, 0.0, "CClientEnd::HandleCreateLink()\n", "[   0.000000] debug CClientEnd::HandleCreateLink()\n"},
      {LogLevel::kWarn, 12.5, "no newline", "[  12.500000] warn  no newline\n"},
      {LogLevel::kError, 86400.25, "", "[86400.250000] error \n"},
      {LogLevel::kInfo, 1e-6, "two\n\n", "[   0.000001] info  two\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogLine(c.level, c.seconds, c.text), c.line) << c.text;
}

TEST(DebugOutput, LevelNames) {
  // In these four lines the fallback differs from the expected level, so an unrecognised name
  // would show.
  EXPECT_EQ(LogLevelFromText("error", LogLevel::kDebug), LogLevel::kError);
  EXPECT_EQ(LogLevelFromText("warn", LogLevel::kDebug), LogLevel::kWarn);
  EXPECT_EQ(LogLevelFromText("info", LogLevel::kDebug), LogLevel::kInfo);
  EXPECT_EQ(LogLevelFromText("debug", LogLevel::kError), LogLevel::kDebug);
  EXPECT_EQ(LogLevelFromText("WARN", LogLevel::kInfo), LogLevel::kInfo);
  EXPECT_EQ(LogLevelFromText(nullptr, LogLevel::kInfo), LogLevel::kInfo);
}

// Guarded by a mutex because lines may come from several threads at once.
struct LogLines {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
};

void CollectLine(void* context, int level, const char* line) {
  LogLines* c = static_cast<LogLines*>(context);
  std::lock_guard<std::mutex> lock(c->mutex);
  c->lines.emplace_back(level, line);
}

// Skips the opening bracket; atof passes over the padding and stops at the closing one.
double SecondsOfLine(const std::string& line) { return std::atof(line.c_str() + 1); }

TEST(DebugOutput, TheHostsHandlerGetsEachLineUntilRemoved) {
  LogLines collected;
  SetLogHandler(&CollectLine, &collected);
  DebugOutput("first\n");
  LogPrintf(LogLevel::kWarn, "second %d", 2);
  // With the handler removed, the lines can be read below without the mutex.
  SetLogHandler(nullptr, nullptr);
  DebugOutput("after\n");
  ASSERT_EQ(collected.lines.size(), 2u);
  EXPECT_EQ(collected.lines[0].first, static_cast<int>(LogLevel::kDebug));
  EXPECT_EQ(collected.lines[1].first, static_cast<int>(LogLevel::kWarn));
  const std::string& second = collected.lines[1].second;
  EXPECT_NE(second.find("] warn  second 2\n"), std::string::npos) << second;
  // Two lines may carry the same time, so equal is allowed.
  EXPECT_LE(SecondsOfLine(collected.lines[0].second), SecondsOfLine(second));
}

// A handler whose first call waits until the test lets it go.
struct LogGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;
};

// Only the first call waits; later ones return at once, so probe lines cannot get stuck here. The
// wait releases the mutex, which lets the test look at `entered` and set `open`.
void WaitAtLogGate(void* context, int, const char*) {
  LogGate* gate = static_cast<LogGate*>(context);
  std::unique_lock<std::mutex> lock(gate->mutex);
  if (gate->entered) return;
  gate->entered = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [gate] { return gate->open; });
}

TEST(DebugOutput, ReplacingTheHandlerWaitsForTheOldOnesCallsUnderWay) {
  LogGate gate;
  LogLines collected;
  std::atomic<bool> replaced{false};
  SetLogHandler(&WaitAtLogGate, &gate);
  std::thread writer([] { DebugOutput("held\n"); });
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    // The old handler's call must be under way before the replacement starts, or there would be
    // nothing to wait for.
    ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(30), [&gate] { return gate.entered; }));
  }
  std::thread replacer([&] {
    SetLogHandler(&CollectLine, &collected);
    replaced = true;
  });
  // Lines reach the new handler at once, while the old one's call holds on.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A probe may still go to the old handler, so each round writes another until one is collected
  // or the time is up.
  for (bool arrived = false; !arrived && std::chrono::steady_clock::now() < bound; std::this_thread::yield()) {
    DebugOutput("probe\n");
    std::lock_guard<std::mutex> lock(collected.mutex);
    arrived = !collected.lines.empty();
  }
  EXPECT_FALSE(collected.lines.empty());
  EXPECT_FALSE(replaced);
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    // Changed under the mutex, so the waiting call cannot miss it between its check and its sleep.
    gate.open = true;
  }
  gate.changed.notify_all();
  replacer.join();
  writer.join();
  EXPECT_TRUE(replaced);
  SetLogHandler(nullptr, nullptr);
}
