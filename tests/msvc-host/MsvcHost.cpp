// A host as Microsoft's compiler builds one: clang for i686-pc-windows-msvc,
// linked by lld-link against Zemrix.lib, with no C runtime and no headers
// but its own. It declares the facade the way such a compiler reads the
// public header (one table slot for the virtual destructor, then the
// operations, all __thiscall) and drives a facade through every slot, with
// checks that a slot called in the wrong place cannot pass: each operation
// gets arguments whose effect is visible, results differ from slot to slot,
// and the facade's state is read back afterwards.
//
// Usage: msvc_host ADDRESS PORT USER PASSWORD CHANNELS
//   the simulated DVR (from ZEMRIX_DVR_SIM) that the host opens; CHANNELS is
//   its channel count.
// The links go to a listener of the host's own, which reads the link-setup
// request and closes the connection. With ZEMRIX_HOST_MEDIA_SERVER set to
// ADDRESS:PORT of a media server, a second facade on the same camera then
// links to that server and streams to it (CheckLinkToMediaServer).

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned int uptr;

// ---- kernel32 and ws2_32, as the host uses them ---------------------------
extern "C" {
__declspec(dllimport) void* __stdcall GetStdHandle(u32 which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, u32 size, u32* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(u32 code);
__declspec(dllimport) void __stdcall Sleep(u32 ms);
__declspec(dllimport) u32 __stdcall GetTickCount();
__declspec(dllimport) void* __stdcall CreateEventA(void* attributes, int manualReset, int initialState, const char* name);
__declspec(dllimport) int __stdcall SetEvent(void* event);
__declspec(dllimport) int __stdcall ResetEvent(void* event);
__declspec(dllimport) u32 __stdcall WaitForSingleObject(void* handle, u32 ms);
__declspec(dllimport) u32 __stdcall GetCurrentThreadId();
__declspec(dllimport) char* __stdcall GetCommandLineA();
__declspec(dllimport) u32 __stdcall GetEnvironmentVariableA(const char* name, char* buffer, u32 size);
__declspec(dllimport) void __stdcall InitializeCriticalSection(void* section);
__declspec(dllimport) void __stdcall EnterCriticalSection(void* section);
__declspec(dllimport) void __stdcall LeaveCriticalSection(void* section);
__declspec(dllimport) void* __stdcall CreateThread(void* attributes, u32 stackSize, u32(__stdcall* start)(void*),
                                                   void* argument, u32 flags, u32* threadId);

struct SockAddrIn {
  u16 family;
  u16 port;  // network order
  u32 address;  // network order
  char zero[8];
};
struct FdSet {
  u32 count;
  uptr sockets[64];
};
struct TimeVal {
  long seconds;
  long microseconds;
};
__declspec(dllimport) int __stdcall WSAStartup(u16 version, void* data);
__declspec(dllimport) uptr __stdcall socket(int family, int type, int protocol);
__declspec(dllimport) int __stdcall bind(uptr s, const SockAddrIn* address, int size);
__declspec(dllimport) int __stdcall listen(uptr s, int backlog);
__declspec(dllimport) uptr __stdcall accept(uptr s, SockAddrIn* address, int* size);
__declspec(dllimport) int __stdcall recv(uptr s, char* data, int size, int flags);
__declspec(dllimport) int __stdcall select(int unused, FdSet* read, FdSet* write, FdSet* error, const TimeVal* timeout);
__declspec(dllimport) int __stdcall getsockname(uptr s, SockAddrIn* address, int* size);
__declspec(dllimport) int __stdcall closesocket(uptr s);

// The compiler may call these for copies and aggregates; no runtime brings them.
void* __cdecl memset(void* to, int value, unsigned int size);
void* __cdecl memcpy(void* to, const void* from, unsigned int size);
int __cdecl _purecall();
int _fltused = 0;
}

extern "C" void* __cdecl memset(void* to, int value, unsigned int size) {
  volatile unsigned char* p = static_cast<unsigned char*>(to);
  while (size-- != 0) *p++ = static_cast<unsigned char>(value);
  return to;
}
extern "C" void* __cdecl memcpy(void* to, const void* from, unsigned int size) {
  volatile unsigned char* p = static_cast<unsigned char*>(to);
  const unsigned char* q = static_cast<const unsigned char*>(from);
  while (size-- != 0) *p++ = *q++;
  return to;
}
extern "C" int __cdecl _purecall() {
  ExitProcess(3);
  return 0;
}

// ---- the public header, as this compiler sees it --------------------------
class CZemrix;

class IErrorCallback {
 public:
  virtual int __thiscall OnError(CZemrix* client, int code) = 0;
};

class CZemrix {
 public:
  virtual ~CZemrix();  // one slot here; never called: Release destroys
  virtual int __thiscall AddRef() = 0;
  virtual int __thiscall Release() = 0;
  virtual int __thiscall ControlCamera(int command, int stop) = 0;
  virtual int __thiscall OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                                    const char* password, int channel) = 0;
  virtual int __thiscall Register(const char* room, const char* selfId, const char* serverAddress,
                                  int serverPort) = 0;
  virtual int __thiscall Close() = 0;
  virtual int __thiscall StartStreaming() = 0;
  virtual void __thiscall StopStreaming() = 0;
  virtual int __thiscall CreateLink(int mediaType, const char* peerId, int linkNumber) = 0;
  virtual void __thiscall RestartCamera() = 0;
};

