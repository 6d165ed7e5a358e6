/*
 * Records what a session hands its owner and builds the packet bytes that tests compare against.
 * Tests make a packet, push it or feed its framed form to a peer, then compare the recorded bytes
 * with BytesOf or RecordOf. The owner's lists are guarded by the one mutex inside its Signal, so
 * reports can come from another thread than the one that reads or waits.
 */
#pragma once
// Doubles for the audio session and strategy tests: the shared peer double,
// a session owner that records what it is told, and packets that pass the
// receive checks.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "FakeNetPeer.h"
#include "frame/RefPtr.h"
#include "Signal.h"
#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "transport/ISessionOwner.h"
#include "transport/LinkKey.h"

class RecordingOwner final : public ISessionOwner {
 public:
  struct Closed {
    int mediaType;
    LinkKey key;
  };

  void OnSessionPacket(CPacket* packet) override {
    m_signal.Update([&] {
      m_packets.emplace_back(packet->GetLength(), '\0');
      // The slice starts past the record header, so just the packet's own bytes are kept; copying
      // them lets the recording outlive the packet.
      CopyRecordSlice(*packet, StreamRecord::kHeaderSize, packet->GetLength(),
                      reinterpret_cast<uint8_t*>(&m_packets.back()[0]));
    });
  }
  void OnSessionLinkClosed(int mediaType, const LinkKey* key) override {
    m_signal.Update([&] { m_closed.push_back(Closed{mediaType, *key}); });
  }
  std::vector<std::string> Packets() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_packets;
  }
  bool WaitPackets(size_t count) {
    return m_signal.Wait([&] { return m_packets.size() >= count; });
  }
  bool WaitPacketsOfLength(size_t length, size_t count) {
    return m_signal.Wait([&] {
      size_t n = 0;
      for (const std::string& p : m_packets) n += p.size() == length;
      return n >= count;
    });
  }
  std::vector<Closed> ClosedLinks() {
    std::lock_guard<std::mutex> lock(m_signal.Mutex());
    return m_closed;
  }

 private:
  Signal m_signal;
  std::vector<std::string> m_packets;
  std::vector<Closed> m_closed;
};

// A packet of `length` bytes in all (at least 41) that passes the receive
// checks, payload bytes counting up from `seed`.
inline RefPtr<CPacket> MakeAudioPacket(uint32_t length, uint8_t seed = 0, uint8_t payloadType = 0) {
  // Unsigned subtraction: a length below the header size would wrap to a huge payload.
  std::vector<uint8_t> payload(length - CPacketView::kHeaderSize);
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(seed + i);
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  packet->BuildFromPayload(payload.data(), static_cast<uint32_t>(payload.size()));
  // A source of 0, 0 fails the packet check, so a nonzero one is set.
  packet->SetSourceId(0x12, 0x34);
  packet->SetPayloadType(payloadType);
  return packet;
}

inline std::string BytesOf(const CPacket& packet) {
  std::string bytes(packet.GetLength(), '\0');
  CopyRecordSlice(packet, StreamRecord::kHeaderSize, packet.GetLength(), reinterpret_cast<uint8_t*>(&bytes[0]));
  return bytes;
}

// Tag, little-endian length, the bytes.
inline std::string RecordOf(const std::string& bytes) {
  std::string record = "Tq8R";
  const uint32_t length = static_cast<uint32_t>(bytes.size());
  // Low byte first: a 1000-byte packet (0x3E8) gets E8 03 00 00, and its record is 1008 bytes
  // long.
  for (int i = 0; i < 4; ++i) record.push_back(static_cast<char>(length >> (8 * i)));
  return record + bytes;
}
inline std::string RecordOf(const CPacket& packet) { return RecordOf(BytesOf(packet)); }

inline int RefCountOf(CPacket& packet) {
  // AddRef returns the raised count, so one is taken off; the caller must hold a reference, or
  // Release would free the packet.
  const int count = packet.AddRef() - 1;
  packet.Release();
  return count;
}
