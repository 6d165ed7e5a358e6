#include "camera/rtsp/CRtspStream.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "camera/rtsp/H264AccessUnit.h"
#include "camera/rtsp/RtspErrors.h"

int MapRtspError(int averror) {
  switch (averror) {
    case 0:
      return 0;
    case AVERROR_HTTP_UNAUTHORIZED:
    case AVERROR_HTTP_FORBIDDEN:
      return ERR_RTSP_LOGIN;
    case AVERROR_HTTP_NOT_FOUND:
      return ERR_RTSP_NO_STREAM;
    case AVERROR_EXIT:  // the deadline passed (or a stop)
    case AVERROR(ETIMEDOUT):
    case AVERROR(ECONNREFUSED):
    case AVERROR(ECONNRESET):
    case AVERROR(EHOSTUNREACH):
    case AVERROR(ENETUNREACH):
    case AVERROR(EIO):  // also a host name that does not resolve
      return ERR_RTSP_CONNECT;
    default:
      return ERR_RTSP_REFUSED;
  }
}

int CRtspStream::OnInterrupt(void* self) {
  const CRtspStream* stream = static_cast<const CRtspStream*>(self);
  return stream->m_pStop->load() || std::chrono::steady_clock::now() > stream->m_deadline ? 1 : 0;
}

// Once the deadline has passed, what libavformat returns is whatever the
// interrupted exchange last saw (a login asked for, a read cut short): the
// camera did not answer in time.
int CRtspStream::OpenFailure(int averror) const {
  if (!m_pStop->load() && std::chrono::steady_clock::now() > m_deadline) return ERR_RTSP_CONNECT;
  return MapRtspError(averror);
}

void CRtspStream::Arm(uint32_t timeoutMs) {
  m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
}

int CRtspStream::Open(const std::string& url, const RtspOptions& options) {
  Close();
  m_dwDataTimeoutMs = options.dwDataTimeoutMs;
  m_pContext = avformat_alloc_context();
  m_pPacket = av_packet_alloc();
  if (m_pContext == nullptr || m_pPacket == nullptr) {
    Close();
    return ERR_RTSP_REFUSED;
  }
  // The frame rate from the parameter sets or the session alone: probing it
  // from frame times waits seconds for a stream whose times stand still.
  m_pContext->fps_probe_size = 0;
  m_pContext->interrupt_callback.callback = &CRtspStream::OnInterrupt;
  m_pContext->interrupt_callback.opaque = this;

  AVDictionary* dict = nullptr;
  av_dict_set(&dict, "rtsp_transport", options.bUdp ? "udp" : "tcp", 0);
  // Socket reads and writes give up on their own too, in microseconds.
  av_dict_set_int(&dict, "timeout", int64_t{options.dwOpenTimeoutMs} * 1000, 0);
  Arm(options.dwOpenTimeoutMs);
  const AVInputFormat* rtsp = av_find_input_format("rtsp");
  int result = avformat_open_input(&m_pContext, url.c_str(), rtsp, &dict);
  av_dict_free(&dict);
  if (result < 0) {
    m_pContext = nullptr;  // freed by avformat_open_input
    Close();
    return OpenFailure(result);
  }
  // The session description names the codec: refuse others before waiting
  // for their frames.
  result = FindVideo();
  if (result == 0) {
    Arm(options.dwOpenTimeoutMs);
    const int found = avformat_find_stream_info(m_pContext, nullptr);
    result = found < 0 ? OpenFailure(found) : FindVideo();
  }
  if (result != 0) Close();
  return result;
}

int CRtspStream::FindVideo() {
  for (unsigned i = 0; i < m_pContext->nb_streams; ++i) {
    const AVStream* stream = m_pContext->streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (stream->codecpar->codec_id != AV_CODEC_ID_H264) return ERR_RTSP_CODEC;
    m_nStream = static_cast<int>(i);
    m_params.dwWidth = static_cast<uint32_t>(stream->codecpar->width);
    m_params.dwHeight = static_cast<uint32_t>(stream->codecpar->height);
    AVRational rate = stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      m_params.nFrameRateNum = rate.num;
      m_params.nFrameRateDen = rate.den;
    }
    m_params.dwBitrate = stream->codecpar->bit_rate > 0 ? static_cast<uint32_t>(stream->codecpar->bit_rate) : 0;
    m_params.vecParameterSets =
        ParameterSetsAnnexB(stream->codecpar->extradata, static_cast<size_t>(stream->codecpar->extradata_size));
    return 0;
  }
  return ERR_RTSP_CODEC;  // no video at all
}

int CRtspStream::Read(RtspAccessUnit* unit) {
  if (m_pContext == nullptr) return ERR_RTSP_LOST;
  for (;;) {
    av_packet_unref(m_pPacket);
    if (m_pStop->load()) return ERR_RTSP_LOST;
    Arm(m_dwDataTimeoutMs);
    if (av_read_frame(m_pContext, m_pPacket) < 0) return ERR_RTSP_LOST;
    if (m_pPacket->stream_index != m_nStream || m_pPacket->size <= 0) continue;
    const AVStream* stream = m_pContext->streams[m_nStream];
    const int64_t ts = m_pPacket->pts != AV_NOPTS_VALUE ? m_pPacket->pts : m_pPacket->dts;
    unit->pData = m_pPacket->data;
    unit->nSize = static_cast<size_t>(m_pPacket->size);
    unit->bHasTimestamp = ts != AV_NOPTS_VALUE;
    unit->llTimestampMs = unit->bHasTimestamp ? av_rescale_q(ts, stream->time_base, AVRational{1, 1000}) : 0;
    return 0;
  }
}

void CRtspStream::Close() {
  if (m_pPacket) av_packet_free(&m_pPacket);
  if (m_pContext) {
    // Tearing the session down may write to the server: bounded as well.
    Arm(1000);
    avformat_close_input(&m_pContext);
  }
  m_nStream = -1;
}
