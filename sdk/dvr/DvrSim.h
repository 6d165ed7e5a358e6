#pragma once
// Control of the simulated DVRs behind the HCNetSDK and AnalyzeData
// stand-ins, for tests and hosts: which DVRs exist, what they answer, what
// they stream, which calls fail, and what the system asked of them.
// Settings take effect at the next SDK call that reads them (a live play
// keeps the clip, rates and block size it started with).
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dvr/DvrSimApi.h"
#include "HCNetSDK.h"

namespace dvrsim {

// The environment variable that names a description file, read when the
// simulation is first used (format: sdk/README.md).
constexpr const char* kDescriptionVariable = "ZEMRIX_DVR_SIM";

// The packet type of dwOtherPacketAt: no frame type of the stream parser.
constexpr uint32_t kOtherPacketType = 0x80;

// One channel, by its DVR channel number (first channel + index).
struct ChannelSetup {
  int32_t lDvrChannel = 0;
  // What NET_DVR_GetDVRConfig 106 returns; by default resolution code 3
  // (704 x 576, the size of the test clips), bitrate code 23, frame-rate
  // code 0 (25 per second).
  NetDvrCompressionCfg compression = DefaultCompression();
  std::string sClip;           // Annex B file; empty: the built-in generator
  bool bLoop = true;           // start the clip again at its end
  uint32_t dwMaxFrames = 0;    // stop streaming after this many frames; 0: never
  // Faults.
  bool bFailConfig = false;          // NET_DVR_GetDVRConfig fails
  bool bFailRealPlay = false;        // NET_DVR_RealPlay_V30 fails
  bool bParserRefusesOpen = false;   // AnalyzeDataOpenStreamEx fails
  bool bParserRefusesInput = false;  // AnalyzeDataInputData fails
  // The parser's packet of this number (1: the first of the play) comes with
  // a type that is no frame's (kOtherPacketType), in place of that frame; 0: none.
  uint32_t dwOtherPacketAt = 0;

  static NetDvrCompressionCfg DefaultCompression() {
    NetDvrCompressionCfg cfg{};
    cfg.byResolution = 3;
    cfg.dwBitrate = 23;
    return cfg;
  }
};

struct DvrSetup {
  std::string sAddress;        // compared as text with the login's address
  uint16_t wPort = 8000;
  std::string sUser = "admin";
  std::string sPassword = "12345";
  uint8_t byChanNum = 4;
  uint8_t byStartChan = 1;
  // Faults: nonzero makes every login (logout) fail with this code.
  uint32_t dwLoginError = 0;
  uint32_t dwLogoutError = 0;
  bool bPtzFails = false;      // NET_DVR_PTZControl refuses every command
  // Streaming: each channel at the rate of its frame-rate code
  // (compression.dwFrameRate), as the DVR reports it.
  double fSpeed = 1.0;         // multiple of real time; 0: as fast as the receiver takes it
  uint32_t dwBlockSize = 4096; // bytes per data block (data type 2)
  std::vector<ChannelSetup> channels;  // channels not listed use ChannelSetup's defaults

  // The setup of DVR channel `dvrChannel`, added with defaults when absent.
  ChannelSetup& Channel(int32_t dvrChannel) {
    for (ChannelSetup& channel : channels) {
      if (channel.lDvrChannel == dvrChannel) {
        return channel;
      }
    }
    channels.emplace_back();
    channels.back().lDvrChannel = dvrChannel;
    return channels.back();
  }
};

struct DvrCounters {
  uint32_t dwLogins = 0;       // successful logins
  uint32_t dwLogouts = 0;      // successful logouts
  uint32_t dwActiveLogins = 0;
  uint32_t dwPlays = 0;        // successful NET_DVR_RealPlay_V30 calls
  uint32_t dwActivePlays = 0;
};

// One NET_DVR_PTZControl call on a live play.
struct PtzRecord {
  int32_t lPlayHandle;
  int32_t lDvrChannel;
  uint32_t dwCommand;
  uint32_t dwStop;
};

// Posts an SDK message to a window (window, message, wParam, lParam).
using MessagePoster = std::function<void(DvrWindowHandle, uint32_t, uintptr_t, intptr_t)>;

// Stops every live play and forgets every DVR, login, record and fault.
DVRSIM_API void Reset();
// Adds a DVR, replacing one of the same address and port (its logins end).
DVRSIM_API void AddDvr(const DvrSetup& setup);
// Changes the setup of a DVR in place; false when there is none.
DVRSIM_API bool UpdateDvr(const std::string& address, uint16_t port,
                          const std::function<void(DvrSetup&)>& change);
// Adds the DVRs of a description file; false (with *error) when it is unusable.
DVRSIM_API bool LoadDescription(const std::string& path, std::string* error);

DVRSIM_API DvrCounters Counters(const std::string& address, uint16_t port);
DVRSIM_API uint32_t InitCount();
DVRSIM_API std::vector<PtzRecord> PtzLog();
// Play handles live on a DVR channel, oldest first.
DVRSIM_API std::vector<int32_t> PlayHandles(const std::string& address, uint16_t port, int32_t dvrChannel);
// Frames per second a live play delivers (0: back to back); -1 for no play.
DVRSIM_API double PlayFramesPerSecond(int32_t playHandle);

// Delivers one block of any data type through the play's callback, ahead of
// the stream's next block. False for an unknown play handle.
DVRSIM_API bool InjectDataBlock(int32_t playHandle, uint32_t dataType, const std::vector<uint8_t>& bytes);
// Posts the message given to NET_DVR_SetDVRMessage (kNetDvrMessage in the
// system) with this event kind (wParam) and play handle (lParam) to the
// window given there, as the SDK does when a live stream fails. False when
// no window was given or the message could not be posted.
DVRSIM_API bool InjectEvent(int32_t playHandle, uint32_t eventKind = kNetDvrExceptionPlay);
// Replaces how messages reach a window (by default zemrix::PostWindowMessage);
// an empty poster restores the default.
DVRSIM_API void SetMessagePoster(MessagePoster poster);

}  // namespace dvrsim
