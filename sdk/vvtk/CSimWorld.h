/*
 * Declares the shared state behind the exported C functions and the control calls that script it.
 * On the utility side a handle from Initial creates a device, which must log in through
 * SetDevicePropertyHttp before its other operations find a camera. On the broker side
 * BrokerInitial, CreateConnection, SetConnectionOptions and Connect follow one another. Both sides
 * meet in the camera map, where Connect reads the stream plan and checks the credentials.
 */
#pragma once
// The simulated cameras and every handle the vendor library stand-ins gave
// out. One instance per process, shared by the three libraries through this
// one; it lives until the process ends.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CSimBroker.h"
#include "VvtkSim.h"
#include "DataBroker.h"
#include "ServerUtl.h"

namespace vvtksim {

class VVTKSIM_API CSimWorld {
 public:
  static CSimWorld& Get();

  // Control
  bool LoadDescription(const std::string& path, std::string* error);
  void Reset();
  bool AddCamera(const CameraSetup& setup);
  void SetFault(Fault fault, bool on);
  void SetSysValueFault(uint32_t id, bool failRead, bool failWrite);
  bool SetSysValue(const char* host, uint16_t port, uint32_t id, int32_t value);
  bool GetSysValue(const char* host, uint16_t port, uint32_t id, int32_t* value);
  std::vector<std::string> HttpRequests(const char* host, uint16_t port);
  bool GetStats(const char* host, uint16_t port, CameraStats* stats);
  size_t InjectStatus(const char* host, uint16_t port, uint32_t kind, uint32_t value, uint32_t extra);
  size_t InjectFrame(const char* host, uint16_t port, const FrameSpec& frame);
  size_t HoldFrames(const char* host, uint16_t port, bool hold);

  // Utility library
  int32_t Initial(uint32_t* utility, uint32_t version);
  int32_t CreateDevice(uint32_t utility, uint32_t* device);
  int32_t SetDevicePropertyHttp(uint32_t device, const ServerUtlLoginRecord& login);
  int32_t DeleteDevice(uint32_t device);
  int32_t HttpOperation(uint32_t device, const char* request, char* reply, uint32_t* replyLength);
  int32_t GetSysInfo(uint32_t device, char* text, uint32_t id);
  int32_t SetSysInfo(uint32_t device, const char* text, uint32_t id);
  int32_t UpdateRemoteConfig(uint32_t device);

  // Data broker
  int32_t BrokerInitial(uint32_t* broker, uint32_t maxConnections, DataBrokerStatusCallback statusCallback,
                        DataBrokerDataCallback dataCallback, uint32_t version);
  int32_t BrokerRelease(uint32_t broker);
  int32_t CreateConnection(uint32_t broker, uint32_t* connection);
  int32_t SetConnectionOptions(uint32_t connection, const DataBrokerConnOptions* options);
  int32_t Connect(uint32_t connection);
  int32_t Disconnect(uint32_t connection);
  int32_t DeleteConnection(uint32_t broker, uint32_t connection);

 private:
  using CameraKey = std::pair<std::string, uint16_t>;
  // Credentials, stream plan and system values of one camera, plus the record of calls made on it;
  // Reset discards all of it.
  struct Camera {
    std::string user;
    std::string password;
    StreamPlan plan;
    std::vector<std::string> requests;
    std::map<uint32_t, int32_t> values;
    uint32_t dwLogins = 0;
    uint32_t dwConnects = 0;
    uint32_t dwConfigUpdates = 0;
  };
  // A device starts unbound and gets its camera key from a successful login.
  struct Device {
    bool bBound = false;
    CameraKey camera;
  };

  CSimWorld();
  // Call with m_mutex held, as the counter has no protection of its own. Counting starts at 1,
  // which leaves 0 free to mean no handle.
  uint32_t NewHandle() { return m_dwNextHandle++; }
  Camera* FindCamera(const char* host, uint16_t port);
  // The camera a logged-in device is bound to, or null.
  Camera* BoundCamera(uint32_t device);
  // Null for an unknown connection. The shared pointer lets a caller go on using the broker after
  // unlocking.
  std::shared_ptr<CSimBroker> BrokerOf(uint32_t connection);

  // Guards every member below; the private lookups expect it to be held already.
  std::mutex m_mutex;
  uint32_t m_dwNextHandle = 1;
  bool m_abFaults[kFaultCount] = {};
  // Ids whose reads or writes fail through the utility calls, whichever camera is addressed.
  std::set<uint32_t> m_failingReads;
  std::set<uint32_t> m_failingWrites;
  std::map<CameraKey, Camera> m_cameras;
  std::set<uint32_t> m_utilities;
  std::map<uint32_t, Device> m_devices;
  // Shared so that a broker removed here lives on until calls still using it are done.
  std::map<uint32_t, std::shared_ptr<CSimBroker>> m_brokers;
  std::map<uint32_t, uint32_t> m_connectionBroker;  // connection -> broker
};

}  // namespace vvtksim
