// The AnalyzeData stand-in: parsers keyed by play handle, held by the DVR
// simulation (which knows the faults of each play's channel).
#include "AnalyzeData.h"

#include "dvr/CDvrSim.h"

using dvrsim::CDvrSim;

int AnalyzeDataOpenStreamEx(int32_t handle, const uint8_t* header) {
  return CDvrSim::Instance().ParserOpen(handle, header);
}

int AnalyzeDataInputData(int32_t handle, const uint8_t* data, uint32_t length) {
  return CDvrSim::Instance().ParserInput(handle, data, length);
}

int AnalyzeDataGetPacket(int32_t handle, AnalyzePacket* packet) {
  return CDvrSim::Instance().ParserGetPacket(handle, packet);
}

int AnalyzeDataClose(int32_t handle) { return CDvrSim::Instance().ParserClose(handle); }
