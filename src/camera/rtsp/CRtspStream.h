#pragma once
// One RTSP session read with libavformat: opened, read access unit by
// access unit, closed. Every blocking step has a deadline and gives up as
// soon as the stop flag is set (libavformat's interrupt callback), so a
// reader thread can always be stopped promptly. One thread uses an object.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/rtsp/RtspOptions.h"

struct AVFormatContext;
struct AVPacket;

// What the stream tells about itself once opened.
struct RtspStreamParams {
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  int32_t nFrameRateNum = 0;  // frames per second as a fraction; 0/0 when unknown
  int32_t nFrameRateDen = 0;
  uint32_t dwBitrate = 0;                   // bits per second, 0 when unknown
  std::vector<uint8_t> vecParameterSets;  // SPS and PPS, Annex B, from the session description
};

// One access unit, Annex B; the bytes stay valid until the next Read or Close.
struct RtspAccessUnit {
  const uint8_t* pData = nullptr;
  size_t nSize = 0;
  bool bHasTimestamp = false;
  int64_t llTimestampMs = 0;  // the stream's clock, in milliseconds
};

// The channel code of a libavformat error (RtspErrors.h).
int MapRtspError(int averror);

class CRtspStream {
 public:
  // `stop` is borrowed and outlives the stream.
  explicit CRtspStream(const std::atomic<bool>* stop) : m_pStop(stop) {}
  ~CRtspStream() { Close(); }
  CRtspStream(const CRtspStream&) = delete;
  CRtspStream& operator=(const CRtspStream&) = delete;

  // Connects, logs in, plays and reads the stream's parameters; 0, or a
  // code of RtspErrors.h (ERR_RTSP_CODEC when the stream is not H.264).
  // `url` may hold credentials: it goes nowhere but to libavformat.
  int Open(const std::string& url, const RtspOptions& options);
  const RtspStreamParams& Params() const { return m_params; }
  // The next access unit of the video stream: 0, or ERR_RTSP_LOST when the
  // stream ended, broke off, sent nothing for the data timeout or was
  // stopped.
  int Read(RtspAccessUnit* unit);
  void Close();

 private:
  static int OnInterrupt(void* self);
  void Arm(uint32_t timeoutMs);
  int OpenFailure(int averror) const;
  int FindVideo();

  const std::atomic<bool>* const m_pStop;
  AVFormatContext* m_pContext = nullptr;
  AVPacket* m_pPacket = nullptr;
  int m_nStream = -1;
  uint32_t m_dwDataTimeoutMs = 0;
  std::chrono::steady_clock::time_point m_deadline;
  RtspStreamParams m_params;
};