// The statistics record: the same layout for every compiler.
struct ZemrixLinkStats {
  int nMediaType;
  u32 dwSourceLow;
  u32 dwSourceHigh;
  u32 dwLinkNumber;
  u32 dwConnections;
  int nCapacity;
  int nBufferedBytes;
  u32 dwReserved;
  unsigned long long qwPacketsSent;
  unsigned long long qwBytesSent;
  u32 dwThinned[3];
  u32 dwStubsSent;
};
struct ZemrixStats {
  u32 cbSize;
  u32 bCameraOpen;
  u32 bSubscribed;
  u32 dwLinkCount;
  unsigned long long qwFrames[3];
  unsigned long long qwFrameBytes[3];
  ZemrixLinkStats links[16];
};
static_assert(sizeof(ZemrixLinkStats) == 64, "link record as the library lays it out");
static_assert(sizeof(ZemrixStats) == 64 + 16 * 64, "statistics record as the library lays it out");

__declspec(dllimport) bool InitZemrixSystem();
__declspec(dllimport) CZemrix* CreateZemrix(IErrorCallback* callback);
__declspec(dllimport) void ReleaseZemrix(CZemrix* client);
extern "C" __declspec(dllimport) int __cdecl ZemrixGetStats(CZemrix* client, ZemrixStats* stats);

// ---- output and checks ------------------------------------------------------
namespace {

int g_nFailures = 0;
u32 g_dwStartMs = 0;

u32 Length(const char* text) {
  u32 n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

void Print(const char* text) {
  u32 written = 0;
  WriteFile(GetStdHandle(static_cast<u32>(-11)), text, Length(text), &written, nullptr);
}

// Decimal text of `value` in `buffer` (at least 12 characters).
const char* Decimal(int value, char* buffer) {
  char digits[12];
  int n = 0;
  unsigned int magnitude = value < 0 ? 0u - static_cast<unsigned int>(value) : static_cast<unsigned int>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = buffer;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
  return buffer;
}

// "ok" or "FAIL", and the milliseconds since the start.
void PrintVerdict(bool ok) {
  char ms[12];
  const char* digits = Decimal(static_cast<int>(GetTickCount() - g_dwStartMs), ms);
  Print(ok ? "ok   " : "FAIL ");
  for (u32 n = Length(digits); n < 6; ++n) Print(" ");
  Print(digits);
  Print(" ms  ");
}

void CheckInt(const char* what, int expected, int actual) {
  char e[12];
  char a[12];
  PrintVerdict(expected == actual);
  Print(what);
  Print(": expected ");
  Print(Decimal(expected, e));
  Print(", got ");
  Print(Decimal(actual, a));
  Print("\n");
  if (expected != actual) ++g_nFailures;
}

void Check(const char* what, bool condition) {
  PrintVerdict(condition);
  Print(what);
  Print("\n");
  if (!condition) ++g_nFailures;
}

bool Contains(const char* text, u32 size, const char* part) {
  const u32 n = Length(part);
  for (u32 i = 0; i + n <= size; ++i) {
    u32 j = 0;
    while (j < n && text[i + j] == part[j]) ++j;
    if (j == n) return true;
  }
  return false;
}

int ParseInt(const char* text) {
  int value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + (*text++ - '0');
  return value;
}

// The host's command line, split in place (no quoting: the test passes plain words).
int SplitCommandLine(char** words, int most) {
  char* p = GetCommandLineA();
  int n = 0;
  while (*p != '\0' && n < most) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const bool quoted = *p == '"';
    if (quoted) ++p;
    words[n++] = p;
    while (*p != '\0' && (quoted ? *p != '"' : *p != ' ')) ++p;
    if (*p != '\0') *p++ = '\0';
  }
  return n;
}

// ---- the host's callback object ----------------------------------------------
// Records what OnError received; the main thread waits on an event.
class CHostCallback : public IErrorCallback {
 public:
  CHostCallback() : m_pEvent(CreateEventA(nullptr, 1, 0, nullptr)) { InitializeCriticalSection(m_section); }

