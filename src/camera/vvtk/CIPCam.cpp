/*
 * Carries one camera channel between the data broker and the channel's sink. The broker's static
 * callbacks cast their context back to the channel; media packets become a frame description plus
 * bytes for OnData, and status reports become error codes for OnError. Both work on their own
 * reference to the sink, which Detach or the final release empties under the mutex. Control and
 * the stream settings take another path, through the owning device's HTTP requests.
 */
#include "camera/vvtk/CIPCam.h"

#include "camera/CamErrors.h"
#include "camera/vvtk/CVVTKDev.h"
#include "camera/vvtk/VVTKPtzCommands.h"
#include "camera/vvtk/VVTKSdk.h"
#include "frame/ErrorCodes.h"
#include "platform/ByteOrder.h"

namespace {

constexpr int kErrConnectRefused = -1;
constexpr int kErrLoginFailed = -1;
constexpr int kErrStreamLost = -4;

// Goes into every frame's description, while GetStreamInfo reports kStreamPayloadType for the same
// stream.
constexpr uint32_t kPayloadType = 102;
constexpr uint16_t kStreamPayloadType = 96;
constexpr uint32_t kMaxFrameType = 2;
// The timestamp sits in bytes 13 to 18 of every frame's prefix.
constexpr uint32_t kTimestampSecondsAt = 13;
constexpr uint32_t kTimestampMillisAt = 17;
constexpr uint32_t kTimestampEnd = 19;

// System values of the camera's stream.
constexpr uint32_t kSysBitrate = 118;
constexpr uint32_t kSysOption1 = 104;
constexpr uint32_t kSysFrameRate = 119;
constexpr uint32_t kSysResolution = 122;
constexpr uint32_t kSysOption2 = 103;

constexpr uint16_t kUnknownResolution = 0xFFFF;

// The camera's resolution setting and the resolution-table row it stands for.
struct ResolutionRow {
  int32_t nCamera;
  uint16_t wRow;
};
constexpr ResolutionRow kResolutionRows[] = {{1, 0}, {2, 3}, {3, 1}, {4, 6}, {5, 7}};

uint16_t RowOfCameraResolution(int32_t value) {
  for (const ResolutionRow& r : kResolutionRows) {
    if (r.nCamera == value) return r.wRow;
  }
  return kUnknownResolution;
}

int32_t CameraResolutionOfRow(uint16_t row) {
  for (const ResolutionRow& r : kResolutionRows) {
    if (r.wRow == row) return r.nCamera;
  }
  return -1;
}

}  // namespace

CIPCam::CIPCam(CVVTKDev* device, uint32_t connection, IDataSink* sink)
    : m_pDevice(device), m_dwConnection(connection), m_pSink(sink) {}

CIPCam::~CIPCam() = default;

int CIPCam::AddRef() { return ++m_nRefCount; }

int CIPCam::Release() {
  // Kept in a local because Discard deletes the object, and the counter with it.
  const int32_t count = --m_nRefCount;
  if (count == 0) Discard();
  return count;
}

void CIPCam::Discard() {
  // The sink goes first, so a callback that still arrives while the connection is being deleted
  // finds none and delivers nothing.
  TakeSink().Reset();
  // Returns once a callback of this connection that is running has ended
  // (unless that callback is the caller), so none can reach a freed channel.
  if (m_dwConnection != 0) DataBroker_DeleteConnection(VVTKBroker(), m_dwConnection);
  delete this;
}

// Only the low byte of `stop` counts, so 0x100 still sends the command. A code without a table
// entry gives ERR_CAM_CONTROL and sends nothing.
int CIPCam::Control(int command, int stop) {
  // Each request is one step: there is no movement to stop.
  if ((stop & 0xFF) != 0) return 0;
  const char* text = FindVVTKPtzCommand(command);
  return text ? m_pDevice->SendControl(text) : ERR_CAM_CONTROL;
}

int CIPCam::Start() {
  if (m_bConnected.load()) return 0;
  if (DataBroker_Connect(m_dwConnection) != 0) return kErrConnectRefused;
  // Set only after a successful connect, so a refused Start can be repeated, while a second Start
  // on a connected channel does nothing.
  m_bConnected.store(true);
  return 0;
}

void CIPCam::Stop() {
  if (!m_bConnected.load()) return;
  DataBroker_Disconnect(m_dwConnection);
  m_bConnected.store(false);
}

// Reads the values one by one and stops at the first that fails; `out` then holds the fields
// filled so far.
int CIPCam::GetStreamInfo(StreamInfo* out) {
  out->wPayloadType = kStreamPayloadType;
  int32_t value = 0;
  if (m_pDevice->ReadSysValue(kSysBitrate, &value) != 0) return ERR_TASK_REFUSED;
  out->dwBitrate = static_cast<uint32_t>(value);
  if (m_pDevice->ReadSysValue(kSysOption1, &value) != 0) return ERR_TASK_REFUSED;
  // The camera counts this option the other way round: its 0 is reported as 2 and its 2 as 0.
  // SetStreamInfo applies the same subtraction to get back.
  out->Option1 = static_cast<uint16_t>(2 - value);
  if (m_pDevice->ReadSysValue(kSysFrameRate, &value) != 0) return ERR_TASK_REFUSED;
  out->dwFrameRate = static_cast<uint32_t>(value);
  if (m_pDevice->ReadSysValue(kSysResolution, &value) != 0) return ERR_TASK_REFUSED;
  out->wResolution = RowOfCameraResolution(value);
  if (m_pDevice->ReadSysValue(kSysOption2, &value) != 0) return ERR_TASK_REFUSED;
  out->Option2 = static_cast<uint16_t>(5 - value);
  return 0;
}

