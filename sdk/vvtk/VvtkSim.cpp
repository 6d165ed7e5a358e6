/*
 * Exports the simulation's control functions as plain calls that forward to the one CSimWorld,
 * which holds the cameras and faults. Texts cross this boundary through caller-supplied buffers,
 * so the functions returning text copy it out of a std::string. WriteFramePrefix stands apart: it
 * touches no shared state and only lays out bytes.
 */
#include "VvtkSim.h"

#include <cstdio>

#include "CSimWorld.h"
#include "platform/ByteOrder.h"

namespace vvtksim {

bool LoadDescription(const char* path, char* error, size_t errorSize) {
  std::string why;
  const bool loaded = CSimWorld::Get().LoadDescription(path ? path : "", &why);
  // snprintf cuts a long reason to fit and still terminates it; with no buffer or size 0 the
  // reason is dropped.
  if (!loaded && error && errorSize) std::snprintf(error, errorSize, "%s", why.c_str());
  return loaded;
}

void Reset() { CSimWorld::Get().Reset(); }
bool AddCamera(const CameraSetup& setup) { return CSimWorld::Get().AddCamera(setup); }
void SetFault(Fault fault, bool on) { CSimWorld::Get().SetFault(fault, on); }
void SetSysValueFault(uint32_t id, bool failRead, bool failWrite) {
  CSimWorld::Get().SetSysValueFault(id, failRead, failWrite);
}
bool SetSysValue(const char* host, uint16_t port, uint32_t id, int32_t value) {
  return CSimWorld::Get().SetSysValue(host, port, id, value);
}
bool GetSysValue(const char* host, uint16_t port, uint32_t id, int32_t* value) {
  return CSimWorld::Get().GetSysValue(host, port, id, value);
}

// A request may arrive between this call and HttpRequestAt, so the count is a snapshot.
size_t HttpRequestCount(const char* host, uint16_t port) { return CSimWorld::Get().HttpRequests(host, port).size(); }

bool HttpRequestAt(const char* host, uint16_t port, size_t index, char* text, size_t size) {
  // The bounds check and the copy work on one local list.
  const std::vector<std::string> requests = CSimWorld::Get().HttpRequests(host, port);
  // The terminator needs a byte too: a request of 10 characters needs a size of at least 11. A
  // buffer that is too small is refused and left unwritten, not filled with a cut text.
  if (index >= requests.size() || !text || size <= requests[index].size()) return false;
  std::snprintf(text, size, "%s", requests[index].c_str());
  return true;
}

bool GetStats(const char* host, uint16_t port, CameraStats* stats) {
  return CSimWorld::Get().GetStats(host, port, stats);
}
size_t InjectStatus(const char* host, uint16_t port, uint32_t kind, uint32_t value, uint32_t extra) {
  return CSimWorld::Get().InjectStatus(host, port, kind, value, extra);
}
size_t HoldFrames(const char* host, uint16_t port, bool hold) { return CSimWorld::Get().HoldFrames(host, port, hold); }
size_t InjectFrame(const char* host, uint16_t port, const FrameSpec& frame) {
  return CSimWorld::Get().InjectFrame(host, port, frame);
}

void WriteFramePrefix(uint8_t* out, uint32_t bodyLength, uint32_t frameType, uint32_t frameNumber, uint32_t seconds,
                      uint16_t milliseconds) {
  out[0] = 'V';
  out[1] = 'V';
  out[2] = 'F';
  out[3] = '0';
  zemrix::WriteBe32(out + 4, bodyLength);
  // One byte is kept of the type, so 0x102 would be stored as 2.
  out[8] = static_cast<uint8_t>(frameType);
  // The fields from here on lie at odd offsets, hence the bytewise writers; frame number 258
  // becomes 00 00 01 02.
  zemrix::WriteBe32(out + 9, frameNumber);
  zemrix::WriteBe32(out + 13, seconds);
  zemrix::WriteBe16(out + 17, milliseconds);
  out[19] = 0;
}

}  // namespace vvtksim
