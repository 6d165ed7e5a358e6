#pragma once
// Results of the simulated vendor libraries: 0 or a value with the top bit set.
#include <cstdint>

namespace vvtksim {

constexpr int32_t kOk = 0;
constexpr int32_t kErrNotFound = static_cast<int32_t>(0x80000002u);   // no such camera
constexpr int32_t kErrArgument = static_cast<int32_t>(0x80000003u);   // null or malformed input
constexpr int32_t kErrInjected = static_cast<int32_t>(0x80000004u);   // a fault the test asked for
constexpr int32_t kErrRefused = static_cast<int32_t>(0x80000005u);    // wrong credentials, wrong version, full
constexpr int32_t kErrHandle = static_cast<int32_t>(0x80000006u);     // unknown handle
constexpr int32_t kErrState = static_cast<int32_t>(0x80000007u);      // not configured or not bound

}  // namespace vvtksim
