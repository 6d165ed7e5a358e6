#pragma once
// A counted target for task tests: records what ran on it and when it died.
#include <string>
#include <thread>
#include <vector>

#include "Signal.h"
#include "frame/CRefCount.h"

class Counted final : public CRefCount {
 public:
  explicit Counted(Signal& signal, int* destroyed = nullptr) : m_signal(signal), m_pDestroyed(destroyed) {}

  void DeleteThis() override { delete this; }

  // Task operation: appends its argument to the log.
  void Record(uintptr_t value) {
    m_signal.Update([&] {
      m_log.push_back(static_cast<int>(value));
      m_threadId = std::this_thread::get_id();
    });
  }

  // Task operation: waits at the gate given as argument.
  void Block(uintptr_t gate) { reinterpret_cast<Gate*>(gate)->WaitOpen(); }

  std::vector<int> Log() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_log;
  }
  size_t LogSize() const { return m_log.size(); }  // call under the signal's mutex

  int Count() {
    AddRef();
    return Release();
  }

 private:
  ~Counted() {
    if (m_pDestroyed) m_signal.Update([&] { ++*m_pDestroyed; });
  }

  Signal& m_signal;
  int* m_pDestroyed;
  std::vector<int> m_log;
  std::thread::id m_threadId;
};
