#pragma once
// A simulated DVR for the stand-in tests, and a recorder of what the
// real-data callback delivers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Signal.h"
#include "dvr/DvrSim.h"
#include "platform/HCNetSDK.h"

struct DeliveredBlock {
  int32_t lPlayHandle;
  uint32_t dwDataType;
  std::vector<uint8_t> bytes;
};

class BlockRecorder {
 public:
  static void Callback(int32_t playHandle, uint32_t dataType, uint8_t* data, uint32_t length, void* context) {
    auto* self = static_cast<BlockRecorder*>(context);
    self->m_signal.Update([&] { self->m_blocks.push_back(DeliveredBlock{playHandle, dataType, {data, data + length}}); });
  }

  // Waits until the stream bytes (data type 2) add up to at least `bytes`.
  bool WaitStreamBytes(size_t bytes) {
    return m_signal.Wait([&] { return StreamBytesLocked() >= bytes; });
  }
  bool WaitBlocks(size_t count) {
    return m_signal.Wait([&] { return m_blocks.size() >= count; });
  }
  std::vector<DeliveredBlock> Blocks() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_blocks;
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_blocks.size();
  }

 private:
  size_t StreamBytesLocked() const {
    size_t total = 0;
    for (const DeliveredBlock& block : m_blocks) {
      total += block.dwDataType == kNetDvrStreamData ? block.bytes.size() : 0;
    }
    return total;
  }

  Signal m_signal;
  std::vector<DeliveredBlock> m_blocks;
};

class DvrFixture : public ::testing::Test {
 protected:
  static constexpr const char* kAddress = "10.0.0.7";
  static constexpr uint16_t kPort = 8000;
  static constexpr int32_t kFirstChannel = 33;

  void SetUp() override {
    dvrsim::Reset();
    dvrsim::DvrSetup dvr;
    dvr.sAddress = kAddress;
    dvr.wPort = kPort;
    dvr.sUser = "admin";
    dvr.sPassword = "12345";
    dvr.byChanNum = 4;
    dvr.byStartChan = kFirstChannel;
    dvr.fSpeed = 0;  // as fast as the test takes it
    dvrsim::AddDvr(dvr);
  }
  void TearDown() override { dvrsim::Reset(); }

  void Change(const std::function<void(dvrsim::DvrSetup&)>& change) {
    ASSERT_TRUE(dvrsim::UpdateDvr(kAddress, kPort, change));
  }
  int32_t Login() {
    NetDvrDeviceInfo info;
    return NET_DVR_Login_V30(kAddress, kPort, "admin", "12345", &info);
  }
  int32_t Play(int32_t userId, int32_t dvrChannel) {
    char empty[] = "";
    NetDvrClientInfo client{dvrChannel, 0, nullptr, empty};
    return NET_DVR_RealPlay_V30(userId, &client, nullptr, nullptr, 0);
  }
};
