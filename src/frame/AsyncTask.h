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
  // Runs the operation on the target as the class that declared it, whose
  // CRefCount part need not be at its start.
  void (*pfnRun)(const AsyncTask&) = nullptr;
};

template <class T>
AsyncTask MakeAsyncTask(T* target, void (T::*operation)(uintptr_t), uintptr_t argument) {
  AsyncTask task;
  task.pTarget = static_cast<CRefCount*>(target);
  task.pfnOperation = static_cast<AsyncOperation>(operation);
  task.argument = argument;
  task.pfnRun = [](const AsyncTask& queued) {
    const auto own = static_cast<void (T::*)(uintptr_t)>(queued.pfnOperation);
    (static_cast<T*>(queued.pTarget)->*own)(queued.argument);
  };
  return task;
}
