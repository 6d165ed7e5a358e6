#pragma once
// A condition variable with its state, for tests that wait on other threads:
// Wait returns when the predicate holds, or false after a generous bound so
// that a broken build fails instead of hanging.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

class Signal {
 public:
  // Notifies under the lock: a waiter that returns may destroy the Signal at
  // once, and nothing here touches it after the lock is given up.
  template <class F>
  void Update(F change) {
    std::lock_guard<std::mutex> lock(m_mutex);
    change();
    m_cv.notify_all();
  }

  template <class P>
  bool Wait(P predicate, std::chrono::seconds bound = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_cv.wait_for(lock, bound, predicate);
  }

  std::mutex& Mutex() { return m_mutex; }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
};

// A gate that threads wait at until the test opens it.
class Gate {
 public:
  void Open() {
    m_signal.Update([this] { m_bOpen = true; });
  }
  bool WaitOpen() {
    return m_signal.Wait([this] { return m_bOpen; });
  }

 private:
  Signal m_signal;
  bool m_bOpen = false;
};