int CIPCam::SetStreamInfo(const StreamInfo* in) {
  // Reverses GetStreamInfo's 5 - value, except that 5 is sent as 1 and never as 0: an Option2 of 3
  // is written as 2, one of 5 as 1.
  const int32_t option2 = in->Option2 == 5 ? 1 : 5 - in->Option2;
  const struct {
    int32_t nValue;
    uint32_t dwId;
  } writes[] = {
      {static_cast<int32_t>(in->dwBitrate), kSysBitrate},
      {2 - in->Option1, kSysOption1},
      {static_cast<int32_t>(in->dwFrameRate), kSysFrameRate},
      {CameraResolutionOfRow(in->wResolution), kSysResolution},
      {option2, kSysOption2},
  };
  // Written in table order. A failure ends the loop with the earlier values already written and
  // UpdateRemoteConfig not called.
  for (const auto& w : writes) {
    if (m_pDevice->WriteSysValue(w.nValue, w.dwId) != 0) return ERR_TASK_REFUSED;
  }
  m_pDevice->UpdateRemoteConfig();
  return 0;
}

// Frames and errors are dropped from here on, but the connection itself stays until Stop or
// Discard deals with it.
void CIPCam::Detach() { TakeSink().Reset(); }

RefPtr<IDataSink> CIPCam::Sink() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pSink;
}

RefPtr<IDataSink> CIPCam::TakeSink() {
  std::lock_guard<std::mutex> lock(m_mutex);
  RefPtr<IDataSink> sink;
  // The swap only moves the reference. Releasing it here could run the sink's cleanup with m_mutex
  // held, and a call from there into Detach would lock it twice.
  sink.Swap(m_pSink);
  return sink;
}

void CIPCam::ReportError(int code) {
  // The sink is called without the lock, on a reference of its own: it may call Detach from
  // OnError, and it stays alive until the call returns.
  RefPtr<IDataSink> sink = Sink();
  if (sink) sink->OnError(this, code);
  // Releasing the sink may end this channel: nothing may follow.
}

int32_t VVTK_CALL CIPCam::OnBrokerStatus(void* context, uint32_t kind, uint32_t value, uint32_t /*extra*/) {
  if (context) static_cast<CIPCam*>(context)->OnStatus(kind, value);
  return 0;
}

int32_t VVTK_CALL CIPCam::OnBrokerData(void* context, const DataBrokerMediaPacket* packet) {
  if (context && packet) static_cast<CIPCam*>(context)->OnMedia(*packet);
  return 0;
}

void CIPCam::OnStatus(uint32_t kind, uint32_t value) {
  // Login and connect failures are reported whatever this flag says, since they can come before
  // Start has set it. A lost stream or a disconnect counts only while it is set.
  const bool connected = m_bConnected.load();
  switch (kind) {
    case kBrokerStatusLoginFailed:
      ReportError(kErrLoginFailed);
      break;
    case kBrokerStatusConnectFailed:
      if (value != 0) ReportError(ERR_CAM_STREAM);
      break;
    case kBrokerStatusStreamError:
      if (connected && value == kBrokerStreamLost) ReportError(kErrStreamLost);
      break;
    case kBrokerStatusDisconnected:
      if (connected) ReportError(ERR_CAM_STREAM);
      break;
    default:
      break;
  }
}

void CIPCam::OnMedia(const DataBrokerMediaPacket& packet) {
  if (packet.dwFrameType > kMaxFrameType || !packet.pbyData) return;
  // The broker's two lengths, summed without wrapping; a frame too short to
  // hold its timestamp is not read.
  const uint64_t length = uint64_t{packet.dwPrefixLength} + packet.dwBodyLength;
  // OnData takes a 32-bit length, hence the upper bound. Prefix and body are passed on as one
  // block starting at pbyData.
  if (length < kTimestampEnd || length > UINT32_MAX) return;

  FrameDesc desc;
  desc.dwPayloadType = kPayloadType;
  desc.dwFrameType = packet.dwFrameType;
  // The visible size: a height of 1088 with 8 rows cropped at the bottom is delivered as 1080.
  desc.dwWidth = packet.dwWidth - packet.dwCropLeft - packet.dwCropRight;
  desc.dwHeight = packet.dwHeight - packet.dwCropTop - packet.dwCropBottom;
  // Milliseconds modulo 2^32: 10 s and 250 ms give 10250, while 4294967 s and 296 ms give 0. The
  // value starts over about every 49.7 days, so only differences between timestamps are
  // meaningful.
  desc.dwTimestamp = zemrix::ReadBe32(packet.pbyData + kTimestampSecondsAt) * 1000u +
                     zemrix::ReadBe16(packet.pbyData + kTimestampMillisAt);

  RefPtr<IDataSink> sink = Sink();
  if (sink) sink->OnData(this, packet.pbyData, static_cast<uint32_t>(length), &desc);
  // Releasing the sink may end this channel: nothing may follow.
}
