#pragma once
// A counted object for timer and camera tests: records its calls and the
// thread it was destroyed on.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"
#include "frame/IRefCount.h"

class CountedObject final : public IRefCount {
 public:
  int AddRef() override { return ++m_nCount; }
  // Every release notifies, under the lock, so a test can wait for any
  // count; once a waiter has seen it, this thread no longer touches the object.
  int Release() override {
    int n = 0;
    calls.Update([&] {
      n = --m_nCount;
      if (n == 0) {
        m_destroyedOn = std::this_thread::get_id();
        m_bDestroyed = true;
      }
    });
    return n;
  }
  void Tick() { Record("tick"); }
  void Tock() { Record("tock"); }

  int Count() const { return m_nCount.load(); }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(calls.Mutex());
    return m_calls;
  }
  bool WaitCalls(size_t n) {
    return calls.Wait([this, n] { return m_calls.size() >= n; });
  }

  Signal calls;
  std::vector<std::string> m_calls;  // guarded by calls' mutex
  std::thread::id m_destroyedOn;
  bool m_bDestroyed = false;

 private:
  void Record(const char* what) {
    calls.Update([&] { m_calls.push_back(what); });
  }
  std::atomic<int> m_nCount{1};
};
