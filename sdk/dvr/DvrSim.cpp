/*
 * Exports the simulation's control calls as free functions, each handing its arguments to the one
 * CDvrSim instance and returning that member's result. Nothing is stored here, so a change made
 * through these calls reaches the same object that answers the SDK functions.
 */
#include "dvr/DvrSim.h"

#include "dvr/CDvrSim.h"

namespace dvrsim {

void Reset() { CDvrSim::Instance().Reset(); }
void AddDvr(const DvrSetup& setup) { CDvrSim::Instance().AddDvr(setup); }
bool UpdateDvr(const std::string& address, uint16_t port, const std::function<void(DvrSetup&)>& change) {
  return CDvrSim::Instance().UpdateDvr(address, port, change);
}
bool LoadDescription(const std::string& path, std::string* error) {
  return CDvrSim::Instance().LoadDescription(path, error);
}
DvrCounters Counters(const std::string& address, uint16_t port) {
  return CDvrSim::Instance().Counters(address, port);
}
uint32_t InitCount() { return CDvrSim::Instance().InitCount(); }
std::vector<PtzRecord> PtzLog() { return CDvrSim::Instance().PtzLog(); }
double PlayFramesPerSecond(int32_t playHandle) { return CDvrSim::Instance().PlayFramesPerSecond(playHandle); }

std::vector<int32_t> PlayHandles(const std::string& address, uint16_t port, int32_t dvrChannel) {
  return CDvrSim::Instance().PlayHandles(address, port, dvrChannel);
}
bool InjectDataBlock(int32_t playHandle, uint32_t dataType, const std::vector<uint8_t>& bytes) {
  return CDvrSim::Instance().InjectDataBlock(playHandle, dataType, bytes);
}
bool InjectEvent(int32_t playHandle, uint32_t eventKind) {
  return CDvrSim::Instance().InjectEvent(playHandle, eventKind);
}
// Taken by value and moved on, so a caller's own std::function is copied at most once on the way
// to the instance's member.
void SetMessagePoster(MessagePoster poster) { CDvrSim::Instance().SetMessagePoster(std::move(poster)); }

}  // namespace dvrsim
