#pragma once
// Doubles for the camera tests: a scriptable channel and device, and a
// receiver that keeps what it gets.
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "Signal.h"
#include "buffer/CPacket.h"
#include "camera/FrameDesc.h"
#include "camera/ICamChannel.h"
#include "camera/IDataSink.h"
#include "camera/IDev.h"
#include "camera/IStreamRecver.h"
#include "frame/RefPtr.h"

// A channel that counts what it is asked and delivers what the test gives it.
class FakeChannel final : public ICamChannel {
 public:
  int AddRef() override { return ++m_nRefCount; }
  int Release() override {
    const int n = --m_nRefCount;
    if (n == 0) {
      SetSink(nullptr);
      delete this;
    }
    return n;
  }
  int Control(int command, int stop) override {
    ++m_nControls;
    return m_bDetached ? -99 : command;
  }
  int Start() override {
    ++m_nStarts;
    const int result = m_nStartResult.load();
    if (result == 0) m_bPlaying = true;
    if (result == 0 && !m_startFrame.empty()) Deliver(0, 0, m_startFrame);
    return result;
  }
  void Stop() override {
    ++m_nStops;
    m_bPlaying = false;
  }
  int GetStreamInfo(StreamInfo*) override { return 0; }
  int SetStreamInfo(const StreamInfo*) override { return 0; }
  void Detach() override {
    m_bDetached = true;
    SetSink(nullptr);
  }

  void SetSink(IDataSink* sink) {
    IDataSink* old;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (sink) sink->AddRef();
      old = m_pSink;
      m_pSink = sink;
    }
    if (old) old->Release();  // outside the lock, as every channel does
  }
  // One frame to the sink, holding a reference around the delivery.
  void Deliver(uint32_t frameType, uint32_t timestamp, const std::vector<uint8_t>& bytes) {
    RefPtr<IDataSink> sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = RefPtr<IDataSink>(m_pSink);
    }
    if (!sink) return;
    FrameDesc desc;
    desc.dwPayloadType = 101;
    desc.dwFrameType = frameType;
    desc.dwWidth = 640;
    desc.dwHeight = 480;
    desc.dwTimestamp = timestamp;
    sink->OnData(this, bytes.data(), static_cast<uint32_t>(bytes.size()), &desc);
  }
  void Fail(int code) {
    RefPtr<IDataSink> sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = RefPtr<IDataSink>(m_pSink);
    }
    if (sink) sink->OnError(this, code);
  }

  std::atomic<int> m_nRefCount{0};
  std::atomic<int> m_nStarts{0};
  std::atomic<int> m_nStops{0};
  std::atomic<int> m_nControls{0};
  std::atomic<int> m_nStartResult{0};
  std::atomic<bool> m_bPlaying{false};
  std::atomic<bool> m_bDetached{false};
  std::vector<uint8_t> m_startFrame;  // delivered from inside a successful Start

 private:
  ~FakeChannel() = default;
  std::mutex m_mutex;
  IDataSink* m_pSink = nullptr;
};

// What happened to the fake devices of one test.
struct DeviceLog {
  std::atomic<int> nCreated{0};
  std::atomic<int> nLogins{0};   // logins that reached the "SDK"
  std::atomic<int> nLogouts{0};
  std::atomic<int> nDestroyed{0};
  std::atomic<int> nLoginResult{0};
  std::atomic<int> nChannelResult{0};
  // When set, a login that reaches the "SDK" opens `inLogin` and waits for
  // `loginGoes`, as a device that does not answer.
  Gate* pInLogin = nullptr;
  Gate* pLoginGoes = nullptr;
};

// A device that makes a new FakeChannel for every CreateChannel.
class FakeDev final : public IDev {
 public:
  FakeDev(DeviceLog* log, const char* address, int port) : m_pLog(log), m_address(address), m_nPort(port) {
    ++log->nCreated;
  }
  int CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) override {
    *channelOut = nullptr;
    const int result = m_pLog->nChannelResult.load();
    if (result != 0) return result;
    FakeChannel* created = new FakeChannel;
    created->SetSink(sink);
    created->AddRef();  // the device's own, as a channel table would hold
    m_channels.push_back(created);
    *channelOut = created;
    return 0;
  }
  int Login(const char* user, const char* password) override {
    if (m_bLoggedIn) return (m_user == user && m_password == password) ? 0 : -1;
    ++m_pLog->nLogins;
    if (m_pLog->pLoginGoes) {
      m_pLog->pInLogin->Open();
      m_pLog->pLoginGoes->WaitOpen();
    }
    const int result = m_pLog->nLoginResult.load();
    if (result != 0) return result;
    m_user = user;
    m_password = password;
    m_bLoggedIn = true;
    return 0;
  }
  int Logout() override {
    ++m_pLog->nLogouts;
    m_bLoggedIn = false;
    return 0;
  }
  DevKey GetAddress() override { return DevKey{}; }
  void Destroy() override {
    ++m_pLog->nDestroyed;
    for (FakeChannel* channel : m_channels) channel->Release();
    delete this;
  }

 private:
  ~FakeDev() = default;
  DeviceLog* m_pLog;
  std::string m_address;
  int m_nPort;
  bool m_bLoggedIn = false;
  std::string m_user;
  std::string m_password;
  std::vector<FakeChannel*> m_channels;
};

// A receiver that keeps its packets and errors.
class FakeRecver final : public IStreamRecver {
 public:
  ~FakeRecver() {
    for (CPacket* packet : packets) packet->Release();
  }
  int OnPacket(CPacket* packet) override {
    packet->AddRef();
    signal.Update([&] { packets.push_back(packet); });
    return 0;
  }
  void OnStreamError(int ignored, int code) override {
    signal.Update([&] { errors.push_back(code); });
  }
  size_t PacketCount() {
    std::lock_guard<std::mutex> lock(signal.Mutex());
    return packets.size();
  }
  std::vector<int> Errors() {
    std::lock_guard<std::mutex> lock(signal.Mutex());
    return errors;
  }

  Signal signal;
  std::vector<CPacket*> packets;  // guarded by signal's mutex
  std::vector<int> errors;
};
