#include "camera/rtsp/CRtspCamChannel.h"

#include <algorithm>
#include <chrono>
#include <system_error>

#include "camera/rtsp/H264AccessUnit.h"
#include "camera/rtsp/RtspErrors.h"
#include "camera/rtsp/RtspStreamInfo.h"
#include "frame/ErrorCodes.h"
#include "platform/RunningThread.h"
#include "platform/SecretWipe.h"

CRtspCamChannel::CRtspCamChannel(std::string url, const RtspOptions& options, const RtspStreamParams& params,
                                 IDataSink* sink)
    : m_strUrl(std::move(url)), m_options(options), m_pSink(sink), m_params(params) {}

CRtspCamChannel::~CRtspCamChannel() {
  // The reader drops its reference as its very last step; when that was the
  // last one it runs this destructor itself and cannot wait for itself.
  MutexLock run(m_runMutex);
  if (m_thread.joinable()) {
    if (m_thread.get_id() == std::this_thread::get_id())
      m_thread.detach();
    else
      m_thread.join();
  }
  zemrix::SecretWipe(m_strUrl);
}

int CRtspCamChannel::AddRef() { return ++m_nRefCount; }

int CRtspCamChannel::Release() {
  const int32_t count = --m_nRefCount;
  if (count == 0) delete this;
  return count;
}

int CRtspCamChannel::Control(int, int) { return ERR_RTSP_NO_PTZ; }

int CRtspCamChannel::Start() {
  MutexLock run(m_runMutex);
  if (m_bRunning) return 0;
  if (m_thread.joinable()) m_thread.join();  // an earlier reader that ended on its own
  m_bStop.store(false);
  AddRef();  // the reader's
  try {
    m_thread = zemrix::StartRunningThread([this] { Run(); });
  } catch (const std::system_error&) {
    --m_nRefCount;  // the caller still holds one: never the last
    return ERR_TASK_REFUSED;
  }
  m_bRunning = true;
  return 0;
}

void CRtspCamChannel::Stop() {
  MutexLock run(m_runMutex);
  if (!m_bRunning) return;
  m_bRunning = false;
  RequestStop();
  // The reader itself never stops its channel; if it ever did, it could
  // not wait for itself.
  if (m_thread.get_id() == std::this_thread::get_id())
    m_thread.detach();
  else
    m_thread.join();
}

int CRtspCamChannel::GetStreamInfo(StreamInfo* out) {
  MutexLock lock(m_mutex);
  *out = RtspStreamInfo(m_params);
  return 0;
}

int CRtspCamChannel::SetStreamInfo(const StreamInfo*) { return 0; }

void CRtspCamChannel::Detach() {
  RefPtr<IDataSink> sink;
  {
    MutexLock lock(m_mutex);
    sink.Swap(m_pSink);
  }
  RequestStop();
  // The sink's reference goes here, outside the lock.
}

RefPtr<IDataSink> CRtspCamChannel::Sink() {
  MutexLock lock(m_mutex);
  return m_pSink;
}

RtspStreamParams CRtspCamChannel::SetParams(const RtspStreamParams& params) {
  MutexLock lock(m_mutex);
  // A session that does not tell its size keeps the one known before.
  if (params.dwWidth != 0 && params.dwHeight != 0) {
    m_params.dwWidth = params.dwWidth;
    m_params.dwHeight = params.dwHeight;
  }
  if (params.nFrameRateNum > 0) {
    m_params.nFrameRateNum = params.nFrameRateNum;
    m_params.nFrameRateDen = params.nFrameRateDen;
  }
  if (params.dwBitrate != 0) m_params.dwBitrate = params.dwBitrate;
  if (!params.vecParameterSets.empty()) m_params.vecParameterSets = params.vecParameterSets;
  return m_params;
}

void CRtspCamChannel::ReportError(int code) {
  RefPtr<IDataSink> sink = Sink();
  if (sink) sink->OnError(this, code);
}

void CRtspCamChannel::Run() {
  // One session: its end is reported, and the camera decides when to try
  // again (it stops and starts the channel).
  int code;
  {
    CRtspStream stream(&m_bStop);
    code = stream.Open(m_strUrl, m_options);
    if (code == 0) {
      Pump(stream, SetParams(stream.Params()));
      code = ERR_RTSP_LOST;
    }
  }
  if (!m_bStop.load()) ReportError(code);
  Release();  // the reader's reference; nothing may follow
}

void CRtspCamChannel::Pump(CRtspStream& stream, const RtspStreamParams& params) {
  m_bHaveTimestamp = false;
  m_bStampOnArrival = false;
  m_dwStill = 0;
  RtspAccessUnit unit;
  while (stream.Read(&unit) == 0) Deliver(unit, params);
}

int64_t CRtspCamChannel::Stamp(const RtspAccessUnit& unit, const RtspStreamParams& params) {
  const int64_t arrivalMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
  if (unit.bHasTimestamp) m_dwStill = m_bHaveTimestamp && unit.llTimestampMs == m_llStreamMs ? m_dwStill + 1 : 0;
  if (m_dwStill >= 2) m_bStampOnArrival = true;
  if (unit.bHasTimestamp) m_llStreamMs = unit.llTimestampMs;
  if (m_bStampOnArrival)
    m_llLastTimestampMs += std::max<int64_t>(1, arrivalMs - m_llArrivalMs);
  else if (unit.bHasTimestamp)
    m_llLastTimestampMs = unit.llTimestampMs;
  else if (m_bHaveTimestamp)
    m_llLastTimestampMs += RtspFrameIntervalMs(params);
  m_llArrivalMs = arrivalMs;
  m_bHaveTimestamp = true;
  return m_llLastTimestampMs;
}

void CRtspCamChannel::Deliver(const RtspAccessUnit& unit, const RtspStreamParams& params) {
  const std::vector<NalUnit> nals = SplitAnnexB(unit.pData, unit.nSize);
  const int type = H264FrameType(nals);
  if (type < 0 || unit.nSize > UINT32_MAX) return;  // no picture in it

  const uint8_t* data = unit.pData;
  size_t size = unit.nSize;
  // A key frame carries its parameter sets, so that a receiver can start
  // decoding at it.
  if (WithParameterSets(nals, data, size, params.vecParameterSets, &m_vecFrame)) {
    data = m_vecFrame.data();
    size = m_vecFrame.size();
    if (size > UINT32_MAX) return;
  }

  FrameDesc desc;
  desc.dwPayloadType = kRtspPayloadType;
  desc.dwFrameType = static_cast<uint32_t>(type);
  desc.dwWidth = params.dwWidth;
  desc.dwHeight = params.dwHeight;
  desc.dwTimestamp = static_cast<uint32_t>(Stamp(unit, params));
  RefPtr<IDataSink> sink = Sink();
  if (sink) sink->OnData(this, data, static_cast<uint32_t>(size), &desc);
}