  int __thiscall OnError(CZemrix* client, int code) override {
    EnterCriticalSection(m_section);
    if (m_nCalls < kMost) m_codes[m_nCalls] = code;
    ++m_nCalls;
    m_bSelfSeen = m_bSelfSeen && this == s_pExpectedSelf;
    m_bClientSeen = m_bClientSeen && client == m_pExpectedClient;
    m_bAfterClose = m_bAfterClose || m_bClosed;
    m_bOnOtherThread = m_bOnOtherThread && GetCurrentThreadId() != m_dwHostThread;
    LeaveCriticalSection(m_section);
    SetEvent(m_pEvent);
    return 1;
  }

  void Expect(CZemrix* client) {
    s_pExpectedSelf = this;
    m_pExpectedClient = client;
    m_dwHostThread = GetCurrentThreadId();
  }
  void MarkClosed() {
    EnterCriticalSection(m_section);
    m_bClosed = true;
    LeaveCriticalSection(m_section);
  }

  // Waits up to `ms` for an OnError with `code`; true when it came.
  bool WaitForCode(int code, u32 ms) {
    const u32 start = GetTickCount();
    for (;;) {
      ResetEvent(m_pEvent);
      if (Seen(code)) return true;
      const u32 spent = GetTickCount() - start;
      if (spent >= ms) return false;
      WaitForSingleObject(m_pEvent, ms - spent);
    }
  }

  int Calls() {
    EnterCriticalSection(m_section);
    const int n = m_nCalls;
    LeaveCriticalSection(m_section);
    return n;
  }
  bool SelfSeen() { return Read(m_bSelfSeen); }
  bool ClientSeen() { return Read(m_bClientSeen); }
  bool AfterClose() { return Read(m_bAfterClose); }
  bool OnOtherThread() { return Read(m_bOnOtherThread); }

 private:
  static constexpr int kMost = 32;

  bool Read(const bool& flag) {
    EnterCriticalSection(m_section);
    const bool value = flag;
    LeaveCriticalSection(m_section);
    return value;
  }

  bool Seen(int code) {
    EnterCriticalSection(m_section);
    bool found = false;
    for (int i = 0; i < m_nCalls && i < kMost; ++i) found = found || m_codes[i] == code;
    LeaveCriticalSection(m_section);
    return found;
  }

  static CHostCallback* s_pExpectedSelf;
  void* const m_pEvent;
  alignas(8) unsigned char m_section[64];  // a CRITICAL_SECTION is 24 bytes on i686
  CZemrix* m_pExpectedClient = nullptr;
  u32 m_dwHostThread = 0;
  int m_codes[kMost] = {};
  int m_nCalls = 0;
  bool m_bSelfSeen = true;
  bool m_bClientSeen = true;
  bool m_bAfterClose = false;
  bool m_bClosed = false;
  bool m_bOnOtherThread = true;
};
CHostCallback* CHostCallback::s_pExpectedSelf = nullptr;

// ---- a listener that stands in for the media server ---------------------------
u16 NetOrder16(u16 value) { return static_cast<u16>((value >> 8) | (value << 8)); }

class CLinkListener {
 public:
  bool Open() {
    unsigned char wsaData[512];
    if (WSAStartup(0x0202, wsaData) != 0) return false;
    m_socket = socket(2 /*AF_INET*/, 1 /*SOCK_STREAM*/, 6 /*IPPROTO_TCP*/);
    if (m_socket == static_cast<uptr>(-1)) return false;
    SockAddrIn address = {};
    address.family = 2;
    address.address = 0x0100007F;  // 127.0.0.1 in network order
    int size = sizeof(address);
    if (bind(m_socket, &address, sizeof(address)) != 0 || listen(m_socket, 4) != 0) return false;
    if (getsockname(m_socket, &address, &size) != 0) return false;
    m_wPort = NetOrder16(address.port);
    return true;
  }
  int Port() const { return m_wPort; }

