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

struct ZemrixStats {
  uint32_t cbSize;          // set by the caller: sizeof(ZemrixStats) of its header
  uint32_t bCameraOpen;     // OpenCamera succeeded
  uint32_t bSubscribed;     // streaming: the endpoint receives the camera's frames
  uint32_t dwLinkCount;     // entries of links[] filled
  uint64_t qwFrames[3];     // frames received from the camera: [0] key, [1] reference, [2] non-reference
  uint64_t qwFrameBytes[3]; // their payload bytes
  ZemrixLinkStats links[ZEMRIX_STATS_MAX_LINKS];
};

// Fills `stats` (its cbSize bytes at most) with the facade's state; links[]
// gets as many entries as cbSize leaves room for. 0 on success;
// ERR_BAD_ARGUMENT for a null pointer or a cbSize too small for the fields
// before links[]; ERR_NOT_OPENED before OpenCamera, ERR_CLOSED after Close;
// ERR_TASK_REFUSED when the facade's thread does not answer within a second.
// Callable from any host thread, also while the facade streams.
extern "C" ZEMRIX_API int ZemrixGetStats(CZemrix* client, ZemrixStats* stats);
