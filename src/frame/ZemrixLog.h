#pragma once
// The library's trace lines, for a host that wants them in its own log. Each
// line is "[SECONDS] LEVEL TEXT\n" with SECONDS on a monotonic clock; the
// environment variable ZEMRIX_LOG=error|warn|info|debug picks the least
// severe level passed on (default debug: every line).
#include "frame/ZemrixApi.h"

enum { ZEMRIX_LOG_ERROR = 0, ZEMRIX_LOG_WARN = 1, ZEMRIX_LOG_INFO = 2, ZEMRIX_LOG_DEBUG = 3 };

// Called on the library thread that wrote the line; it should return soon
// and must not call ZemrixSetLogCallback.
typedef void (*ZemrixLogCallback)(void* context, int level, const char* line);

// Sets the callback (null: none) and the context it is called with. Once it
// returns, the previous callback is called no more.
extern "C" ZEMRIX_API void ZemrixSetLogCallback(ZemrixLogCallback callback, void* context);
