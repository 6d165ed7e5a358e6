#pragma once
// Trace lines of the library. Each goes out as one line "[SECONDS] LEVEL
// TEXT\n", SECONDS on a monotonic clock since the first line: to the
// debugger output on Windows, elsewhere to standard error when ZEMRIX_LOG or
// ZEMRIX_DEBUG_STDERR is set to a non-empty value; and to the host's log
// handler when one is set. ZEMRIX_LOG=error|warn|info|debug picks the least
// severe level that goes out (default debug: every line).
#include <functional>
#include <string>

namespace zemrix {

enum class LogLevel : int { kError = 0, kWarn = 1, kInfo = 2, kDebug = 3 };

void LogLine(LogLevel level, const char* text);

// printf-style formatting into one LogLine call.
void LogPrintf(LogLevel level, const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 2, 3)))
#endif
    ;

// A debug-level line.
void DebugOutput(const char* text);

// printf-style formatting into one DebugOutput call.
void DebugPrintf(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The line as it goes out: "[  12.345678] warn  text\n" (one newline, also
// when `text` ends with one).
std::string FormatLogLine(LogLevel level, double seconds, const char* text);

// "error", "warn", "info" or "debug"; `fallback` for anything else or null.
LogLevel LogLevelFromText(const char* text, LogLevel fallback);

// The host's handler: called with every line that goes out, on the thread
// that wrote it; null removes it. Once SetLogHandler returns, the previous
// handler is called no more (it must not itself call SetLogHandler).
using LogHandler = void (*)(void* context, int level, const char* line);
void SetLogHandler(LogHandler handler, void* context);

// Installs a sink that receives the text of every line as written, whatever
// the level (also on Windows); an empty function removes it. Returns the
// previous sink.
using DebugSink = std::function<void(const std::string&)>;
DebugSink SetDebugSink(DebugSink sink);

}  // namespace zemrix
