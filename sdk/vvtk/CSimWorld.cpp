/*
 * Keeps the simulated cameras and maps numeric handles to devices, brokers and connections.
 * Control calls set up cameras, faults and injected events; library calls look up a handle, apply
 * any injected fault and then act on the camera or pass the call to the owning CSimBroker. One
 * mutex guards all of this state and is taken before a broker's own lock, never the other way
 * round. Calls that may wait for a callback release it first, since that callback may be calling
 * in here.
 */
#include "CSimWorld.h"

#include "VvtkDescription.h"
#include "sim/ControlLog.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vvtksim {
namespace {

constexpr char kDescriptionVariable[] = "ZEMRIX_VVTK_SIM";

// System values a camera starts with: bitrate, two quality settings, frame
// rate and resolution.
const std::map<uint32_t, int32_t> kDefaultValues = {{118, 2000000}, {104, 1}, {119, 25}, {122, 3}, {103, 2}};

// Accepts a whole decimal number that fits 32 bits: "25" gives 25, while "25x", an empty text and
// "2147483648" are refused and leave the value untouched.
bool ParseDecimal(const char* text, int32_t* value) {
  if (!text || !*text) return false;
  // strtol sets errno on overflow but does not clear it, so an old error would otherwise look like
  // a new one.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || parsed < INT32_MIN || parsed > INT32_MAX) return false;
  *value = static_cast<int32_t>(parsed);
  return true;
}

}  // namespace

CSimWorld& CSimWorld::Get() {
  // Never destroyed: brokers and devices may be used until the process ends.
  static CSimWorld* world = new CSimWorld;
  return *world;
}

CSimWorld::CSimWorld() {
  const char* path = std::getenv(kDescriptionVariable);
  std::string error;
  // A description that fails to load is only reported on stderr; the world is still usable, with
  // the cameras added before the failure.
  if (path && *path && !LoadDescription(path, &error)) {
    std::fprintf(stderr, "VvtkSim: %s: %s\n", path, error.c_str());
  }
}

// Takes no lock itself, because AddCamera locks the mutex and it is not recursive. A file that
// cannot be read or parsed adds nothing, but a duplicate leaves the cameras before it in place.
bool CSimWorld::LoadDescription(const std::string& path, std::string* error) {
  sdksim::CDescriptionFile file;
  std::vector<CameraDescription> cameras;
  if (!file.Load(path)) {
    *error = file.Error();
    return false;
  }
  if (!ReadVvtkDescription(file, cameras, *error)) return false;
  for (const CameraDescription& camera : cameras) {
    if (!AddCamera(camera.Setup())) {
      *error = "camera " + camera.host + ":" + std::to_string(camera.dwPort) + " is defined twice";
      return false;
    }
  }
  return true;
}

// The caller must hold m_mutex, and the pointer is good only while it does, since Reset empties
// the map. The host is compared exactly, including case.
CSimWorld::Camera* CSimWorld::FindCamera(const char* host, uint16_t port) {
  if (!host) return nullptr;
  auto it = m_cameras.find(CameraKey(host, port));
  return it == m_cameras.end() ? nullptr : &it->second;
}

// The device stores the camera's key and not a pointer, so after Reset it finds nothing, and it
// works again once a camera with the same host and port is added.
CSimWorld::Camera* CSimWorld::BoundCamera(uint32_t device) {
  auto it = m_devices.find(device);
  if (it == m_devices.end() || !it->second.bBound) return nullptr;
  auto camera = m_cameras.find(it->second.camera);
  return camera == m_cameras.end() ? nullptr : &camera->second;
}

std::shared_ptr<CSimBroker> CSimWorld::BrokerOf(uint32_t connection) {
  auto it = m_connectionBroker.find(connection);
  if (it == m_connectionBroker.end()) return nullptr;
  auto broker = m_brokers.find(it->second);
  return broker == m_brokers.end() ? nullptr : broker->second;
}

// Handles, logins and brokers survive, and so do running streams, which use the broker's own copy
// of the plan. Handle numbers go on counting and are not reused.
void CSimWorld::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_cameras.clear();
  for (bool& fault : m_abFaults) fault = false;
  m_failingReads.clear();
  m_failingWrites.clear();
}

