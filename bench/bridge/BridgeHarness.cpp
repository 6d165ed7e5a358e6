/*
 * Runs the streaming library and simulated DVRs in one process and supplies the pieces the
 * benchmarks share. InitBridge comes first, since it resets the simulation; then a DVR is added
 * and OpenEndpoint logs a client in to it and creates its links. AttachProbe hangs a CFrameProbe
 * on the shared camera; the probe stamps each packet and may pass a copy to CDropOldestRelay,
 * whose own thread writes it to a sink. Teardown detaches the probe, stops the relay, releases the
 * client and ends with AwaitCamerasStopped. The other helpers read process figures, run ffmpeg
 * over a received file and compute quantiles.
 */
#include "BridgeHarness.h"

#include <asio/read.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "WireFormat.h"
#include "buffer/CPacket.h"
#include "buffer/StreamRecord.h"
#include "camera/CCam.h"
#include "camera/CCamMgr.h"
#include "camera/CDvrErrorWindow.h"
#include "camera/CamMgrInstance.h"
#include "dvr/DvrSim.h"
#include "client/ZemrixSystem.h"
#include "HCNetSDK.h"
#include "platform/MessageWindow.h"
#include "buffer/CPacket.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#endif

namespace bench {

bool InitBridge(std::string* error) {
  if (!InitZemrixSystem()) {
    *error = "the library did not start";
    return false;
  }
  dvrsim::Reset();
  // Reset forgot the window: the SDK's messages go to it again.
  NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(CDvrErrorWindow::Instance().Handle()));
  // Joins the simulator to the library's message windows: what the simulator posts for the window
  // set above goes on through zemrix::PostWindowMessage.
  dvrsim::SetMessagePoster([](DvrWindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
    zemrix::PostWindowMessage(window, message, wParam, lParam);
  });
  return true;
}

dvrsim::DvrSetup DvrSetupFor(const std::string& address, const std::string& clip, double speed) {
  dvrsim::DvrSetup dvr;
  dvr.sAddress = address;
  // AwaitCamerasStopped, OpenEndpoint and AttachProbe all name port 8000 themselves, so a change
  // here must be made there too.
  dvr.wPort = 8000;
  dvr.byChanNum = 1;
  dvr.byStartChan = 1;
  dvr.fSpeed = speed;
  dvrsim::ChannelSetup& channel = dvr.Channel(1);
  channel.sClip = clip;
  channel.bLoop = true;
  return dvr;
}

void AddDvr(const std::string& address, const std::string& clip, double speed) {
  dvrsim::AddDvr(DvrSetupFor(address, clip, speed));
}

void AwaitCamerasStopped(const std::vector<std::string>& addresses) {
  // One deadline for the whole list: the 30 s are a total, not a time per address, and once they
  // are over the remaining addresses are not waited for.
  const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (const std::string& address : addresses)
    while (dvrsim::Counters(address, 8000).dwActiveLogins != 0 && std::chrono::steady_clock::now() < bound)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

std::string SelfId(int n) {
  char text[24];
  std::snprintf(text, sizeof text, "%08x-%08x", 0x100u + static_cast<unsigned>(n), 0x1u);
  return text;
}

std::string DvrAddress(int n) { return "10.0.9." + std::to_string(n + 1); }

// The caller owns the returned client, starts its streaming itself and ends it with ReleaseZemrix.
// Non-null means that the camera opened; if it did not, the client is released here.
CZemrix* OpenEndpoint(IErrorCallback* errors, const std::string& dvr, int n, const std::string& host, int port,
                      int links) {
  CZemrix* client = CreateZemrix(errors);
  if (client == nullptr) return nullptr;
  if (client->OpenCamera("hkdvr", dvr.c_str(), 8000, "admin", "12345", 1) != 0) {
    ReleaseZemrix(client);
    return nullptr;
  }
  const std::string self = SelfId(n);
  client->Register("42@bench", self.c_str(), host.c_str(), port);
  for (int i = 0; i < links; ++i) client->CreateLink(1, self.c_str(), 1);
  return client;
}

ZemrixStats Stats(CZemrix* client) {
  ZemrixStats stats;
  // Cleared before the size goes in, so a field that is not filled reads as 0 and the callers'
  // loops over dwLinkCount then do nothing.
  std::memset(&stats, 0, sizeof stats);
  stats.cbSize = sizeof stats;
  ZemrixGetStats(client, &stats);
  return stats;
}

// Locked because one log can serve several clients, as in the chaos benchmark, where every
// endpoint reports to the same one.
int CErrorLog::OnError(CZemrix*, int code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  ++m_codes[code];
  if (m_bPrint) std::fprintf(stderr, "library error %d\n", code);
  return 1;
}

std::map<int, uint64_t> CErrorLog::Codes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_codes;
}

