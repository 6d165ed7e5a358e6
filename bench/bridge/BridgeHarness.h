#pragma once
// What the bridge benchmarks share: the library and the simulated DVRs in
// one process, a probe on a camera that notes when each frame is handed
// out, a drop-oldest relay to compare the library with, and figures of the
// process.
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "BenchSink.h"
#include "camera/IStreamRecver.h"
#include "dvr/DvrSim.h"
#include "frame/Zemrix.h"
#include "frame/ZemrixStats.h"

class CCam;

namespace bench {

// Starts the library and the DVR simulation (once per process).
bool InitBridge(std::string* error);
// A simulated DVR with one channel playing `clip` in a loop at `speed`
// times real time.
dvrsim::DvrSetup DvrSetupFor(const std::string& address, const std::string& clip, double speed);
void AddDvr(const std::string& address, const std::string& clip, double speed);

// Waits (at most 30 s) until the simulated DVRs at `addresses` have no
// login left: a camera stops eight seconds after its last receiver left, and
// the process must not end while a camera still delivers into the library.
void AwaitCamerasStopped(const std::vector<std::string>& addresses);

// The simulated DVR of endpoint `n`, and the endpoint's own identifier.
std::string DvrAddress(int n);
std::string SelfId(int n);
// One facade with its camera open, registered and streaming on `links`
// connections of one video link. Null on failure.
CZemrix* OpenEndpoint(IErrorCallback* errors, const std::string& dvr, int n, const std::string& host, int port,
                      int links);
ZemrixStats Stats(CZemrix* client);

// Prints the library's errors and counts them by code.
class CErrorLog final : public IErrorCallback {
 public:
  explicit CErrorLog(bool print = true) : m_bPrint(print) {}
  int OnError(CZemrix*, int code) override;
  std::map<int, uint64_t> Codes() const;

 private:
  bool m_bPrint;
  mutable std::mutex m_mutex;
  std::map<int, uint64_t> m_codes;
};

// A frame as the camera handed it out.
struct Handed {
  int64_t nMicros = 0;
  uint8_t byBitType = 0;  // 0 key, 1 reference, 2 non-reference
  uint32_t dwBytes = 0;
};

class CDropOldestRelay;

// A receiver of the camera beside the endpoint's: added first, it notes the
// time before the endpoint sees the frame. Optionally feeds a relay.
class CFrameProbe final : public IStreamRecver {
 public:
  int OnPacket(CPacket* packet) override;
  void OnStreamError(int, int) override {}
  void SetRelay(CDropOldestRelay* relay) { m_pRelay = relay; }
  // By frame number.
  std::map<uint32_t, Handed> Frames() const;

 private:
  mutable std::mutex m_mutex;
  std::map<uint32_t, Handed> m_frames;
  CDropOldestRelay* m_pRelay = nullptr;  // borrowed; set before the camera starts
};

// Opens the camera the facade opened (the same shared one) and adds `probe`
// as its first receiver. Null on failure.
CCam* AttachProbe(const std::string& address, CFrameProbe* probe);
void DetachProbe(CCam* camera, CFrameProbe* probe);

// The baseline: queues every packet's stream record and, when the queue is
// full, drops the oldest; one thread writes the queue to a plain TCP
// connection (the system's socket buffers, as they come).
class CDropOldestRelay {
 public:
  explicit CDropOldestRelay(size_t maxPackets) : m_nMax(maxPackets) {}
  ~CDropOldestRelay();
  bool Start(uint16_t sinkPort, std::string* error);
  void Stop();
  // Takes a packet's whole stream record.
  void Push(std::vector<uint8_t> record, uint8_t bitType);
  uint64_t Dropped(uint8_t bitType) const;

 private:
  void Run();
  const size_t m_nMax;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::vector<uint8_t>> m_queue;  // guarded by m_mutex
  uint64_t m_dropped[3] = {0, 0, 0};         // guarded by m_mutex
  uint16_t m_wNextSequence = 1;              // guarded by m_mutex
  bool m_bStop = false;                      // guarded by m_mutex
  asio::io_context m_io;
  asio::ip::tcp::socket m_socket{m_io};
  std::thread m_thread;
};

// The decoder's judgement of a whole .h264 file: ffmpeg's error lines, and
// the reference frames it found missing and concealed (its "Frame num gap"
// notes, printed only at debug level). Not a number when ffmpeg did not run
// or `file` is empty.
struct DecodeCheck {
  double errors = std::nan("");
  double gaps = std::nan("");
};
DecodeCheck Decode(const std::string& file);

// Figures of the whole process.
struct ProcessFigures {
  double fCpuSeconds = 0;  // user and system
  uint64_t qwRssBytes = 0;
  uint64_t qwPeakRssBytes = 0;  // VmHWM
  uint32_t dwThreads = 0;
};
ProcessFigures ReadProcessFigures();

// The q-quantile (0..1) of `values` (sorted here); 0 when empty.
double Quantile(std::vector<double> values, double q);

}  // namespace bench