bool CSimWorld::AddCamera(const CameraSetup& setup) {
  if (!setup.pszHost || !setup.pszUser || !setup.pszPassword) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera camera;
  camera.user = setup.pszUser;
  camera.password = setup.pszPassword;
  StreamPlan& plan = camera.plan;
  plan.dwWidth = setup.dwWidth;
  plan.dwHeight = setup.dwHeight;
  plan.dwCropRight = setup.dwCropRight;
  plan.dwCropBottom = setup.dwCropBottom;
  plan.dwFrameCount = setup.dwFrameCount;
  plan.dwFrameIntervalMs = setup.dwFrameIntervalMs;
  plan.dwGopLength = setup.dwGopLength;
  plan.dwStartSeconds = setup.dwStartSeconds;
  plan.dwTimestampStepMs = setup.dwTimestampStepMs;
  plan.clip = setup.pszClip ? setup.pszClip : "";
  plan.bLoop = setup.bLoop;
  camera.values = kDefaultValues;
  // emplace does not replace an existing entry, so a second camera with the same host and port
  // returns false and leaves the first as it was.
  return m_cameras.emplace(CameraKey(setup.pszHost, setup.wPort), std::move(camera)).second;
}

void CSimWorld::SetFault(Fault fault, bool on) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The test keeps the index inside the array; a fault stays on until it is switched off or Reset
  // runs.
  if (fault < kFaultCount) m_abFaults[fault] = on;
}

// Each call sets both directions for an id on all cameras: (104, true, false) followed by (104,
// false, true) leaves only writes failing.
void CSimWorld::SetSysValueFault(uint32_t id, bool failRead, bool failWrite) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (failRead) m_failingReads.insert(id); else m_failingReads.erase(id);
  if (failWrite) m_failingWrites.insert(id); else m_failingWrites.erase(id);
}

// Control access ignores the injected read and write faults, and creates the value if the camera
// has none with that id.
bool CSimWorld::SetSysValue(const char* host, uint16_t port, uint32_t id, int32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = FindCamera(host, port);
  if (!camera) return false;
  camera->values[id] = value;
  return true;
}

bool CSimWorld::GetSysValue(const char* host, uint16_t port, uint32_t id, int32_t* value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = FindCamera(host, port);
  if (!camera || !value) return false;
  auto it = camera->values.find(id);
  if (it == camera->values.end()) return false;
  *value = it->second;
  return true;
}

std::vector<std::string> CSimWorld::HttpRequests(const char* host, uint16_t port) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = FindCamera(host, port);
  return camera ? camera->requests : std::vector<std::string>();
}

bool CSimWorld::GetStats(const char* host, uint16_t port, CameraStats* stats) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = FindCamera(host, port);
  if (!camera || !stats) return false;
  *stats = CameraStats{camera->dwLogins, 0, 0, camera->dwConnects, camera->dwConfigUpdates};
  // Count only adds, so both totals must be zero before the first broker: one connection in each
  // of two brokers gives 2.
  for (const auto& entry : m_brokers) entry.second->Count(host, port, &stats->dwConnections, &stats->dwConnected);
  return true;
}

size_t CSimWorld::InjectStatus(const char* host, uint16_t port, uint32_t kind, uint32_t value, uint32_t extra) {
  // The broker takes a std::string, which must not be built from null.
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t queued = 0;
  // Only queues; the callbacks run later on each broker's thread. The result is the number of
  // connections reached, 0 if none has this camera as its target.
  for (const auto& entry : m_brokers) queued += entry.second->QueueStatus(host, port, kind, value, extra);
  return queued;
}

// The frame's bytes are copied before this returns, so the caller may reuse its buffer.
size_t CSimWorld::InjectFrame(const char* host, uint16_t port, const FrameSpec& frame) {
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t queued = 0;
  for (const auto& entry : m_brokers) queued += entry.second->QueueFrame(host, port, frame);
  return queued;
}

size_t CSimWorld::HoldFrames(const char* host, uint16_t port, bool hold) {
  if (!host) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t held = 0;
  for (const auto& entry : m_brokers) held += entry.second->Hold(host, port, hold);
  return held;
}

