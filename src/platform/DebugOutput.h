#pragma once
// The debugger output: OutputDebugStringA on Windows. Elsewhere the lines go
// to a sink that tests can install, and to standard error only when the
// environment variable ZEMRIX_DEBUG_STDERR is set to a non-empty value.
#include <functional>
#include <string>

namespace zemrix {

void DebugOutput(const char* text);

// printf-style formatting into one DebugOutput call.
void DebugPrintf(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Installs a sink that receives every line (also on Windows); an empty
// function removes it. Returns the previous sink.
using DebugSink = std::function<void(const std::string&)>;
DebugSink SetDebugSink(DebugSink sink);

}  // namespace zemrix
