/*
 * Carries each trace line from the calling thread to up to three receivers. The debug sink gets
 * the raw text first, whatever its level; lines that pass the threshold are then formatted and go
 * to the platform's output and the host's handler. Sink and handler are both called outside their
 * mutexes, so they may trace themselves or run slowly without blocking other threads on a lock.
 * Handler calls are counted by generation, which is how SetLogHandler knows when a replaced
 * handler has finished.
 */
#include "platform/DebugOutput.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/ProcessEnd.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zemrix {
namespace {

// Never destroyed: threads and static destructors may still trace while the
// process ends.
std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

DebugSink& Sink() {
  static DebugSink* s = new DebugSink;
  return *s;
}

// The host's handler and the calls under way: SetLogHandler waits for those
// of the handlers it replaced (not for those of the new one), so that a host
// may free its context once it returned.
struct Handler {
  std::mutex mutex;
  std::condition_variable idle;
  LogHandler function = nullptr;
  void* context = nullptr;
  uint64_t generation = 0;  // one more with every SetLogHandler
  int currentCalls = 0;     // of this generation's handler
  int earlierCalls = 0;     // of replaced handlers
};

Handler& TheHandler() {
  static Handler* h = new Handler;
  return *h;
}

const char* EnvironmentValue(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

LogLevel Threshold() {
  // Read once, on first use; later changes to the environment have no effect.
  static const LogLevel level = LogLevelFromText(EnvironmentValue("ZEMRIX_LOG"), LogLevel::kDebug);
  return level;
}

#ifndef _WIN32
bool StdErrWanted() {
  static const bool wanted = EnvironmentValue("ZEMRIX_LOG") != nullptr || EnvironmentValue("ZEMRIX_DEBUG_STDERR") != nullptr;
  return wanted;
}
#endif

double SecondsSinceFirstLine() {
  // Set by the first line that passes the threshold, as LogLine asks for the time only after that
  // check. It is taken before the second reading, so the result is not negative.
  static const auto start = std::chrono::steady_clock::now();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

const char* LevelName(LogLevel level) {
  static const char* const kNames[] = {"error", "warn", "info", "debug"};
  return kNames[static_cast<int>(level)];
}

void CallHandler(LogLevel level, const std::string& line) {
  Handler& h = TheHandler();
  LogHandler function;
  void* context;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(h.mutex);
    if (h.function == nullptr) return;
    function = h.function;
    context = h.context;
    generation = h.generation;
    // Counted under the same lock that read the function and context, so a SetLogHandler coming
    // right after sees this call and waits for it.
    ++h.currentCalls;
  }
  function(context, static_cast<int>(level), line.c_str());
  std::lock_guard<std::mutex> lock(h.mutex);
  // If the handler was replaced during the call, SetLogHandler has already moved this call to
  // earlierCalls, so it must be taken off there. The last one wakes the waiting setter.
  if (generation == h.generation) {
    --h.currentCalls;
  } else if (--h.earlierCalls == 0) {
    h.idle.notify_all();
  }
}

void CallSink(const char* text) {
  DebugSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink) sink(text);
}

std::string Format(const char* format, va_list args) {
  // The measuring pass consumes its argument list, so it works on a copy and leaves `args` for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // vsnprintf returns the length without the terminating zero, which needs one byte more.
  std::vector<char> buf(static_cast<size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  return std::string(buf.data(), static_cast<size_t>(n));
}

}  // namespace

std::string FormatLogLine(LogLevel level, double seconds, const char* text) {
  size_t length = std::strlen(text);
  // Drops just one trailing newline: "a\n" and "a" give the same line, while "a\n\n" keeps an
  // empty line.
  if (length > 0 && text[length - 1] == '\n') --length;
  char head[48];
  std::snprintf(head, sizeof head, "[%11.6f] %-5s ", seconds, LevelName(level));
  return head + std::string(text, length) + "\n";
}

LogLevel LogLevelFromText(const char* text, LogLevel fallback) {
  if (text == nullptr) return fallback;
  // The match is exact, so "WARN" gives the fallback. The names are those LevelName prints, which
  // keeps both directions in step.
  for (LogLevel level : {LogLevel::kError, LogLevel::kWarn, LogLevel::kInfo, LogLevel::kDebug})
    if (std::strcmp(text, LevelName(level)) == 0) return level;
  return fallback;
}

void LogLine(LogLevel level, const char* text) {
  // A process ending under the library has ended its other threads, maybe
  // inside these locks or the host's handler: nothing is traced then.
  if (text == nullptr || ProcessIsEnding()) return;
  CallSink(text);
  // Larger numbers are less severe: with a threshold of kWarn (1), info (2) is dropped and error
  // (0) goes out.
  if (level > Threshold()) return;
  const std::string line = FormatLogLine(level, SecondsSinceFirstLine(), text);
#ifdef _WIN32
  OutputDebugStringA(line.c_str());
#else
  if (StdErrWanted()) std::fputs(line.c_str(), stderr);
#endif
  CallHandler(level, line);
}

void LogPrintf(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  LogLine(level, text.c_str());
}

void DebugOutput(const char* text) { LogLine(LogLevel::kDebug, text); }

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = Format(format, args);
  va_end(args);
  DebugOutput(text.c_str());
}

void SetLogHandler(LogHandler handler, void* context) {
  Handler& h = TheHandler();
  std::unique_lock<std::mutex> lock(h.mutex);
  h.function = handler;
  h.context = context;
  ++h.generation;
  // With two calls running in generation 5, the new generation is 6, earlierCalls becomes 2 and
  // currentCalls 0. Both calls find 5 != 6 when they return and count earlierCalls down to 0,
  // which ends the wait. Calls of the new handler are counted separately and cannot prolong it.
  h.earlierCalls += h.currentCalls;
  h.currentCalls = 0;
  h.idle.wait(lock, [&h] { return h.earlierCalls == 0; });
}

// Unlike SetLogHandler this does not wait: CallSink runs a copy, so a call under way may still be
// in the old sink afterwards.
DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace zemrix
