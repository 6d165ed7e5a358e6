#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "frame/CRefCount.h"
#include "frame/ZemrixStats.h"

// One host's request for an endpoint's figures: the host waits while the
// endpoint's task thread fills the record. Counted, so that a host that gave
// up waiting leaves the task a live record to fill.
class CStatsRequest final : public CRefCount {
 public:
  void DeleteThis() override { delete this; }

  // On the task thread: the record to fill, then Done.
  ZemrixStats& Record() { return m_stats; }
  void Done() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bDone = true;
    m_done.notify_all();
  }

  // On the host's thread: whether the record was filled in time.
  bool Wait(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_done.wait_for(lock, timeout, [this] { return m_bDone; });
  }

 private:
  ~CStatsRequest() = default;

  ZemrixStats m_stats{};  // the task thread's until Done, the host's after
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_bDone = false;  // guarded by m_mutex
};
