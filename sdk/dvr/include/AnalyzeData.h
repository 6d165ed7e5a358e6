#pragma once
// What the system requires of the DVR vendor's stream parser: it takes the
// stream header and the raw stream of one live play (keyed by its play
// handle) and gives back whole frames.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(ANALYZEDATA_BUILD)
#define ANALYZEDATA_API __declspec(dllexport)
#else
#define ANALYZEDATA_API __declspec(dllimport)
#endif
#else
#define ANALYZEDATA_API __attribute__((visibility("default")))
#endif

// Packet types of AnalyzeDataGetPacket.
constexpr uint32_t kAnalyzeKeyFrame = 1;        // key frame, with its parameter sets
constexpr uint32_t kAnalyzeNonRefFrame = 2;     // picture nothing refers to
constexpr uint32_t kAnalyzeRefFrame = 3;        // other reference picture

// One frame given by AnalyzeDataGetPacket (12 bytes on 32-bit builds). The
// bytes stay the parser's, valid until the next call for the same handle.
struct AnalyzePacket {
  uint32_t dwPacketType;
  uint8_t* pPacketBuffer;
  uint32_t dwPacketSize;
};
static_assert(offsetof(AnalyzePacket, dwPacketType) == 0, "AnalyzePacket layout");
static_assert(sizeof(void*) != 4 || offsetof(AnalyzePacket, pPacketBuffer) == 4, "AnalyzePacket layout");
static_assert(sizeof(void*) != 4 || offsetof(AnalyzePacket, dwPacketSize) == 8, "AnalyzePacket layout");
static_assert(sizeof(void*) != 4 || sizeof(AnalyzePacket) == 12, "AnalyzePacket is 12 bytes");

extern "C" {

// Starts parsing for `handle` with the 40-byte stream header; nonzero on success.
ANALYZEDATA_API int AnalyzeDataOpenStreamEx(int32_t handle, const uint8_t* header);
// Adds raw stream bytes; nonzero on success.
ANALYZEDATA_API int AnalyzeDataInputData(int32_t handle, const uint8_t* data, uint32_t length);
// 0 while a packet is given in *packet; nonzero when no whole frame is left.
ANALYZEDATA_API int AnalyzeDataGetPacket(int32_t handle, AnalyzePacket* packet);
// Ends parsing for `handle` and frees what it holds.
ANALYZEDATA_API int AnalyzeDataClose(int32_t handle);

}  // extern "C"
