#pragma once
#include <cstdint>

// The system's code for an error of the DVR SDK (NET_DVR_GetLastError).
int MapDvrError(uint32_t sdkCode);
