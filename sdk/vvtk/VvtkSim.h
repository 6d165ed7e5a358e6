#pragma once
// Control of the simulated IP cameras behind the ServerUtl, DataBroker and
// SrvDepResource stand-ins: which cameras exist, what they stream, what the
// system asked of them, and which operations fail. Cameras are found by
// their address text and port, as the system's login and connection
// records name them.
#include <cstddef>
#include <cstdint>

#include "VvtkCall.h"

#if defined(VVTKSIM_BUILD)
#define VVTKSIM_API VVTK_EXPORT
#else
#define VVTKSIM_API VVTK_IMPORT
#endif

namespace vvtksim {

struct CameraSetup {
  const char* pszHost = "127.0.0.1";
  uint16_t wPort = 80;
  const char* pszUser = "root";
  const char* pszPassword = "pass";
  uint32_t dwWidth = 640;       // coded size reported with each frame
  uint32_t dwHeight = 480;
  uint32_t dwCropRight = 0;     // the picture is the coded size less these
  uint32_t dwCropBottom = 0;
  uint32_t dwFrameCount = 0;    // generated frames per connection; 0 for none
  uint32_t dwFrameIntervalMs = 0;
  uint32_t dwGopLength = 25;    // generated frames: a key frame every this many
  uint32_t dwStartSeconds = 1000;
  uint32_t dwTimestampStepMs = 40;
  // An H.264 Annex B elementary stream file to stream instead of generated
  // frames (null: generated); played from the start again when bLoop is set.
  const char* pszClip = nullptr;
  bool bLoop = false;
};

enum Fault : uint32_t {
  kFaultCreateDevice,      // ServerUtl_CreateDevice
  kFaultLogin,             // ServerUtl_SetDevicePropertyHttp
  kFaultHttp,              // ServerUtl_HttpOperation
  kFaultCreateConnection,  // DataBroker_CreateConnection fails
  kFaultZeroConnection,    // DataBroker_CreateConnection succeeds with connection 0
  kFaultSetOptions,        // DataBroker_SetConnectionOptions
  kFaultConnect,           // DataBroker_Connect
  kFaultCount
};

struct CameraStats {
  uint32_t dwLogins;         // successful HTTP logins
  uint32_t dwConnections;    // live broker connections configured for the camera
  uint32_t dwConnected;      // of those, the connected ones
  uint32_t dwConnects;       // successful DataBroker_Connect calls
  uint32_t dwConfigUpdates;  // ServerUtl_UpdateRemoteConfig calls
};

// The frame prefix that the simulated cameras put before each coded picture:
//   0..3   "VVF0"
//   4..7   length of the coded picture, most significant byte first
//   8      frame type
//   9..12  frame number, most significant byte first
//   13..16 timestamp seconds, most significant byte first
//   17..18 timestamp milliseconds, most significant byte first
//   19     0
constexpr uint32_t kFramePrefixSize = 20;

// A frame given to every connected connection of a camera as it is: a test
// chooses each field of the media-packet record.
struct FrameSpec {
  const uint8_t* pbyData = nullptr;  // dwPrefixLength + dwBodyLength bytes
  uint32_t dwPrefixLength = 0;
  uint32_t dwBodyLength = 0;
  uint32_t dwFrameType = 0;
  uint32_t dwWidth = 0;
  uint32_t dwHeight = 0;
  uint32_t dwCropLeft = 0;
  uint32_t dwCropRight = 0;
  uint32_t dwCropTop = 0;
  uint32_t dwCropBottom = 0;
};

// Adds the cameras of a description file (format: sdk/vvtk/README.md); on
// failure `error` (when given) tells why. The file named by the environment
// variable ZEMRIX_VVTK_SIM is read when the simulation is first used.
VVTKSIM_API bool LoadDescription(const char* path, char* error, size_t errorSize);
// Removes every camera and clears every fault. Brokers, devices and
// connections stay; a connection keeps streaming what it was connected to.
VVTKSIM_API void Reset();
// Adds a camera (false when one with that address and port exists).
VVTKSIM_API bool AddCamera(const CameraSetup& setup);
VVTKSIM_API void SetFault(Fault fault, bool on);
// Makes reads or writes of one system value fail.
VVTKSIM_API void SetSysValueFault(uint32_t id, bool failRead, bool failWrite);
VVTKSIM_API bool SetSysValue(const char* host, uint16_t port, uint32_t id, int32_t value);
VVTKSIM_API bool GetSysValue(const char* host, uint16_t port, uint32_t id, int32_t* value);
// The HTTP requests the camera received, oldest first.
VVTKSIM_API size_t HttpRequestCount(const char* host, uint16_t port);
VVTKSIM_API bool HttpRequestAt(const char* host, uint16_t port, size_t index, char* text, size_t size);
VVTKSIM_API bool GetStats(const char* host, uint16_t port, CameraStats* stats);
// Queues a status report for every configured connection of the camera
// (connected or not), delivered on its broker's thread; returns how many.
VVTKSIM_API size_t InjectStatus(const char* host, uint16_t port, uint32_t kind, uint32_t value, uint32_t extra);
// Holds back (or lets go of) the generated frames of every configured
// connection of the camera, so that a test can subscribe before a stream
// begins; returns how many connections it concerned.
VVTKSIM_API size_t HoldFrames(const char* host, uint16_t port, bool hold);
// Queues a frame for every connected connection of the camera; returns how many.
VVTKSIM_API size_t InjectFrame(const char* host, uint16_t port, const FrameSpec& frame);
// Writes the frame prefix into out (at least kFramePrefixSize bytes).
VVTKSIM_API void WriteFramePrefix(uint8_t* out, uint32_t bodyLength, uint32_t frameType, uint32_t frameNumber,
                                  uint32_t seconds, uint16_t milliseconds);

}  // namespace vvtksim
