#pragma once
// One simulated data broker: its connections and the one thread on which it
// calls the status and data callbacks. Injected reports and frames go out
// first, in the order they were queued; generated frames follow at their
// connection's pace.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CCameraStream.h"
#include "SimResult.h"
#include "VvtkSim.h"
#include "DataBroker.h"

namespace vvtksim {

// Where a connection's options point: the camera and the credentials.
struct ConnectionTarget {
  std::string host;
  uint16_t wPort = 0;
  std::string user;
  std::string password;
};

class CSimBroker {
 public:
  CSimBroker(DataBrokerStatusCallback statusCallback, DataBrokerDataCallback dataCallback, uint32_t maxConnections);
  ~CSimBroker();
  CSimBroker(const CSimBroker&) = delete;
  CSimBroker& operator=(const CSimBroker&) = delete;

  void Start();
  // Ends the thread after the callback that is running, if any; never from
  // inside a callback.
  void Stop();
  bool IsBrokerThread() const;

  bool AddConnection(uint32_t connection);
  int32_t SetOptions(uint32_t connection, const DataBrokerConnOptions& options);
  // The connection's target; false when it has no options.
  bool Target(uint32_t connection, ConnectionTarget* target) const;
  // Connects; with wrong credentials the connection reports status kind 1
  // and streams nothing. Fails when the plan's clip cannot be read.
  int32_t Connect(uint32_t connection, const StreamPlan& plan, bool credentialsAccepted);
  int32_t Disconnect(uint32_t connection);
  // After it returns no callback of the connection runs any more (unless it
  // was called from inside one, on the broker thread).
  int32_t Delete(uint32_t connection);

  size_t QueueStatus(const std::string& host, uint16_t port, uint32_t kind, uint32_t value, uint32_t extra);
  size_t QueueFrame(const std::string& host, uint16_t port, const FrameSpec& frame);
  size_t Hold(const std::string& host, uint16_t port, bool hold);
  void Count(const std::string& host, uint16_t port, uint32_t* configured, uint32_t* connected) const;

 private:
  struct Connection {
    bool bConfigured = false;
    bool bConnected = false;
    bool bHeld = false;         // generated frames wait
    ConnectionTarget target;
    uint16_t wChannel = 0;
    void* pStatusContext = nullptr;
    void* pDataContext = nullptr;
    StreamPlan plan;
    std::unique_ptr<CCameraStream> stream;  // made at the first connect
    uint32_t dwFramesLeft = 0;  // in this connected period
    std::chrono::steady_clock::time_point nextDue;
  };
  struct Event {
    uint32_t dwConnection = 0;
    bool bStatus = false;
    uint32_t dwKind = 0;
    uint32_t dwValue = 0;
    uint32_t dwExtra = 0;
    std::vector<uint8_t> frame;
    DataBrokerMediaPacket record{};
  };

  void Run();
  bool DeliverQueued(std::unique_lock<std::mutex>& lock);
  // Waits for the next generated frame that is due; false when there is none yet.
  bool DeliverGenerated(std::unique_lock<std::mutex>& lock);
  void Deliver(std::unique_lock<std::mutex>& lock, uint32_t connection, const Event& event);
  bool Matches(const Connection& c, const std::string& host, uint16_t port) const;

  const DataBrokerStatusCallback m_pStatusCallback;
  const DataBrokerDataCallback m_pDataCallback;
  const uint32_t m_dwMaxConnections;

  mutable std::mutex m_mutex;
  std::condition_variable m_cvWork;
  std::condition_variable m_cvIdle;
  std::map<uint32_t, Connection> m_connections;
  std::deque<Event> m_events;
  uint32_t m_dwDelivering = 0;  // connection whose callback runs now
  bool m_bStop = false;
  std::thread m_thread;
  StreamFrame m_scratch;        // broker thread only
};

}  // namespace vvtksim