int CFrameProbe::OnPacket(CPacket* packet) {
  Handed handed;
  // Stamped before the lock and the copy for the relay, so neither adds to the hand-out time that
  // frame ages are measured from.
  handed.nMicros = NowMicros();
  handed.byBitType = packet->GetBitType();
  handed.dwBytes = packet->GetLength();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_frames[packet->GetFrameSeq()] = handed;
  }
  if (!m_pRelay) return 0;
  // The relay queues the record after this call returns, so it gets a copy of its own: header and
  // payload in one buffer, moved into the queue.
  std::vector<uint8_t> record(StreamRecord::kHeaderSize + packet->GetLength());
  CopyRecordSlice(*packet, 0, static_cast<uint32_t>(record.size()), record.data());
  m_pRelay->Push(std::move(record), handed.byBitType);
  return 0;
}

std::map<uint32_t, Handed> CFrameProbe::Frames() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_frames;
}

CCam* AttachProbe(const std::string& address, CFrameProbe* probe) {
  CCam* camera = nullptr;
  if (GetCamMgr()->OpenCamera("hkdvr", address.c_str(), 8000, "admin", "12345", 1, &camera) != 0) return nullptr;
  if (camera->AddReceiver(probe) != 0) {
    camera->Release();
    return nullptr;
  }
  return camera;
}

// The probe is removed while the reference from AttachProbe still holds the camera, then that
// reference is given up. Null is accepted, so the result of a failed AttachProbe can be passed in.
void DetachProbe(CCam* camera, CFrameProbe* probe) {
  if (camera == nullptr) return;
  camera->RemoveReceiver(probe);
  camera->Release();
}

CDropOldestRelay::~CDropOldestRelay() { Stop(); }

bool CDropOldestRelay::Start(uint16_t sinkPort, std::string* error) {
  asio::error_code ec;
  m_socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), sinkPort), ec);
  if (ec) {
    *error = "relay: " + ec.message();
    return false;
  }
  m_socket.set_option(asio::ip::tcp::no_delay(true), ec);
  mediaserver::LinkParams params;
  params.dwRoomId = 7;
  params.self = {0x2, 0x1};
  params.src = {0x2, 0x1};
  params.nMediaType = 1;
  params.dwLinkNumber = 1;
  const std::vector<uint8_t> request = mediaserver::BuildLinkRequest(params);
  std::vector<uint8_t> reply(mediaserver::kLinkMessageSize);
  asio::write(m_socket, asio::buffer(request), ec);
  // Returns only when the whole reply has arrived, so no record is written before the sink has
  // answered the link request.
  if (!ec) asio::read(m_socket, asio::buffer(reply), ec);
  if (ec) {
    *error = "relay: " + ec.message();
    return false;
  }
  // Started last: a Start that failed leaves no thread behind, and Stop then skips the join.
  m_thread = std::thread([this] { Run(); });
  return true;
}

// Sets the flag under the lock, so Run cannot miss it between its test and its sleep, and closes
// the socket only after the join, when Run no longer uses it. Records still queued are discarded.
// A second call returns at once, which lets the destructor follow an explicit Stop.
void CDropOldestRelay::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStop) return;
    m_bStop = true;
  }
  m_wake.notify_all();
  asio::error_code ignored;
  m_socket.shutdown(asio::socket_base::shutdown_both, ignored);  // ends a blocked write
  if (m_thread.joinable()) m_thread.join();
  m_socket.close(ignored);
}