  // Accepts one connection within `ms`, reads up to `size` bytes of it (for
  // at most `ms` more) and closes it. The number of bytes read, -1 when no
  // connection came.
  int AcceptAndRead(char* data, int size, u32 ms) {
    if (!Readable(m_socket, ms)) return -1;
    const uptr connection = accept(m_socket, nullptr, nullptr);
    if (connection == static_cast<uptr>(-1)) return -1;
    int total = 0;
    while (total < size && Readable(connection, ms)) {
      const int n = recv(connection, data + total, size - total, 0);
      if (n <= 0) break;
      total += n;
    }
    closesocket(connection);
    return total;
  }

 private:
  static bool Readable(uptr s, u32 ms) {
    FdSet set = {};
    set.count = 1;
    set.sockets[0] = s;
    const TimeVal timeout = {static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000};
    return select(0, &set, nullptr, nullptr, &timeout) == 1;
  }

  uptr m_socket = static_cast<uptr>(-1);
  int m_wPort = 0;
};

// ---- the run ---------------------------------------------------------------------
const int kUnknownDevice = -6;   // no device type of that name
const int kBadCredentials = -1;  // the DVR's "wrong user or password"
const int kNoDevice = -4;        // the DVR's "no DVR at the address and port"
const int kBadChannel = -2;      // channel outside the DVR's channels
const int kControlRefused = -15; // command refused, or the channel is not playing
const int kLinkRetries = -13;    // three link failures in a row
const int kAcceptedCommand = 21; // a PTZ command a DVR takes
const int kRefusedCommand = 1;   // one it does not

struct Camera {
  const char* address;
  int port;
  const char* user;
  const char* password;
  int channels;
};

// Waits up to `ms` for ControlCamera(accepted command) to give `expected`;
// the camera's channel starts and stops on other threads.
bool AwaitControlResult(CZemrix* client, int expected, u32 ms) {
  const u32 start = GetTickCount();
  for (;;) {
    if (client->ControlCamera(kAcceptedCommand, 0) == expected) return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(20);
  }
}

// Each case a facade of its own: every argument of OpenCamera lands where it
// changes the result.
void CheckOpenCameraArguments(const Camera& camera, CHostCallback* callback) {
  struct Case {
    const char* what;
    const char* type;
    const char* address;
    int port;
    const char* user;
    const char* password;
    int channel;
    int expected;
  };
  const Case cases[] = {
      {"OpenCamera, unknown device type", "nosuchtype", camera.address, camera.port, camera.user, camera.password,
       1, kUnknownDevice},
      {"OpenCamera, wrong password", "hkdvr", camera.address, camera.port, camera.user, "not-the-password", 1,
       kBadCredentials},
      {"OpenCamera, wrong user", "hkdvr", camera.address, camera.port, "not-the-user", camera.password, 1,
       kBadCredentials},
      {"OpenCamera, no DVR at that port", "hkdvr", camera.address, camera.port + 1, camera.user, camera.password,
       1, kNoDevice},
      {"OpenCamera, no DVR at that address", "hkdvr", "10.255.255.1", camera.port, camera.user, camera.password,
       1, kNoDevice},
      {"OpenCamera, channel beyond the DVR's", "hkdvr", camera.address, camera.port, camera.user, camera.password,
       camera.channels + 1, kBadChannel},
  };
  for (const Case& c : cases) {
    CZemrix* client = CreateZemrix(callback);
    Check("CreateZemrix gives a facade", client != nullptr);
    if (client == nullptr) continue;
    CheckInt(c.what, c.expected, client->OpenCamera(c.type, c.address, c.port, c.user, c.password, c.channel));
    ReleaseZemrix(client);
  }
}

// Register's server address and port and CreateLink's three arguments come
// back in the link-setup request. The listener closes every connection
// without a reply, so the endpoint tries twice more and then reports
// three failures in a row.
void CheckLinks(CZemrix* client, CHostCallback* callback) {
  CLinkListener listener;
  Check("the host's listener opens", listener.Open());
  CheckInt("Register", 0, client->Register("42@conference", "12345678-9abcdef0", "127.0.0.1", listener.Port()));
  CheckInt("CreateLink, video", 0, client->CreateLink(1, "0000000a-0000000b", 7));

  // The request is 2048 bytes; the connector then waits for the reply.
  static char request[2048];
  const int size = listener.AcceptAndRead(request, sizeof(request), 10000);
  CheckInt("the link-setup request is 2048 bytes", 2048, size);
  const int n = size < 0 ? 0 : size;
  Check("the request is a POST", Contains(request, n, "POST / HTTP/1.1\r\n"));
  Check("the request carries the room", Contains(request, n, "\troomid = 42\t"));
  Check("the request carries the own identifier", Contains(request, n, "\tselfmmid = 12345678-9abcdef0\t"));
  Check("the request carries the peer identifier", Contains(request, n, "\tsrcmmid = 0000000a-0000000b\t"));
  Check("the request carries the media type", Contains(request, n, "\tmediatype = 1\t"));
  Check("the request carries the link number", Contains(request, n, "\tlinknumber = 7\t"));

  Check("the endpoint tries the link again", listener.AcceptAndRead(request, sizeof(request), 10000) > 0);
  Check("and a third time", listener.AcceptAndRead(request, sizeof(request), 10000) > 0);
  Check("OnError reports three link failures in a row", callback->WaitForCode(kLinkRetries, 10000));
  Check("OnError is called on the host's own object", callback->SelfSeen());
  Check("OnError names the reporting facade", callback->ClientSeen());
  Check("OnError comes on the library's thread, not the host's", callback->OnOtherThread());
}

void CheckStreamingAndControl(CZemrix* client) {
  CheckInt("ControlCamera before streaming: the channel is not playing", kControlRefused,
           client->ControlCamera(kAcceptedCommand, 0));
  CheckInt("StartStreaming", 0, client->StartStreaming());
  CheckInt("StartStreaming again", 0, client->StartStreaming());
  Check("ControlCamera succeeds once the channel plays", AwaitControlResult(client, 0, 10000));
  CheckInt("ControlCamera, a command the DVR refuses", kControlRefused, client->ControlCamera(kRefusedCommand, 0));
  CheckInt("ControlCamera, stop flag set", 0, client->ControlCamera(kAcceptedCommand, 1));
}

const int kNotOpened = -1025;
const int kClosed = -1028;
const int kBadArgument = -1029;
const u32 kStatsHeaderBytes = 64;  // the record up to links[]

// Fills `stats` with every byte 0xA5 but cbSize, then asks the library.
int GetStats(CZemrix* client, ZemrixStats* stats, u32 cbSize) {
  memset(stats, 0xA5, sizeof(*stats));
  stats->cbSize = cbSize;
  return ZemrixGetStats(client, stats);
}

bool Untouched(const ZemrixStats& stats, u32 from) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&stats);
  for (u32 i = from; i < sizeof(stats); ++i)
    if (bytes[i] != 0xA5) return false;
  return true;
}

