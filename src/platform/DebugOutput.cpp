#include "platform/DebugOutput.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zemrix {
namespace {

std::mutex& SinkMutex() {
  static std::mutex m;
  return m;
}

DebugSink& Sink() {
  static DebugSink s;
  return s;
}

#ifndef _WIN32
bool StdErrWanted() {
  static const bool wanted = [] {
    const char* v = std::getenv("ZEMRIX_DEBUG_STDERR");
    return v != nullptr && *v != '\0';
  }();
  return wanted;
}
#endif

}  // namespace

void DebugOutput(const char* text) {
  if (text == nullptr) return;
#ifdef _WIN32
  OutputDebugStringA(text);
#else
  if (StdErrWanted()) std::fputs(text, stderr);
#endif
  DebugSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink) sink(text);
}

void DebugPrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n >= 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    std::vsnprintf(buf.data(), buf.size(), format, args);
    DebugOutput(buf.data());
  }
  va_end(args);
}

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  DebugSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace zemrix
