/*
 * Carries a DVR's live stream from the SDK to a camera. Bind sets the device, the task thread and
 * the sink; Start opens a play and gives the SDK a callback, which passes blocks to the receive
 * policy. Parse feeds the blocks of the current play to the stream parser, and DeliverFrames hands
 * the resulting frames to the sink. Parse and Stop share one lock, so the parser is not closed
 * while a block is in it.
 */
#include "camera/CDvrCamChannel.h"

#include <cstring>
#include <new>
#include <vector>

#include "camera/CDvrErrorWindow.h"
#include "camera/CDvrProxy.h"
#include "camera/CamErrors.h"
#include "camera/DvrStreamTables.h"
#include "camera/DvrThreadPool.h"
#include "camera/FrameDesc.h"
#include "camera/IDataSink.h"
#include "frame/ErrorCodes.h"
#include "frame/RefPtr.h"
#include "AnalyzeData.h"
#include "platform/SystemInfo.h"

namespace {

constexpr uint32_t kDvrPayloadType = 101;
constexpr uint8_t kTrailer[4] = {0x28, 0xCD, 0xCD, 0xCD};
// What a key frame grows by: the stream header and the four trailer bytes behind it.
constexpr uint32_t kKeyFrameExtra = kNetDvrStreamHeaderSize + sizeof kTrailer;

bool IsAcceptedCommand(int command) {
  // The bounds are inclusive: 7 and 11 pass, while 8 to 10 and 17 to 20 are refused.
  return (command >= 2 && command <= 7) || (command >= 11 && command <= 16) || (command >= 21 && command <= 38);
}

// The frame type of a parser packet type; false for any other packet type.
bool FrameTypeOf(uint32_t packetType, uint32_t* frameType) {
  switch (packetType) {
    case kAnalyzeKeyFrame: *frameType = 0; return true;
    case kAnalyzeNonRefFrame: *frameType = 2; return true;
    case kAnalyzeRefFrame: *frameType = 1; return true;
    default: return false;
  }
}

}  // namespace

CDvrCamChannel::CDvrCamChannel() { m_receivePolicy.SetChannel(this); }

int CDvrCamChannel::AddRef() { return ++m_nRefCount; }

int CDvrCamChannel::Release() {
  const int32_t n = --m_nRefCount;
  if (n == 0) {
    // The camera stops live play before it lets go; a channel still playing
    // must not leave the SDK and the error window pointing at it.
    Stop();
    IDataSink* sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = SwapSink(nullptr);
    }
    if (sink) sink->Release();
    delete this;
  }
  return n;
}

// The caller holds m_mutex and takes over the reference of the sink returned.
IDataSink* CDvrCamChannel::SwapSink(IDataSink* sink) {
  IDataSink* old = m_pSink;
  m_pSink = sink;
  return old;
}

bool CDvrCamChannel::ReadCompression(NetDvrCompressionCfg* out) {
  uint32_t returned = 0;
  return NET_DVR_GetDVRConfig(m_pDevice->UserId(), kNetDvrGetCompressionCfg, m_nDvrChannel, out, sizeof *out,
                              &returned) != 0;
}

int CDvrCamChannel::Bind(CDvrProxy* device, int dvrChannel, IDataSink* sink) {
  CAsyncThread* thread = AcquireDvrThread();
  if (thread == nullptr) return ERR_CAM_NO_THREAD;
  m_receivePolicy.SetThread(thread);
  IDataSink* old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDevice = device;
    m_nDvrChannel = dvrChannel;
    // The new reference is taken before the old one is given back, so binding the same sink again
    // cannot drop its last reference in between.
    if (sink) sink->AddRef();
    old = SwapSink(sink);
  }
  if (old) old->Release();
  // Read into a local without the lock, so the lock is not held during the SDK call and a failed
  // read leaves m_compression as it was.
  NetDvrCompressionCfg compression;
  if (!ReadCompression(&compression)) return ERR_CAM_SETTINGS;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_compression = compression;
  return 0;
}

int CDvrCamChannel::Start() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bPlaying) return 0;
  }
  // The login is noted before the play. If another channel has replaced it by the time this play
  // fails, Relogin sees a different id and returns true at once, and the second Play uses the
  // newer login.
  const int32_t userId = m_pDevice->UserId();
  const int result = Play();
  // A DVR that went away and came back knows the login no more: the play
  // fails until the device logs in again.
  if (result != 0 && m_pDevice->Relogin(userId)) return Play();
  return result;
}

