#pragma once
// What the system requires of the peer-network library: one peer is one TCP
// connection, configured through NetPeerConfig, reporting through
// INetPeerSink. The order of every virtual operation is the library's ABI.
#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(LARKSPAN_BUILD)
#define LARKSPAN_API __declspec(dllexport)
#else
#define LARKSPAN_API __declspec(dllimport)
#endif
#else
#define LARKSPAN_API __attribute__((visibility("default")))
#endif

namespace Larkspan {

class INetPeerSink {
 public:
  virtual int AddRef() = 0;
  virtual int Release() = 0;
  virtual void OnRecvFrom(const char* data, int length, const char* host, uint16_t port) = 0;
  virtual void OnRecv(const char* data, int length) = 0;
  virtual void OnSent(int bytes) = 0;
  virtual void OnClose(int value) = 0;
  virtual void OnConnect(bool ok) = 0;

 protected:
  ~INetPeerSink() = default;
};

// Transport values of NetPeerConfig::dwTransport.
constexpr uint32_t kTransportTcp = 1;

struct NetPeerConfig {
  char reserved[256];        // not used by the system
  char szLocalHost[32];      // "0.0.0.0" for any
  char szRemoteHost[32];     // dotted address or host name
  uint16_t wLocalPort;       // 0 for any
  uint16_t wRemotePort;
  uint32_t dwTransport;      // kTransportTcp
  uint32_t dwFlags;          // the connector sets 1
  INetPeerSink* pSink;       // may be null: then no event is delivered
};

static_assert(offsetof(NetPeerConfig, szLocalHost) == 256, "NetPeerConfig layout");
static_assert(offsetof(NetPeerConfig, szRemoteHost) == 288, "NetPeerConfig layout");
static_assert(offsetof(NetPeerConfig, wLocalPort) == 320, "NetPeerConfig layout");
static_assert(offsetof(NetPeerConfig, wRemotePort) == 322, "NetPeerConfig layout");
static_assert(offsetof(NetPeerConfig, dwTransport) == 324, "NetPeerConfig layout");
static_assert(offsetof(NetPeerConfig, dwFlags) == 328, "NetPeerConfig layout");
// The sink pointer widens (and aligns) on 64-bit builds; 32-bit builds keep
// the library's exact 336-byte record.
static_assert(sizeof(void*) != 4 || offsetof(NetPeerConfig, pSink) == 332, "NetPeerConfig layout");
static_assert(sizeof(void*) != 4 || sizeof(NetPeerConfig) == 336, "NetPeerConfig is 336 bytes");

// One slice of a gathered send: bytes the caller keeps alive.
struct SendSlice {
  const void* pData;
  uint32_t dwLength;
};
constexpr int kMaxSendSlices = 4;
// Gives back what kept a gathered send's bytes alive.
using SendRelease = void (*)(void* context);

class INetPeer {
 public:
  virtual void GetConfig(NetPeerConfig* config) = 0;
  virtual bool SetConfig(const NetPeerConfig* config) = 0;
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual void Suspend() = 0;
  virtual bool Resume() = 0;
  virtual bool SendTo(const void* data, int length, const char* host, uint16_t port) = 0;
  virtual bool Send(const void* data, int length) = 0;
  virtual void PutBack(const void* data, int length) = 0;
  // Appended after the first operations; new ones go after it.
  //
  // Sends `count` slices (1 to kMaxSendSlices), one after another, as one
  // block: the bound, the byte counts and OnSent are Send's for their total.
  // Nothing is copied: the slices' bytes must stay as they are until the
  // peer calls `release(context)`, once, when it has written the block or
  // dropped it (closed, ended). That may be on any thread, with the peer's
  // own lock held: `release` only gives back what kept the bytes, and calls
  // no peer. False, and `release` never called, when Send would refuse the
  // total or a slice is null or empty.
  virtual bool SendGathered(const SendSlice* slices, int count, SendRelease release, void* context) = 0;

 protected:
  ~INetPeer() = default;
};

}  // namespace Larkspan

// Starts the library's network threads; non-zero on success.
LARKSPAN_API int InitLarkspan(int threads);
// A new, unconnected peer, or null.
LARKSPAN_API Larkspan::INetPeer* CreateNetPeer();
// Frees a peer; always after its Close.
LARKSPAN_API void DelNetPeer(Larkspan::INetPeer* peer);

namespace Larkspan {
// What one connection has carried since it connected, for pacing. Counts
// never go down.
struct NetPeerDelivery {
  uint64_t qwBytesAccepted;   // bytes Send accepted, all told
  uint64_t qwBytesAcked;      // of those, acknowledged by the remote end (written, where the platform cannot tell)
  uint64_t qwBytesDelivered;  // of those, bytes that have left the path (see dwSource); <= acked
  uint32_t dwMinRttUs;        // lowest round trip seen, microseconds; 0 when unknown
  uint32_t dwSource;          // how qwBytesDelivered was measured: kDelivered* below
};
constexpr uint32_t kDeliveredWritten = 0;   // written to the kernel (no better figure on this platform)
constexpr uint32_t kDeliveredAcked = 1;     // acknowledged by the remote end
constexpr uint32_t kDeliveredRead = 2;      // acknowledged, less what waits in the remote end's receive buffer
}
// Fills *delivery for a peer made by CreateNetPeer; false (and *delivery
// zeroed) for null arguments or a peer that is not connected.
LARKSPAN_API bool GetNetPeerDelivery(Larkspan::INetPeer* peer, Larkspan::NetPeerDelivery* delivery);