int32_t CSimWorld::Initial(uint32_t* utility, uint32_t version) {
  if (!utility) return kErrArgument;
  if (version != kServerUtlVersion) return kErrRefused;
  std::lock_guard<std::mutex> lock(m_mutex);
  *utility = NewHandle();
  m_utilities.insert(*utility);
  return kOk;
}

int32_t CSimWorld::CreateDevice(uint32_t utility, uint32_t* device) {
  if (!device) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_utilities.count(utility) == 0) return kErrHandle;
  // Checked after the handle, so a bad handle is reported as such even while the fault is on.
  if (m_abFaults[kFaultCreateDevice]) return kErrInjected;
  *device = NewHandle();
  m_devices[*device];
  return kOk;
}

// Binds the device to a camera when host, port and credentials match. A failed attempt leaves an
// earlier binding in place.
int32_t CSimWorld::SetDevicePropertyHttp(uint32_t device, const ServerUtlLoginRecord& login) {
  if (!login.pszHost || !login.pszUser || !login.pszPassword) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_devices.find(device);
  if (it == m_devices.end()) return kErrHandle;
  if (m_abFaults[kFaultLogin]) return kErrInjected;
  // Must come before the cast to 16 bits, or port 65616 would turn into 80 and could match another
  // camera.
  if (login.dwPort > 0xFFFF) return kErrArgument;
  Camera* camera = FindCamera(login.pszHost, static_cast<uint16_t>(login.dwPort));
  if (!camera) return kErrNotFound;
  if (camera->user != login.pszUser || camera->password != login.pszPassword) return kErrRefused;
  it->second = Device{true, CameraKey(login.pszHost, static_cast<uint16_t>(login.dwPort))};
  ++camera->dwLogins;
  return kOk;
}

int32_t CSimWorld::DeleteDevice(uint32_t device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_devices.erase(device) ? kOk : kErrHandle;
}

int32_t CSimWorld::HttpOperation(uint32_t device, const char* request, char* reply, uint32_t* replyLength) {
  if (!request) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = BoundCamera(device);
  if (!camera) return kErrState;
  if (m_abFaults[kFaultHttp]) return kErrInjected;
  // Requests are recorded only once the device is bound and no fault is injected, so HttpRequests
  // lists just the ones that were answered.
  camera->requests.emplace_back(request);
  const Device& bound = m_devices.at(device);  // BoundCamera found it
  sdksim::AppendControlLog("vvtk " + bound.camera.first + ":" + std::to_string(bound.camera.second) + " " + request);
  if (reply && replyLength) {
    static const char kAnswer[] = "OK";
    // replyLength is the capacity on entry and the bytes written on return. A capacity of 64 comes
    // back as 3, two letters and the terminating zero; a smaller one cuts the answer short.
    const uint32_t length = *replyLength < sizeof(kAnswer) ? *replyLength : sizeof(kAnswer);
    std::memcpy(reply, kAnswer, length);
    *replyLength = length;
  }
  return kOk;
}

int32_t CSimWorld::GetSysInfo(uint32_t device, char* text, uint32_t id) {
  if (!text) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = BoundCamera(device);
  if (!camera) return kErrState;
  if (m_failingReads.count(id)) return kErrInjected;
  auto it = camera->values.find(id);
  if (it == camera->values.end()) return kErrNotFound;
  // The caller's buffer must hold kSysInfoTextSize bytes, as its size is not passed in.
  std::snprintf(text, kSysInfoTextSize, "%d", static_cast<int>(it->second));
  return kOk;
}

int32_t CSimWorld::SetSysInfo(uint32_t device, const char* text, uint32_t id) {
  int32_t value = 0;
  // Text is checked before the device, so bad text gives kErrArgument even for an unknown handle.
  // The number is stored, not the text: "+025" reads back as "25".
  if (!ParseDecimal(text, &value)) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = BoundCamera(device);
  if (!camera) return kErrState;
  if (m_failingWrites.count(id)) return kErrInjected;
  camera->values[id] = value;
  return kOk;
}

int32_t CSimWorld::UpdateRemoteConfig(uint32_t device) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Camera* camera = BoundCamera(device);
  if (!camera) return kErrState;
  // Only counts the call; SetSysInfo has already stored the values.
  ++camera->dwConfigUpdates;
  return kOk;
}