int CDvrCamChannel::Play() {
  NetDvrCompressionCfg compression;
  if (!ReadCompression(&compression)) return ERR_CAM_SETTINGS;
  char noMulticast[1] = {'\0'};
  NetDvrClientInfo client = {};
  client.lChannel = m_nDvrChannel;
  client.lLinkMode = 0;
  client.hPlayWnd = nullptr;
  client.sMultiCastIP = noMulticast;
  const int32_t playHandle = NET_DVR_RealPlay_V30(m_pDevice->UserId(), &client, nullptr, nullptr, 0);
  if (playHandle == -1) return ERR_CAM_SETTINGS;
  {
    // Playing before the callback is set, so the first block (the stream
    // header) is not dropped.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_compression = compression;
    m_nPlayHandle = playHandle;
    ++m_dwPlayNumber;
    // Zero makes the first frame of this play take its time from the tick count instead of
    // continuing from the previous play.
    m_dwLastTimestamp = 0;
    m_bPlaying = true;
  }
  // Registering waits for the window thread, which may itself be waiting for m_mutex in
  // OnDevError, so the lock has to be free here.
  CDvrErrorWindow::Instance().Register(this, playHandle);
  // The SDK gets a bare pointer without a reference. It stays valid because the last Release stops
  // the play before the object is deleted.
  NET_DVR_SetRealDataCallBack(playHandle, &CDvrCamChannel::OnRealData, this);
  return 0;
}

void CDvrCamChannel::Stop() {
  int32_t playHandle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Stop does nothing, so the device's logout and the last Release may both call it.
    if (!m_bPlaying) return;
    playHandle = m_nPlayHandle;
    AnalyzeDataClose(playHandle);
    // The stop joins the SDK's callback while m_mutex is held, so the callback must not take this
    // lock; it reads the play number from an atomic instead.
    NET_DVR_StopRealPlay(playHandle);
    m_nPlayHandle = 0;
    m_bPlaying = false;
  }
  // Waits for the window thread, which may be waiting for this lock in
  // OnDevError: so only once the lock is let go.
  CDvrErrorWindow::Instance().Unregister(playHandle);
}

int CDvrCamChannel::Control(int command, int stop) {
  int32_t playHandle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_bPlaying) return ERR_CAM_CONTROL;
    playHandle = m_nPlayHandle;
  }
  if (!IsAcceptedCommand(command)) return ERR_CAM_CONTROL;
  // Just the low byte of `stop` counts: 1 and 257 give 1, while 0 and 256 give 0.
  const uint32_t stopFlag = (stop & 0xFF) != 0 ? 1 : 0;
  return NET_DVR_PTZControl(playHandle, static_cast<uint32_t>(command), stopFlag) != 0 ? 0 : ERR_CAM_CONTROL;
}

void CDvrCamChannel::FillStreamInfo(StreamInfo* out) const {
  out->wPayloadType = kDvrPayloadType;
  out->wResolution = DvrResolutionIndex(m_compression.byResolution);
  out->Option1 = m_compression.byOption1;
  out->Option2 = m_compression.byOption2;
  out->dwBitrate = DvrBitrate(m_compression.dwBitrate);
  out->dwFrameRate = DvrFrameRate(m_compression.dwFrameRate);
}

int CDvrCamChannel::GetStreamInfo(StreamInfo* out) {
  std::lock_guard<std::mutex> lock(m_mutex);
  FillStreamInfo(out);
  return 0;
}

void CDvrCamChannel::Detach() {
  IDataSink* old;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    old = SwapSink(nullptr);
  }
  if (old) old->Release();
}

void CDvrCamChannel::OnDevError(int playHandle, int code) {
  RefPtr<IDataSink> sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The reference keeps the sink alive through OnError even if Detach runs meanwhile. The call
    // is made without the lock, so the sink may call back into the channel.
    sink = RefPtr<IDataSink>(m_pSink);
  }
  if (sink) sink->OnError(this, code);
}

void CDvrCamChannel::OnRealData(int32_t playHandle, uint32_t dataType, uint8_t* data, uint32_t length,
                                void* context) {
  static_cast<CDvrCamChannel*>(context)->m_receivePolicy.OnRealData(playHandle, data, length, dataType);
}