void CheckStatsOfOpenCamera(CZemrix* client) {
  static ZemrixStats stats;
  CheckInt("ZemrixGetStats", 0, GetStats(client, &stats, sizeof(stats)));
  CheckInt("  keeps cbSize", sizeof(stats), stats.cbSize);
  CheckInt("  camera open", 1, stats.bCameraOpen);
  CheckInt("  not subscribed yet", 0, stats.bSubscribed);
  CheckInt("  no links", 0, stats.dwLinkCount);
  Check("  no frames", stats.qwFrames[0] == 0 && stats.qwFrames[1] == 0 && stats.qwFrames[2] == 0);
  CheckInt("ZemrixGetStats, header only", 0, GetStats(client, &stats, kStatsHeaderBytes));
  Check("  writes nothing past cbSize", Untouched(stats, kStatsHeaderBytes));
  CheckInt("ZemrixGetStats, a record too small", kBadArgument, GetStats(client, &stats, kStatsHeaderBytes - 8));
  CheckInt("ZemrixGetStats, no record", kBadArgument, ZemrixGetStats(client, nullptr));
}

// Waits up to `ms` for the statistics to count a key frame from the camera.
bool AwaitKeyFrameCounted(CZemrix* client, ZemrixStats* stats, u32 ms) {
  const u32 start = GetTickCount();
  for (;;) {
    if (GetStats(client, stats, sizeof(*stats)) == 0 && stats->qwFrames[0] > 0) return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(20);
  }
}

