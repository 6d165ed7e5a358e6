#pragma once
// A channel's sink for tests: records frames and errors as they arrive, on
// whichever thread delivers them. Owned by the test; the count shows whether
// the channel gave its reference back.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "Signal.h"
#include "camera/IDataSink.h"

class RecordingSink final : public IDataSink {
 public:
  struct Frame {
    std::vector<uint8_t> bytes;
    FrameDesc desc;
    std::thread::id thread;
  };

  int AddRef() override { return ++m_nRefs; }
  int Release() override { return --m_nRefs; }
  void OnData(ICamChannel* channel, const uint8_t* data, uint32_t length, const FrameDesc* desc) override {
    m_signal.Update([&] { m_frames.push_back({std::vector<uint8_t>(data, data + length), *desc, std::this_thread::get_id()}); });
    if (m_onData) m_onData(channel);
  }
  void OnError(ICamChannel* /*channel*/, int code) override {
    m_signal.Update([&] { m_errors.push_back(code); });
  }

  bool WaitFrames(size_t n) {
    return m_signal.Wait([&] { return m_frames.size() >= n; });
  }
  bool WaitErrors(size_t n) {
    return m_signal.Wait([&] { return m_errors.size() >= n; });
  }
  std::vector<Frame> Frames() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_frames;
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_errors;
  }
  int Refs() const { return m_nRefs.load(); }
  // Runs on the delivering thread after each frame is recorded; set before streaming.
  void SetOnData(std::function<void(ICamChannel*)> onData) { m_onData = std::move(onData); }

 private:
  std::atomic<int> m_nRefs{0};
  Signal m_signal;
  std::vector<Frame> m_frames;
  std::vector<int> m_errors;
  std::function<void(ICamChannel*)> m_onData;
};
