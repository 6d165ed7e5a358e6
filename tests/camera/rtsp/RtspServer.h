#pragma once
// GStreamer's RTSP server, run by the system's python3 from
// rtsp_clip_server.py, on a loopback port of its own choosing (or one the
// test gives, to start it again where it was).
#include <sys/types.h>

#include <cstdint>
#include <string>

class RtspServer {
 public:
  struct Setup {
    std::string strClip;          // served file; empty: the test clip
    std::string strPath = "/clip";
    std::string strUser;          // empty: no login needed
    std::string strPassword;
    bool bVp8 = false;
    bool bUdpOnly = false;        // RTP over UDP alone
    bool bBare = false;           // strClip is a bare H.264 file: its frames carry no time
    uint16_t wPort = 0;           // 0: a free port
  };

  RtspServer() = default;
  RtspServer(const RtspServer&) = delete;
  RtspServer& operator=(const RtspServer&) = delete;
  ~RtspServer() { Stop(); }

  // False when the server does not come up (within a bound).
  bool Start(const Setup& setup);
  // Ends the server and waits for it.
  void Stop();
  // Holds the server still (it keeps its connections but sends nothing),
  // and lets it go on.
  void Freeze();
  void Thaw();
  uint16_t Port() const { return m_wPort; }

 private:
  pid_t m_pid = -1;
  uint16_t m_wPort = 0;
};

// The clip of the tests in a container that carries its timestamps (a
// bare H.264 file has none, and GStreamer would send every frame with the
// same time).
std::string TestClipMp4Path();

// A loopback port that nothing listens on right now.
uint16_t UnusedLoopbackPort();
