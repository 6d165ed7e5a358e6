#pragma once
// Doubles of what a host gives the library, and a way to wait for a task
// thread, shared by the endpoint and end-to-end tests.
#include <functional>
#include <mutex>
#include <vector>

#include "Signal.h"
#include "frame/CAsyncThread.h"
#include "frame/RefPtr.h"
#include "frame/Zemrix.h"

// Runs `work` on `thread` and waits for it: everything queued there before
// has run by then.
inline bool RunOn(CAsyncThread* thread, std::function<void()> work = [] {}) {
  struct Task final : CRefCount {
    void DeleteThis() override { delete this; }
    void Run(uintptr_t) {
      work();
      signal.Update([this] { bDone = true; });
    }
    std::function<void()> work;
    Signal signal;
    bool bDone = false;
  };
  RefPtr<Task> task = MakeRef<Task>();
  task->work = std::move(work);
  if (!thread->Post(task.Get(), &Task::Run, 0)) return false;
  return task->signal.Wait([&] { return task->bDone; });
}

// Keeps every code the library reports, in order; stays subscribed.
class RecordingCallback final : public IErrorCallback {
 public:
  int OnError(CZemrix*, int code) override {
    signal.Update([&] { codes.push_back(code); });
    return 1;
  }
  std::vector<int> Codes() {
    std::lock_guard<std::mutex> lock(signal.Mutex());
    return codes;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(signal.Mutex());
    codes.clear();
  }
  // Waits until at least `count` codes have come.
  bool WaitForCodes(size_t count) {
    return signal.Wait([&] { return codes.size() >= count; });
  }

  Signal signal;
  std::vector<int> codes;  // guarded by signal's mutex
};
