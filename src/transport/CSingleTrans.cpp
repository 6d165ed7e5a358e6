#include "transport/CSingleTrans.h"

#include "transport/CMSStrategy.h"
#include "transport/CPacket.h"
#include "transport/VideoSendRules.h"

CSingleTrans::CSingleTrans(CMSStrategy* owner, CStatBandwidth::TickSource tickSource,
                           PeerDeleter deletePeer)
    : m_pOwner(owner), m_bandwidth(std::move(tickSource)), m_deletePeer(deletePeer) {}

// The strategy always closes the transport before its last Release.
CSingleTrans::~CSingleTrans() = default;

bool CSingleTrans::Attach(Larkspan::INetPeer* peer) {
  Close();
  m_pPeer = peer;
  if (!m_pPeer) return false;
  Larkspan::NetPeerConfig config;
  m_pPeer->GetConfig(&config);
  config.pSink = this;
  m_pPeer->SetConfig(&config);
  return m_pPeer->Resume();
}

void CSingleTrans::Close() {
  Larkspan::INetPeer* const peer = m_pPeer;
  if (!peer) return;
  m_pPeer = nullptr;
  peer->Close();
  if (m_deletePeer) m_deletePeer(peer);
}

void CSingleTrans::SetIdle(bool idle) {
  m_bIdle = idle;
  if (idle)
    m_bandwidth.BeginIdle();
  else
    m_bandwidth.EndIdle();
}

CSingleTrans::SendResult CSingleTrans::Send(const CPacket* packet, uint32_t* written) {
  if (m_subBuffer.PutPacket(packet) != 0) return SendResult::kNothing;
  return SendChunk(written);
}

CSingleTrans::SendResult CSingleTrans::SendChunk(uint32_t* written) {
  if (!m_pPeer) return SendResult::kNothing;
  ByteBuffer chunk = m_subBuffer.PopChunk();
  if (chunk.Size() == 0) return SendResult::kNothing;
  if (!m_pPeer->Send(chunk.Data(), static_cast<int>(chunk.Size()))) return SendResult::kRefused;
  if (written) *written = chunk.Size();
  return SendResult::kWritten;
}

int32_t CSingleTrans::GetBandwidth() const {
  return VideoSendRules::TruncatedEstimate(m_bandwidth.GetBandwidth());
}

void CSingleTrans::OnRecv(const char* data, int length) {
  if (!data || length < 0) return;
  const RefPtr<CSingleTrans> self(this);  // the strategy may drop us meanwhile
  m_reader.SetInput(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
  const uint8_t* record = nullptr;
  uint32_t recordLength = 0;
  while (m_reader.Next(&record, &recordLength) == CStreamRecordReader::RECORD)
    m_pOwner->OnRecv(reinterpret_cast<const char*>(record), static_cast<int>(recordLength));
}

void CSingleTrans::OnSent(int bytes) {
  const RefPtr<CSingleTrans> self(this);
  m_bandwidth.AddSample(bytes);
  m_pOwner->OnTransSent(this);
}

void CSingleTrans::OnClose(int value) {
  const RefPtr<CSingleTrans> self(this);
  m_pOwner->RemoveTrans(this);
}