void CDropOldestRelay::Push(std::vector<uint8_t> record, uint8_t bitType) {
  uint8_t* header = record.data() + mediaserver::kRecordHeaderSize;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bStop) return;
    // Numbered here, as a sender numbers what it queues: the camera's
    // packet gets its number from the endpoint, after the probe saw it.
    mediaserver::PacketHeader h = mediaserver::DecodeHeader(header);
    h.wSequence = m_wNextSequence++;
    mediaserver::EncodeHeader(h, header);
    m_queue.push_back(std::move(record));
    // With a limit of 100, the 101st record pushes out the front one. A record that Run is already
    // writing has left the queue, so it is never cut short by this. The dropped record's number is
    // used up and shows as a gap.
    while (m_queue.size() > m_nMax) {
      const mediaserver::PacketHeader dropped =
          mediaserver::DecodeHeader(m_queue.front().data() + mediaserver::kRecordHeaderSize);
      // Bit types above 2 are counted with the non-reference frames, which keeps the index inside
      // the array.
      ++m_dropped[std::min<uint8_t>(dropped.byBitType, 2)];
      m_queue.pop_front();
    }
  }
  m_wake.notify_one();
}

uint64_t CDropOldestRelay::Dropped(uint8_t bitType) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_dropped[std::min<uint8_t>(bitType, 2)];
}

void CDropOldestRelay::Run() {
  for (;;) {
    std::vector<uint8_t> record;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_wake.wait(lock, [this] { return m_bStop || !m_queue.empty(); });
      if (m_bStop) return;
      record = std::move(m_queue.front());
      m_queue.pop_front();
    }
    asio::error_code ec;
    // Written without the lock: a slow reader blocks this thread alone, while Push goes on
    // queueing and dropping.
    asio::write(m_socket, asio::buffer(record), ec);
    if (ec) return;
  }
}

ProcessFigures ReadProcessFigures() {
  ProcessFigures f;
#if defined(__linux__)
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  f.fCpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream in(line);
    std::string key;
    uint64_t value = 0;
    in >> key >> value;
    // The kernel gives the memory figures in kB, hence the factor. Outside Linux every figure
    // keeps its 0.
    if (key == "VmRSS:") f.qwRssBytes = value * 1024;
    if (key == "VmHWM:") f.qwPeakRssBytes = value * 1024;
    if (key == "Threads:") f.dwThreads = static_cast<uint32_t>(value);
  }
#endif
  return f;
}

DecodeCheck Decode(const std::string& file) {
  DecodeCheck check;
#if defined(__linux__)
  if (file.empty()) return check;
  // The level prefix puts [error] and its like on the lines, which the counting below matches, and
  // 2>&1 is needed because ffmpeg logs to stderr.
  const std::string command = "ffmpeg -nostdin -loglevel level+debug -i '" + file + "' -f null - 2>&1";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return check;
  int errors = 0, gaps = 0;
  char line[4096];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    if (std::strstr(line, "[error]") || std::strstr(line, "[fatal]") || std::strstr(line, "[panic]")) ++errors;
    if (std::strstr(line, "Frame num gap")) ++gaps;
  }
  const int status = pclose(pipe);
  // 127 is the shell's status for a command it could not find. The figures then stay not a number,
  // which keeps "not judged" apart from "no errors".
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return check;
  check.errors = errors;
  check.gaps = gaps;
#endif
  return check;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Rounds to the nearest rank without interpolating: for five values, q = 0.5 gives 2.5, cut to
  // index 2, the median, and q = 0.99 gives 4.46, cut to index 4, the largest.
  size_t index = static_cast<size_t>(q * static_cast<double>(values.size() - 1) + 0.5);
  return values[std::min(index, values.size() - 1)];
}

}  // namespace bench
