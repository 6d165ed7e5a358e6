/*
 * Links one peer to its strategy. Outgoing slices go from Write to the peer, and incoming bytes
 * are cut into records and passed up one at a time. Adopt must come before Resume, and Close ends
 * the use of the peer.
 */
#include "transport/CSingleTrans.h"

#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "transport/CMSStrategy.h"

CSingleTrans::CSingleTrans(CMSStrategy* owner, uint32_t id, PeerDeleter deletePeer, DeliveryProbe probe)
    : m_pOwner(owner), m_dwId(id), m_deletePeer(deletePeer), m_probe(probe) {}

// The strategy always closes the transport before its last Release.
CSingleTrans::~CSingleTrans() = default;

void CSingleTrans::Adopt(Larkspan::INetPeer* peer) {
  Close();
  m_pPeer = peer;
  if (!m_pPeer) return;
  Larkspan::NetPeerConfig config;
  // The configuration is read first and written back, so only the sink changes.
  m_pPeer->GetConfig(&config);
  config.pSink = this;
  m_pPeer->SetConfig(&config);
}

bool CSingleTrans::Resume() { return m_pPeer && m_pPeer->Resume(); }

void CSingleTrans::Close() {
  Larkspan::INetPeer* const peer = m_pPeer;
  if (!peer) return;
  // Cleared first, so a repeated Close finds no peer and cannot free it twice.
  m_pPeer = nullptr;
  peer->Close();
  if (m_deletePeer) m_deletePeer(peer);
}

namespace {
// What a peer calls when it has written (or dropped) a packet's bytes.
void ReleasePacket(void* packet) { static_cast<CPacket*>(packet)->Release(); }
}  // namespace

bool CSingleTrans::Write(const RefPtr<CPacket>& packet, uint32_t offset, uint32_t length) {
  if (!m_pPeer || !packet || length == 0) return false;
  ByteRun runs[2];
  const int count = RecordRuns(*packet, offset, length, runs);
  Larkspan::SendSlice slices[2];
  for (int i = 0; i < count; ++i) slices[i] = Larkspan::SendSlice{runs[i].pData, runs[i].dwLength};
  // Taken before the send, because the peer may finish and call ReleasePacket before SendGathered
  // returns. On a refusal the reference is dropped here instead.
  packet->AddRef();  // the peer's, until it has written them
  if (m_pPeer->SendGathered(slices, count, &ReleasePacket, packet.Get())) return true;
  packet->Release();
  return false;
}

bool CSingleTrans::QueryDelivery(Larkspan::NetPeerDelivery* delivery) {
  return m_probe && m_pPeer && m_probe(m_pPeer, delivery);
}

void CSingleTrans::OnRecv(const char* data, int length) {
  if (!data || length < 0) return;
  // The strategy may close and release this transport during the call, so a reference is held
  // until the handler returns.
  const RefPtr<CSingleTrans> self(this);
  m_reader.SetInput(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
  const uint8_t* record = nullptr;
  uint32_t recordLength = 0;
  while (m_reader.Next(&record, &recordLength) == CStreamRecordReader::RECORD)
    m_pOwner->OnRecv(reinterpret_cast<const char*>(record), static_cast<int>(recordLength));
}

void CSingleTrans::OnSent(int bytes) {
  const RefPtr<CSingleTrans> self(this);
  m_pOwner->OnTransSent(m_dwId, bytes);
}

void CSingleTrans::OnClose(int value) {
  const RefPtr<CSingleTrans> self(this);
  m_pOwner->RemoveTrans(m_dwId);
}
