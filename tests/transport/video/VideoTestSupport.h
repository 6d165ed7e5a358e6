#pragma once
// Shared pieces of the video strategy's tests: a recording session, a
// simulated clock, packets of GOPs, and the packets found in sent bytes.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "../../buffer/TestPackets.h"
#include "buffer/CPacket.h"
#include "frame/RefPtr.h"
#include "transport/IStrategyApp.h"

class RecordingApp final : public IStrategyApp {
 public:
  void OnPacket(CPacket* packet) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_packets.push_back(BytesOf(*packet));
  }
  void OnLinkClosed(const LinkKey* key) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nLinkClosed;
    m_lastKey = *key;
  }
  std::vector<std::vector<uint8_t>> Packets() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_packets;
  }
  int LinkClosed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nLinkClosed;
  }
  LinkKey LastKey() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastKey;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::vector<uint8_t>> m_packets;
  int m_nLinkClosed = 0;
  LinkKey m_lastKey;
};

// One packet of a frame inside a GOP: GopSeq = frameSeq - subSeq. Unlike a
// buffer test's packet, its bit type is 0 unless set.
struct GopPacket : FramePacket {
  GopPacket() { bitType = 0; }
  uint32_t gopSeq = 0;
};

inline RefPtr<CPacket> MakeGopPacket(const GopPacket& g) {
  RefPtr<CPacket> packet = MakeFramePacket(g);
  packet->SetSubSeqInGop(static_cast<uint8_t>(g.frameSeq - g.gopSeq));
  return packet;
}

// A key frame of one packet that opens GOP `gopSeq`.
inline RefPtr<CPacket> KeyFrame(uint32_t gopSeq, uint32_t length = 100) {
  GopPacket g;
  g.gopSeq = gopSeq;
  g.frameSeq = gopSeq;
  g.length = length;
  return MakeGopPacket(g);
}

struct SentPacket {
  uint32_t frameSeq;
  uint16_t packetSeq;
  uint32_t length;
  bool operator==(const SentPacket& o) const {
    return frameSeq == o.frameSeq && packetSeq == o.packetSeq && length == o.length;
  }
};

// The packets of the complete stream records in `bytes`; *rest (when given)
// receives the bytes after the last complete record.
inline std::vector<SentPacket> ParseRecords(const std::string& bytes, size_t* rest = nullptr) {
  std::vector<SentPacket> packets;
  size_t at = 0;
  while (bytes.size() - at >= 8 && bytes.compare(at, 4, "Tq8R") == 0) {
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= uint32_t{static_cast<uint8_t>(bytes[at + 4 + i])} << (8 * i);
    if (bytes.size() - at - 8 < length) break;
    RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
    packet->ParseFrom(reinterpret_cast<const uint8_t*>(bytes.data() + at + 8), length);
    packets.push_back({packet->GetFrameSeq(), packet->GetPacketSeq(), length});
    at += 8 + length;
  }
  if (rest) *rest = bytes.size() - at;
  return packets;
}

inline std::string RecordText(const CPacket& packet) {
  const std::vector<uint8_t> record = RecordOf(packet);
  return std::string(record.begin(), record.end());
}