void CheckStatsOfStreaming(CZemrix* client) {
  static ZemrixStats stats;
  Check("ZemrixGetStats counts the camera's key frames", AwaitKeyFrameCounted(client, &stats, 10000));
  CheckInt("  subscribed", 1, stats.bSubscribed);
  Check("  with their bytes", stats.qwFrameBytes[0] > 0 && stats.qwFrameBytes[0] != 0xA5A5A5A5A5A5A5A5ull);
}

void CheckRestart(CZemrix* client) {
  client->RestartCamera();
  Check("RestartCamera stops the channel", AwaitControlResult(client, kControlRefused, 5000));
  Check("and starts it again", AwaitControlResult(client, 0, 10000));
}

// Waits up to `ms` for the statistics to show link 0 with a connection up
// and packets sent on it.
bool AwaitLinkStreaming(CZemrix* client, ZemrixStats* stats, u32 ms) {
  const u32 start = GetTickCount();
  for (;;) {
    if (GetStats(client, stats, sizeof(*stats)) == 0 && stats->dwLinkCount >= 1 &&
        stats->links[0].dwConnections >= 1 && stats->links[0].qwPacketsSent > 0)
      return true;
    if (GetTickCount() - start >= ms) return false;
    Sleep(20);
  }
}

// A video link to the media server at `server` ("ADDRESS:PORT"): the server
// answers the link-setup request and the camera's video flows on the link.
// The camera's packets carry the endpoint's own identifier, so they go to
// the links whose source is that identifier.
void CheckLinkToMediaServer(const Camera& camera, char* server) {
  char* colon = server;
  while (*colon != '\0' && *colon != ':') ++colon;
  if (*colon != ':') {
    Check("ZEMRIX_HOST_MEDIA_SERVER is ADDRESS:PORT", false);
    return;
  }
  *colon = '\0';
  const int port = ParseInt(colon + 1);

  CHostCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  Check("CreateZemrix gives a facade for the media server", client != nullptr);
  if (client == nullptr) return;
  callback.Expect(client);
  CheckInt("OpenCamera: the same camera again", 0,
           client->OpenCamera("hkdvr", camera.address, camera.port, camera.user, camera.password, 1));
  CheckInt("Register with the media server", 0, client->Register("42@conference", "12345678-9abcdef1", server, port));
  CheckInt("StartStreaming", 0, client->StartStreaming());
  CheckInt("CreateLink to the media server", 0, client->CreateLink(1, "12345678-9abcdef1", 9));
  static ZemrixStats stats;
  const bool streaming = AwaitLinkStreaming(client, &stats, 20000);
  Check("the link comes up and carries the camera's video", streaming);
  if (!streaming) {
    char a[12];
    char b[12];
    char c[12];
    Print("     links ");
    Print(Decimal(static_cast<int>(stats.dwLinkCount), a));
    Print(", connections of link 0 ");
    Print(Decimal(static_cast<int>(stats.links[0].dwConnections), b));
    Print(", packets sent ");
    Print(Decimal(static_cast<int>(stats.links[0].qwPacketsSent), c));
    Print(", subscribed ");
    Print(Decimal(static_cast<int>(stats.bSubscribed), a));
    Print(", key frames from the camera ");
    Print(Decimal(static_cast<int>(stats.qwFrames[0]), b));
    Print("\n");
  }
  CheckInt("  link media type", 1, stats.links[0].nMediaType);
  CheckInt("  link source, low half", static_cast<int>(0x9abcdef1u), static_cast<int>(stats.links[0].dwSourceLow));
  CheckInt("  link source, high half", 0x12345678, static_cast<int>(stats.links[0].dwSourceHigh));
  CheckInt("  link number", 9, static_cast<int>(stats.links[0].dwLinkNumber));
  CheckInt("no OnError on this facade", 0, callback.Calls());
  client->StopStreaming();
  ReleaseZemrix(client);
}

