#include "camera/CCam.h"

#include <algorithm>

#include "buffer/CPacket.h"
#include "buffer/SharedPayload.h"
#include "camera/CCamMgr.h"
#include "camera/CRecoveryTicker.h"
#include "camera/CTimerThread.h"
#include "camera/ICamChannel.h"
#include "camera/IStreamRecver.h"
#include "frame/ErrorCodes.h"
#include "frame/RefPtr.h"
#include "platform/SystemInfo.h"

namespace {
constexpr int kStopDelaySeconds = 8;
constexpr int kRestartDelaySeconds = 1;
}  // namespace

CCam::CCam(CCamMgr* owner, CTimerThread* timer, CRecoveryTicker* ticker, const RecoveryLimits& limits)
    : m_recovery(limits), m_pOwner(owner), m_pTimer(timer), m_pTicker(ticker) {}

int CCam::AddRef() { return ++m_nRefCount; }

int CCam::Release() {
  int32_t count = m_nRefCount.load();
  // Two references with a channel set: ours and the channel's. Giving ours
  // back may leave the camera to its channel alone, which retires it.
  while (count != 2 || m_pChannel.load() == nullptr) {
    if (m_nRefCount.compare_exchange_weak(count, count - 1)) {
      if (count == 1) delete this;
      return count - 1;
    }
  }
  return m_pOwner ? m_pOwner->ReleaseCamera(this) : ReleaseNearLast();
}

int CCam::ReleaseNearLast() {
  const int32_t n = --m_nRefCount;
  if (n != 1) return n;
  ICamChannel* channel = m_pChannel.exchange(nullptr);
  if (channel == nullptr) return n;
  if (m_pTicker) m_pTicker->Remove(this);  // before the camera is freed
  channel->Detach();  // gives back the channel's reference: this camera is freed
  channel->Release();
  return 0;
}

void CCam::OnData(ICamChannel* channel, const uint8_t* data, uint32_t length, const FrameDesc* desc) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (desc->dwFrameType == 0)
    m_dwGopPos = 0;
  else
    ++m_dwGopPos;
  // One copy of the frame; each receiver's packet is a header of its own over it.
  const RefPtr<SharedPayload> payload =
      m_receivers.empty() ? RefPtr<SharedPayload>() : SharedPayload::Copy(data, length);
  for (IStreamRecver* receiver : m_receivers) {
    RefPtr<CPacket> packet = RefPtr<CPacket>::Adopt(CPacket::Create());
    if (!packet || !packet->BuildOver(payload)) {
      receiver->OnStreamError(0, ERR_NO_MEMORY);
      continue;
    }
    packet->SetPayloadType(static_cast<uint8_t>(desc->dwPayloadType));
    packet->SetFrameType(static_cast<uint8_t>(desc->dwFrameType));
    packet->SetBitType(static_cast<uint8_t>(desc->dwFrameType));
    packet->SetFrameSize(static_cast<uint16_t>(desc->dwWidth), static_cast<uint16_t>(desc->dwHeight));
    packet->SetTimestamp(desc->dwTimestamp);
    packet->SetFrameSeq(m_dwFrameSeq);
    packet->SetSubSeqInGop(static_cast<uint8_t>(m_dwGopPos));
    packet->SetPacketSeq(0);
    packet->SetTotalPacket(1);
    packet->SetCPacketNum(0);
    packet->SetIsDroppable(false);
    packet->SetMarker(true);
    (void)receiver->OnPacket(packet.Get());  // a refusal is the receiver's business
  }
  ++m_dwFrameSeq;
  // Frames back after a fault have no code of their own: the health's
  // count of recoveries tells the host.
  (void)m_recovery.Frame(zemrix::TickCount());
}

void CCam::OnError(ICamChannel* channel, int code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const RecoveryActions actions = m_recovery.Fault(code, zemrix::TickCount());
  if (actions.nReportCode != 0) Report(actions.nReportCode);
}

void CCam::Report(int code) {
  for (IStreamRecver* receiver : m_receivers) receiver->OnStreamError(0, code);
}

int CCam::SetChannel(ICamChannel* channel, const CamKey& key) {
  std::lock_guard<std::mutex> lock(m_mutex);
  channel->AddRef();
  m_key = key;
  m_pChannel.store(channel);
  return 0;
}

int CCam::AddReceiver(IStreamRecver* receiver) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  {
    // Listed before the channel starts, so that frames it delivers while
    // starting already reach the first receiver.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_receivers.push_back(receiver);
  }
  if (m_pTicker) m_pTicker->Add(this);
  if (!m_bStarted) StartChannel(0);
  return 0;
}

void CCam::StartChannel(int failureCode) {
  const int result = m_pChannel.load()->Start();
  m_bStarted = result == 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint32_t now = zemrix::TickCount();
  const RecoveryActions actions =
      result == 0 ? m_recovery.Opened(now) : m_recovery.OpenFailed(failureCode != 0 ? failureCode : result, now);
  if (actions.nReportCode != 0) Report(actions.nReportCode);
}

void CCam::RemoveReceiver(IStreamRecver* receiver) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = std::find(m_receivers.begin(), m_receivers.end(), receiver);
  if (found == m_receivers.end()) return;
  m_receivers.erase(found);
  if (m_receivers.empty()) m_pTimer->Schedule(this, &CCam::StopIfIdle, kStopDelaySeconds);
}

void CCam::StopIfIdle() {
  std::lock_guard<std::mutex> control(m_controlMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_receivers.empty()) return;
    m_recovery.Stopped();
  }
  if (m_bStarted) m_pChannel.load()->Stop();
  m_bStarted = false;
}

void CCam::Restart() {
  std::lock_guard<std::mutex> control(m_controlMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bStarted && m_receivers.empty()) return;
    m_recovery.Restarting();
    // Runs only after the Stop below: it needs the control lock.
    m_pTimer->Schedule(this, &CCam::StartIfNeeded, kRestartDelaySeconds);
  }
  if (m_bStarted) m_pChannel.load()->Stop();
  m_bStarted = false;
}

void CCam::StartIfNeeded() {
  std::lock_guard<std::mutex> control(m_controlMutex);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receivers.empty()) {
      m_recovery.Stopped();
      return;
    }
  }
  if (!m_bStarted) StartChannel(ERR_TASK_REFUSED);
}

void CCam::OnTick(uint32_t nowMs) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  RecoveryActions actions;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_receivers.empty()) return;  // nobody to recover for; the delayed stop follows
    actions = m_recovery.Tick(nowMs);
    if (actions.nReportCode != 0) Report(actions.nReportCode);
  }
  if (!actions.bReopen) return;
  if (m_bStarted) m_pChannel.load()->Stop();
  StartChannel(0);
}

CameraHealth CCam::Health() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_recovery.Health(zemrix::TickCount());
}

int CCam::Control(int command, int stop) {
  std::lock_guard<std::mutex> control(m_controlMutex);
  return m_pChannel.load()->Control(command, stop);
}
