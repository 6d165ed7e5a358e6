#pragma once
#include <cstdint>

#include "frame/CRefCount.h"

// An operation of a counted object taking one machine-word argument.
using AsyncOperation = void (CRefCount::*)(uintptr_t);

// One queued unit of work. While queued it holds one reference to its target.
struct AsyncTask {
  CRefCount* pTarget = nullptr;
  AsyncOperation pfnOperation = nullptr;
  uintptr_t argument = 0;
};