void Run(const Camera& camera) {
  Check("InitZemrixSystem", InitZemrixSystem());
  ReleaseZemrix(nullptr);

  CHostCallback openCallback;
  CheckOpenCameraArguments(camera, &openCallback);

  CHostCallback callback;
  CZemrix* client = CreateZemrix(&callback);
  Check("CreateZemrix gives a facade", client != nullptr);
  if (client == nullptr) return;
  callback.Expect(client);
  CheckInt("AddRef", 2, client->AddRef());
  CheckInt("AddRef again", 3, client->AddRef());
  CheckInt("Release", 2, client->Release());
  CheckInt("Release again", 1, client->Release());
  Check("ControlCamera before OpenCamera is refused", client->ControlCamera(kAcceptedCommand, 0) < 0);
  static ZemrixStats stats;
  CheckInt("ZemrixGetStats before OpenCamera", kNotOpened, GetStats(client, &stats, sizeof(stats)));

  CheckInt("OpenCamera on the simulated DVR", 0,
           client->OpenCamera("hkdvr", camera.address, camera.port, camera.user, camera.password, 1));
  CheckInt("AddRef: the endpoint holds the facade too", 3, client->AddRef());
  CheckInt("Release", 2, client->Release());
  CheckStatsOfOpenCamera(client);

  CheckStreamingAndControl(client);
  CheckStatsOfStreaming(client);
  CheckRestart(client);
  // The camera stops its channel a few seconds after its last receiver
  // left: the links are checked meanwhile.
  client->StopStreaming();
  const u32 stoppedAt = GetTickCount();
  CheckLinks(client, &callback);
  const u32 spent = GetTickCount() - stoppedAt;
  Check("StopStreaming: the channel stops once its last receiver left",
        AwaitControlResult(client, kControlRefused, spent >= 20000 ? 0 : 20000 - spent));

  CheckInt("Close", 0, client->Close());
  callback.MarkClosed();
  const int callsAtClose = callback.Calls();
  Check("StartStreaming after Close is refused", client->StartStreaming() < 0);
  Check("ControlCamera after Close is refused", client->ControlCamera(kAcceptedCommand, 0) < 0);
  Check("CreateLink after Close is refused", client->CreateLink(1, "0000000a-0000000b", 8) < 0);
  CheckInt("ZemrixGetStats after Close", kClosed, GetStats(client, &stats, sizeof(stats)));
  const int left = client->Release();
  Check("Release gives back the host's reference", left >= 0 && left < 2);
  CheckInt("OnError calls at Close and after", callsAtClose, callback.Calls());
  Check("no OnError ran after Close", !callback.AfterClose());

  static char server[64];
  const u32 n = GetEnvironmentVariableA("ZEMRIX_HOST_MEDIA_SERVER", server, sizeof(server));
  if (n > 0 && n < sizeof(server)) CheckLinkToMediaServer(camera, server);
}

// A table that does not match can leave the host's stack or the library in
// any state: the host still ends, failed, within a bound.
const u32 kHostBoundMs = 90000;
void* g_pRunDone = nullptr;

u32 __stdcall Watchdog(void*) {
  if (WaitForSingleObject(g_pRunDone, kHostBoundMs) == 0) return 0;
  Print("FAIL the host did not finish within 90 s\n");
  ExitProcess(4);
  return 0;
}

}  // namespace

extern "C" void HostMain() {
  char* words[8] = {};
  const int n = SplitCommandLine(words, 8);
  if (n != 6) {
    Print("usage: msvc_host ADDRESS PORT USER PASSWORD CHANNELS\n");
    ExitProcess(2);
  }
  g_dwStartMs = GetTickCount();
  const Camera camera = {words[1], ParseInt(words[2]), words[3], words[4], ParseInt(words[5])};
  g_pRunDone = CreateEventA(nullptr, 1, 0, nullptr);
  CreateThread(nullptr, 0, Watchdog, nullptr, 0, nullptr);
  Run(camera);
  SetEvent(g_pRunDone);
  char count[12];
  Print(g_nFailures == 0 ? "msvc host: all checks passed\n" : "msvc host: failures: ");
  if (g_nFailures != 0) {
    Print(Decimal(g_nFailures, count));
    Print("\n");
  }
  ExitProcess(g_nFailures == 0 ? 0 : 1);
}