void CDvrCamChannel::Parse(int32_t blockPlayHandle, uint32_t blockPlayNumber, const uint8_t* data, uint32_t length,
                           uint32_t dataType) {
  // The reference to the sink is given back after the lock: it may be the
  // camera's last but the channel's, whose release detaches this channel.
  RefPtr<IDataSink> sink;
  int code = 0;
  int32_t playHandle;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Blocks still queued when live play stopped must not reach the parser
    // of a play started since, whose handle may be the same.
    if (!m_bPlaying || blockPlayHandle != m_nPlayHandle || blockPlayNumber != m_dwPlayNumber.load()) return;
    playHandle = m_nPlayHandle;
    sink = RefPtr<IDataSink>(m_pSink);
    if (dataType == kNetDvrStreamHeader) {
      // The header is kept for the key frames when it is long enough and the parser accepts it;
      // otherwise the block is passed over without an error report.
      if (length >= kNetDvrStreamHeaderSize && AnalyzeDataOpenStreamEx(playHandle, data)) {
        std::memcpy(m_streamHeader, data, kNetDvrStreamHeaderSize);
        std::memcpy(m_headerTrailer, kTrailer, sizeof kTrailer);
      }
    } else if (dataType == kNetDvrStreamData) {
      code = AnalyzeDataInputData(playHandle, data, length) ? DeliverFrames(sink.Get()) : ERR_CAM_PARSE;
    } else {
      code = ERR_CAM_PARSE;
    }
  }
  // OnDevError takes m_mutex itself, and the mutex is not recursive, so the code is carried out of
  // the locked block first.
  if (code != 0) OnDevError(playHandle, code);
}

int CDvrCamChannel::DeliverFrames(IDataSink* sink) {
  AnalyzePacket packet = {};
  while (AnalyzeDataGetPacket(m_nPlayHandle, &packet) == 0) {
    StreamInfo info;
    FillStreamInfo(&info);
    FrameDesc desc;
    desc.dwPayloadType = kDvrPayloadType;
    ResolutionSize(info.wResolution, &desc.dwWidth, &desc.dwHeight);
    if (m_dwLastTimestamp == 0) {
      m_dwLastTimestamp = zemrix::TickCount();
    } else {
      const uint32_t frames = info.dwFrameRate & 0xFFFF;
      // Frame times are counted on from the first frame, not measured. The low word of dwFrameRate
      // divides and the high word plus one multiplies: low 25 and high 0 add 1 * 1000 / 25 = 40
      // ms, low 1 and high 1 add 2000 ms. The division drops fractions, so 30 adds 33 ms.
      m_dwLastTimestamp += ((info.dwFrameRate >> 16) + 1) * 1000 / frames;
    }
    desc.dwTimestamp = m_dwLastTimestamp;
    if (!FrameTypeOf(packet.dwPacketType, &desc.dwFrameType)) return 0;

    const uint8_t* frame = packet.pPacketBuffer;
    uint32_t frameLength = packet.dwPacketSize;
    std::vector<uint8_t> keyFrame;
    if (desc.dwFrameType == 0) {
      try {
        // A key frame is rebuilt as packet, stream header, trailer: for a packet of N bytes the
        // header starts at N and the trailer at N + kNetDvrStreamHeaderSize. Other frames go out
        // straight from the parser's buffer.
        keyFrame.resize(static_cast<size_t>(packet.dwPacketSize) + kKeyFrameExtra);
      } catch (const std::bad_alloc&) {
        return ERR_NO_MEMORY;
      }
      // An empty packet may come with a null buffer, which memcpy must not be given even for zero
      // bytes.
      if (packet.dwPacketSize != 0) std::memcpy(keyFrame.data(), packet.pPacketBuffer, packet.dwPacketSize);
      std::memcpy(keyFrame.data() + packet.dwPacketSize, m_streamHeader, kNetDvrStreamHeaderSize);
      std::memcpy(keyFrame.data() + packet.dwPacketSize + kNetDvrStreamHeaderSize, m_headerTrailer,
                  sizeof m_headerTrailer);
      frame = keyFrame.data();
      frameLength += kKeyFrameExtra;
    }
    // For a key frame the buffer dies at the end of this loop pass, so the sink must finish with
    // the bytes or copy them before it returns.
    if (sink) sink->OnData(this, frame, frameLength, &desc);
  }
  return 0;
}
