#pragma once
// Link statistics for hosts: ZemrixGetStats fills a caller-sized record with
// what one facade is doing. The record starts with its size, so later
// versions can grow it at the end; the library fills no more than the
// caller's cbSize says. The layout is the same for every compiler (all
// 64-bit fields sit at multiples of 8).
#include <stdint.h>

#include "frame/ZemrixApi.h"

class CZemrix;

enum { ZEMRIX_STATS_MAX_LINKS = 16 };

// How a link fares: ZemrixLinkHealth::dwState.
enum {
  ZEMRIX_LINK_UP = 0,          // connected
  ZEMRIX_LINK_RELINKING = 1,   // lost; being made again
  ZEMRIX_LINK_FAILED = 2,      // given up after its attempts failed
  ZEMRIX_LINK_CONNECTING = 3,  // the first attempts, not yet up
};

// How the camera fares: ZemrixStats::dwCameraState.
enum {
  ZEMRIX_CAMERA_STOPPED = 0,
  ZEMRIX_CAMERA_PLAYING = 1,
  ZEMRIX_CAMERA_STALLED = 2,
  ZEMRIX_CAMERA_RECONNECTING = 3,
};

// One link: a video link (all its parallel connections) or one audio slot.
struct ZemrixLinkStats {
  int32_t nMediaType;      // 1 video, 0 audio
  uint32_t dwSourceLow;    // the link's source identifier (audio: low half is the slot)
  uint32_t dwSourceHigh;
  uint32_t dwLinkNumber;
  uint32_t dwConnections;  // connections up
  int32_t nCapacity;       // estimated bytes per second over the connections
  int32_t nBufferedBytes;  // bytes waiting to be sent
  uint32_t dwReserved;
  uint64_t qwPacketsSent;
  uint64_t qwBytesSent;    // stream bytes handed to the connections
  uint32_t dwThinned[3];   // frames thinned: [0] trimmed (level 4), [1] stubbed (3), [2] reference dropped (2)
  uint32_t dwStubsSent;
};

// The health of the links[] entry of the same index.
struct ZemrixLinkHealth {
  uint32_t dwState;    // ZEMRIX_LINK_*
  uint32_t dwRelinks;  // times the link was made again after a loss
  uint32_t dwRetryMs;  // time to its next attempt while re-linking
  uint32_t dwReserved;
};

struct ZemrixStats {
  uint32_t cbSize;          // set by the caller: sizeof(ZemrixStats) of its header
  uint32_t bCameraOpen;     // OpenCamera succeeded
  uint32_t bSubscribed;     // streaming: the endpoint receives the camera's frames
  uint32_t dwLinkCount;     // entries of links[] filled
  uint64_t qwFrames[3];     // frames received from the camera: [0] key, [1] reference, [2] non-reference
  uint64_t qwFrameBytes[3]; // their payload bytes
  ZemrixLinkStats links[ZEMRIX_STATS_MAX_LINKS];
  // Version 2: older hosts pass a cbSize that ends before these.
  uint32_t dwCameraState;      // ZEMRIX_CAMERA_*
  uint32_t dwCameraRetryMs;    // time to the next camera attempt while reconnecting
  uint32_t dwCameraRecoveries; // incidents the camera came back from
  uint32_t dwReserved2;
  ZemrixLinkHealth linkHealth[ZEMRIX_STATS_MAX_LINKS];  // per links[] entry
};

// Fills `stats` (its cbSize bytes at most) with the facade's state; links[]
// gets as many entries as cbSize leaves room for, and linkHealth[] describes
// them when cbSize reaches it. A link being made again is still listed. 0 on success;
// ERR_BAD_ARGUMENT for a null pointer or a cbSize too small for the fields
// before links[]; ERR_NOT_OPENED before OpenCamera, ERR_CLOSED after Close;
// ERR_TASK_REFUSED when the facade's thread does not answer within a second.
// Callable from any host thread, also while the facade streams.
extern "C" ZEMRIX_API int ZemrixGetStats(CZemrix* client, ZemrixStats* stats);
