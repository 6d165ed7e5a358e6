/*
 * Turns queued audio packets into stream blocks for one peer, and received stream bytes back into
 * packets. Outgoing, PushPacket queues, Fill has the splitter cut packets into chunks and joins
 * these into a block, and TrySend offers it to the peer; OnSent repeats the last two steps.
 * Incoming, OnRecv takes records from the reader and DeliverRecord passes valid packets to the
 * session. Init comes first, since Fill builds nothing without the splitter. Stop, RemoveLink and
 * EndLink end alike: they detach the peer under the mutex and close it outside.
 */
#include "transport/CAudioStrategy_TCP.h"

#include <cstring>
#include <iterator>
#include <new>

#include "buffer/CPacket.h"
#include "buffer/CPacketView.h"
#include "frame/RefPtr.h"
#include "platform/DebugOutput.h"
#include "platform/Invariant.h"
#include "platform/StdOutput.h"

CAudioStrategy_TCP::CAudioStrategy_TCP(const LinkKey* key, IStrategyApp* app, Larkspan::INetPeer* peer,
                                       PeerDeleter deleter)
    : m_key(key ? *key : LinkKey{}), m_deleter(deleter), m_pApp(app), m_pPeer(peer) {}

CAudioStrategy_TCP::~CAudioStrategy_TCP() {
  // Only a strategy released without Stop still holds its peer; no other
  // reference is left, so no event of it can be running.
  ClosePeer(m_pPeer);
}

bool CAudioStrategy_TCP::Init() {
  MutexLock lock(m_mutex);
  if (!m_pPeer) return false;
  // Cut before any event can arrive, so a strategy that fails never ran.
  std::unique_ptr<CTcpPackSplitter> splitter(new (std::nothrow) CTcpPackSplitter);
  if (!splitter) return false;
  splitter->Init(0);
  m_pSplitter = std::move(splitter);
  Larkspan::NetPeerConfig config;
  std::memset(&config, 0, sizeof config);
  // Read first, so that SetConfig changes nothing but the sink.
  m_pPeer->GetConfig(&config);
  config.pSink = this;
  // A peer that keeps its old sink would deliver this link's events elsewhere.
  if (!m_pPeer->SetConfig(&config)) return false;
  if (!m_pPeer->Resume()) {
    zemrix::WriteStdOut("Resume failure.\n");
    return false;
  }
  return true;
}

void CAudioStrategy_TCP::Stop() {
  RefPtr<CAudioStrategy_TCP> keep(this);
  Larkspan::INetPeer* peer = nullptr;
  {
    MutexLock lock(m_mutex);
    // From here on no packet or close reaches the session, which may go away once Stop returns.
    m_pApp = nullptr;
    peer = DetachPeer();
    DropWaiting();
  }
  ClosePeer(peer);
}

// Unlike Stop, this keeps the session pointer and the waiting packets, and unlike EndLink it
// reports no close.
void CAudioStrategy_TCP::RemoveLink() {
  RefPtr<CAudioStrategy_TCP> keep(this);
  Larkspan::INetPeer* peer = nullptr;
  {
    MutexLock lock(m_mutex);
    peer = DetachPeer();
  }
  ClosePeer(peer);
}

void CAudioStrategy_TCP::OnClose(int value) { EndLink(); }

void CAudioStrategy_TCP::EndLink() {
  RefPtr<CAudioStrategy_TCP> keep(this);
  Larkspan::INetPeer* peer = nullptr;
  {
    MutexLock lock(m_mutex);
    peer = DetachPeer();
    // Called under the lock so that a concurrent Stop cannot return, and the session disappear,
    // during the call.
    if (m_pApp) m_pApp->OnLinkClosed(&m_key);
  }
  ClosePeer(peer);
}

// Only the first caller gets the peer; later ones get null, which ClosePeer ignores, so the peer
// is closed and freed once.
Larkspan::INetPeer* CAudioStrategy_TCP::DetachPeer() {
  Larkspan::INetPeer* peer = m_pPeer;
  m_pPeer = nullptr;
  return peer;
}

void CAudioStrategy_TCP::ClosePeer(Larkspan::INetPeer* peer) {
  if (!peer) return;
  peer->Close();
  if (m_deleter) m_deleter(peer);
}

void CAudioStrategy_TCP::DropWaiting() {
  m_listPackets.clear();
  m_listChunks.clear();
}

// When too many packets wait, the oldest are dropped and the newest kept, so a slow link loses old
// audio first.
void CAudioStrategy_TCP::PushPacket(CPacket* packet) {
  if (!packet) return;
  MutexLock lock(m_mutex);
  try {
    m_listPackets.emplace_back(packet);
  } catch (const std::bad_alloc&) {
    return;  // dropped like any packet a slow link cannot take
  }
  while (m_listPackets.size() > kMaxWaiting) m_listPackets.pop_front();
  Fill();
  TrySend();
}