int32_t CSimWorld::BrokerInitial(uint32_t* broker, uint32_t maxConnections, DataBrokerStatusCallback statusCallback,
                                 DataBrokerDataCallback dataCallback, uint32_t version) {
  if (!broker) return kErrArgument;
  if (version != kDataBrokerVersion) return kErrRefused;
  auto made = std::make_shared<CSimBroker>(statusCallback, dataCallback, maxConnections);
  // The thread may start before the handle exists, because no connection can be added until the
  // broker is in the map.
  made->Start();
  std::lock_guard<std::mutex> lock(m_mutex);
  *broker = NewHandle();
  m_brokers[*broker] = std::move(made);
  return kOk;
}

int32_t CSimWorld::BrokerRelease(uint32_t broker) {
  std::shared_ptr<CSimBroker> released;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_brokers.find(broker);
    if (it == m_brokers.end()) return kErrHandle;
    // The broker thread cannot join itself, so a release from inside a callback is refused before
    // anything changes.
    if (it->second->IsBrokerThread()) return kErrState;
    released = std::move(it->second);
    m_brokers.erase(it);
    for (auto c = m_connectionBroker.begin(); c != m_connectionBroker.end();) {
      c = c->second == broker ? m_connectionBroker.erase(c) : std::next(c);
    }
  }
  // Stop joins the thread, whose running callback may be waiting for m_mutex, so joining with the
  // lock held could deadlock.
  released->Stop();
  return kOk;
}

int32_t CSimWorld::CreateConnection(uint32_t broker, uint32_t* connection) {
  if (!connection) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_brokers.find(broker);
  if (it == m_brokers.end()) return kErrHandle;
  if (m_abFaults[kFaultCreateConnection]) return kErrInjected;
  // This fault reports success with handle 0, which belongs to no broker, so later calls with it
  // return kErrHandle.
  if (m_abFaults[kFaultZeroConnection]) {
    *connection = 0;
    return kOk;
  }
  const uint32_t made = NewHandle();
  // A refused connection uses up its handle number, which only leaves a gap.
  if (!it->second->AddConnection(made)) return kErrRefused;
  m_connectionBroker[made] = broker;
  *connection = made;
  return kOk;
}

int32_t CSimWorld::SetConnectionOptions(uint32_t connection, const DataBrokerConnOptions* options) {
  if (!options) return kErrArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<CSimBroker> broker = BrokerOf(connection);
  if (!broker) return kErrHandle;
  if (m_abFaults[kFaultSetOptions]) return kErrInjected;
  return broker->SetOptions(connection, *options);
}

int32_t CSimWorld::Connect(uint32_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<CSimBroker> broker = BrokerOf(connection);
  if (!broker) return kErrHandle;
  if (m_abFaults[kFaultConnect]) return kErrInjected;
  ConnectionTarget target;
  if (!broker->Target(connection, &target)) return kErrState;
  Camera* camera = FindCamera(target.host.c_str(), target.wPort);
  if (!camera) return kErrNotFound;
  // Wrong credentials do not fail the call: it returns kOk, counts as a connect, and the broker
  // reports the failed login through the status callback.
  const bool accepted = camera->user == target.user && camera->password == target.password;
  const int32_t result = broker->Connect(connection, camera->plan, accepted);
  if (result == kOk) ++camera->dwConnects;
  return result;
}

int32_t CSimWorld::Disconnect(uint32_t connection) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::shared_ptr<CSimBroker> broker = BrokerOf(connection);
  return broker ? broker->Disconnect(connection) : kErrHandle;
}

int32_t CSimWorld::DeleteConnection(uint32_t broker, uint32_t connection) {
  std::shared_ptr<CSimBroker> owner;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_connectionBroker.find(connection);
    if (it == m_connectionBroker.end() || it->second != broker) return kErrHandle;
    // Looked up before the erase, because BrokerOf needs the mapping. The shared pointer keeps the
    // broker alive if another thread releases it meanwhile.
    owner = BrokerOf(connection);
    m_connectionBroker.erase(it);
  }
  // Outside the world's lock: this may wait for the connection's running callback.
  return owner ? owner->Delete(connection) : kErrHandle;
}

}  // namespace vvtksim
