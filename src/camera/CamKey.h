#pragma once
#include <cstdint>

#include "camera/DevKey.h"

// One camera: a device and one of its channels (counted from 1).
struct CamKey {
  DevKey devKey;
  uint16_t wChannel = 0;
};

inline bool operator==(const CamKey& a, const CamKey& b) {
  return a.devKey == b.devKey && a.wChannel == b.wChannel;
}
inline bool operator!=(const CamKey& a, const CamKey& b) { return !(a == b); }
