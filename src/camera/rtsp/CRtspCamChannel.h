#pragma once
// The one channel of an RTSP camera: a reader thread of its own that opens
// the stream and hands every H.264 access unit to the sink (its camera
// object). A reader runs one session; its end, or a failed open, is
// reported, and the camera starts the channel again when it sees fit.
//
// Threads and locks: Start, Stop and Control come from the camera under its
// control lock; frames and errors leave on the reader thread, which never
// holds a lock of this channel while it calls the sink. m_mutex guards the
// sink and the stream parameters; m_runMutex the reader thread's handle.
// The reader holds a reference to the
// channel while it runs, so the channel outlives it even when the camera
// lets go of the channel during a delivery.
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "camera/ICamChannel.h"
#include "camera/IDataSink.h"
#include "camera/rtsp/CRtspStream.h"
#include "camera/rtsp/RtspOptions.h"
#include "frame/RefPtr.h"
#include "platform/ThreadAnnotations.h"

class CRtspCamChannel final : public ICamChannel {
 public:
  // `url` (with the credentials) reaches libavformat only; `params` are
  // those the device read when it checked the stream. Takes a reference to
  // `sink`. Created with a count of 0: the camera's SetChannel takes the
  // first reference.
  CRtspCamChannel(std::string url, const RtspOptions& options, const RtspStreamParams& params, IDataSink* sink);

  int AddRef() override;
  int Release() override;
  // RTSP carries no camera control: ERR_RTSP_NO_PTZ for every command.
  int Control(int command, int stop) override;
  // Starts the reader; frames follow once the stream is open again. 0, or
  // -1024 when no thread can be made.
  int Start() override;
  // Stops the reader and waits for it (it gives up any blocking read at once).
  void Stop() override;
  int GetStreamInfo(StreamInfo* out) override;
  // The stream's parameters are the camera's own: nothing changes, 0.
  int SetStreamInfo(const StreamInfo* in) override;
  // Also asks a reader that still runs to end.
  void Detach() override;

  // Frees a channel that nobody holds yet (count 0).
  void Discard() { delete this; }

 private:
  ~CRtspCamChannel();
  void Run();
  // Reads and delivers until the stream is lost or the reader is stopped.
  void Pump(CRtspStream& stream, const RtspStreamParams& params);
  // Drops a unit that holds no picture.
  void Deliver(const RtspAccessUnit& unit, const RtspStreamParams& params);
  // The unit's time in milliseconds: the stream's while its clock moves; a
  // stream whose clock stands still (three units with one time; the first
  // two of a session often share one) is stamped on arrival from then on.
  int64_t Stamp(const RtspAccessUnit& unit, const RtspStreamParams& params);
  void ReportError(int code);
  // Merges what a new session tells into the known parameters; returns them.
  RtspStreamParams SetParams(const RtspStreamParams& params);
  void RequestStop() { m_bStop.store(true); }
  RefPtr<IDataSink> Sink();

  std::string m_strUrl;  // holds the credentials: wiped with the channel
  const RtspOptions m_options;
  std::atomic<int32_t> m_nRefCount{0};
  std::atomic<bool> m_bStop{false};

  Mutex m_mutex;
  RefPtr<IDataSink> m_pSink ZX_GUARDED_BY(m_mutex);
  RtspStreamParams m_params ZX_GUARDED_BY(m_mutex);

  Mutex m_runMutex;
  std::thread m_thread ZX_GUARDED_BY(m_runMutex);
  bool m_bRunning ZX_GUARDED_BY(m_runMutex) = false;

  // Touched on the reader thread only.
  std::vector<uint8_t> m_vecFrame;
  int64_t m_llLastTimestampMs = 0;  // of the last unit delivered
  int64_t m_llStreamMs = 0;          // the stream's own time of the last unit that had one
  int64_t m_llArrivalMs = 0;         // when the last unit came, on the steady clock
  uint32_t m_dwStill = 0;            // units in a row whose time repeated the one before
  bool m_bHaveTimestamp = false;
  bool m_bStampOnArrival = false;
};
