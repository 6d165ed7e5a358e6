#pragma once
// The host's only header: the exports, the facade CZemrix, the
// host-implemented IErrorCallback, the statistics record, the error texts and the log callback.
#include "frame/CCallBackInterface.h"
#include "frame/ErrorCodes.h"
#include "frame/IErrorCallback.h"
#include "frame/ZemrixApi.h"
#include "frame/ZemrixErrorText.h"
#include "frame/ZemrixLog.h"
#include "frame/ZemrixStats.h"

// One camera feed, as hosts see it. The order of the virtual operations is
// what hosts are compiled against: slot 0 destroys, then the ten below. Hosts
// reach every operation through the table (the library exports only the
// functions declared in this header and the ones it includes) and get
// facades only from CreateZemrix. Every
// operation is called from host threads; errors come back on the error
// thread only.
class CZemrix : public CCallBackInterface {
 public:
  // Slot 0 is DeleteThis; AddRef and Release are slots 1 and 2.
  virtual int ControlCamera(int command, int stop) = 0;
  virtual int OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                         const char* password, int channel) = 0;
  virtual int Register(const char* room, const char* selfId, const char* serverAddress, int serverPort) = 0;
  virtual int Close() = 0;
  virtual int StartStreaming() = 0;
  virtual void StopStreaming() = 0;
  virtual int CreateLink(int mediaType, const char* peerId, int linkNumber) = 0;
  virtual void RestartCamera() = 0;

 protected:
  CZemrix() = default;
  ~CZemrix() = default;
};

// Starts the library once: error thread, peer network, task threads, cameras.
ZEMRIX_API bool InitZemrixSystem();
// A new facade holding one reference for the caller, or null without memory.
ZEMRIX_API CZemrix* CreateZemrix(IErrorCallback* callback);
// Close, then Release; null does nothing.
ZEMRIX_API void ReleaseZemrix(CZemrix* client);