void CAudioStrategy_TCP::OnSent(int bytes) {
  MutexLock lock(m_mutex);
  if (!m_pApp || !m_pPeer) return;
  // Does nothing while a refused block is pending; TrySend then offers that same block again.
  Fill();
  TrySend();
}

void CAudioStrategy_TCP::Fill() {
  if (m_pPending || (m_listPackets.empty() && m_listChunks.empty()) || !m_pSplitter) return;
  ChunkList block;
  uint32_t total = 0;
  while (total < kBlockSize) {
    if (m_listChunks.empty()) {
      if (m_listPackets.empty()) break;
      // A packet that cannot be cut (no memory) is gone; the next one follows.
      m_pSplitter->SplitStream(m_listPackets, m_listChunks);
      continue;
    }
    total += m_listChunks.front().Size();
    block.splice(block.end(), m_listChunks, m_listChunks.begin());
  }
  if (total == 0) return;
  // Three chunks of 1500 bytes total 4500: the block takes 4380, and the last 120 bytes of the
  // third chunk wait for the next block.
  const uint32_t excess = total > kBlockSize ? total - kBlockSize : 0;
  const uint32_t size = total - excess;
  std::unique_ptr<ByteBuffer> pending(new (std::nothrow) ByteBuffer);
  ByteBuffer tail;
  const ByteBuffer& last = block.back();
  // Both allocations come before any chunk is changed, so a failure can put the whole list back.
  if (!pending || !pending->Allocate(size) ||
      (excess > 0 && !tail.Assign(last.Data() + last.Size() - excess, excess))) {
    // No memory for the block: the chunks wait, in order, for the next try.
    m_listChunks.splice(m_listChunks.begin(), block);
    return;
  }
  uint32_t offset = 0;
  for (const ByteBuffer& chunk : block) {
    const uint32_t take = &chunk == &last ? chunk.Size() - excess : chunk.Size();
    std::memcpy(pending->Data() + offset, chunk.Data(), take);
    offset += take;
  }
  ZX_DCHECK(offset == size);
  if (excess > 0) {
    // The cut chunk's node carries its last bytes to the front of the queue.
    block.back() = std::move(tail);
    // The rest must go to the front, ahead of later chunks, or the stream's bytes would be out of
    // order.
    m_listChunks.splice(m_listChunks.begin(), block, std::prev(block.end()));
  }
  m_pPending = std::move(pending);
}

void CAudioStrategy_TCP::TrySend() {
  if (!m_pPending || !m_pPeer) return;
  // A refused block is kept whole, and the next PushPacket or OnSent tries it again.
  if (m_pPeer->Send(m_pPending->Data(), static_cast<int>(m_pPending->Size()))) m_pPending.reset();
}

void CAudioStrategy_TCP::OnRecv(const char* data, int length) {
  CStreamRecordReader::Result result = CStreamRecordReader::NEED_INPUT;
  {
    MutexLock lock(m_mutex);
    if (!m_pApp || !data || length < 0) return;
    m_reader.SetInput(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(length));
    const uint8_t* record = nullptr;
    uint32_t recordLength = 0;
    while ((result = m_reader.Next(&record, &recordLength)) == CStreamRecordReader::RECORD) {
      DeliverRecord(record, recordLength);
    }
  }
  // Handled after the lock is released, because EndLink takes the mutex itself and closes the
  // peer.
  if (result != CStreamRecordReader::TOO_LONG) return;
  zemrix::DebugPrintf("(this=%p)CAudioStrategy_TCP::OnRecv: the peer sent a record longer than %u bytes; link closed",
                      static_cast<void*>(this), static_cast<unsigned>(StreamRecord::kPeerMaxLength));
  EndLink();
}

void CAudioStrategy_TCP::DeliverRecord(const uint8_t* record, uint32_t length) {
  // A malformed record is skipped and the link goes on. OnRecv has checked m_pApp under the same
  // lock, so it is not null here.
  if (length < CPacketView::kHeaderSize || !IsValidPacket(record, length)) return;
  RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
  if (!packet || !packet->ParseFrom(record, length)) return;
  m_pApp->OnPacket(packet.Get());
}

void CAudioStrategy_TCP::GetStat(int32_t* capacity, int32_t* bufferedBytes) {
  if (capacity) *capacity = 0;
  if (bufferedBytes) *bufferedBytes = 0;
}

uint16_t CAudioStrategy_TCP::GetLinkCount() {
  MutexLock lock(m_mutex);
  return m_pPeer ? 1 : 0;
}
