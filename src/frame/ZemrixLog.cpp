/*
 * Passes the host's log callback on to zemrix::SetLogHandler.
 */
#include "frame/ZemrixLog.h"

#include "platform/DebugOutput.h"

// The level reaches the host as a plain int, so both enumerations must keep equal numbers.
static_assert(ZEMRIX_LOG_ERROR == static_cast<int>(zemrix::LogLevel::kError), "log levels");
static_assert(ZEMRIX_LOG_WARN == static_cast<int>(zemrix::LogLevel::kWarn), "log levels");
static_assert(ZEMRIX_LOG_INFO == static_cast<int>(zemrix::LogLevel::kInfo), "log levels");
static_assert(ZEMRIX_LOG_DEBUG == static_cast<int>(zemrix::LogLevel::kDebug), "log levels");

void ZemrixSetLogCallback(ZemrixLogCallback callback, void* context) { zemrix::SetLogHandler(callback, context); }
