#pragma once
// The IP camera vendor's utility library: devices addressed over HTTP, their
// control script and their system values. Handles are 32-bit, 0 for none.
#include <cstddef>
#include <cstdint>

#include "VvtkCall.h"

#if defined(SERVERUTL_BUILD)
#define SERVERUTL_API VVTK_EXPORT
#else
#define SERVERUTL_API VVTK_IMPORT
#endif

// The version the system asks ServerUtl_Initial for.
constexpr uint32_t kServerUtlVersion = 0x12000206u;

// How a device is reached and logged in over HTTP; passed by value.
struct ServerUtlLoginRecord {
  const char* pszHost;      // dotted address
  const char* pszUser;
  const char* pszPassword;
  uint32_t dwReserved0;     // 0
  uint32_t dwPort;
  uint32_t dwReserved1;     // 0
  uint32_t dwTimeoutMs;     // the system gives 10000
  uint32_t dwReserved2[3];  // 0
};

// Pointers widen on 64-bit builds; 32-bit builds keep the library's layout.
static_assert(sizeof(void*) != 4 || offsetof(ServerUtlLoginRecord, pszUser) == 4, "login record layout");
static_assert(sizeof(void*) != 4 || offsetof(ServerUtlLoginRecord, pszPassword) == 8, "login record layout");
static_assert(sizeof(void*) != 4 || offsetof(ServerUtlLoginRecord, dwPort) == 16, "login record layout");
static_assert(sizeof(void*) != 4 || offsetof(ServerUtlLoginRecord, dwTimeoutMs) == 24, "login record layout");
static_assert(sizeof(void*) != 4 || sizeof(ServerUtlLoginRecord) == 40, "login record is 40 bytes");

// Starts the library; *utility receives its handle.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_Initial(uint32_t* utility, uint32_t version);
// A new device of the library, not yet bound to a camera; *device receives it.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_CreateDevice(uint32_t utility, uint32_t* device);
// Binds a device to a camera and logs in with the record's credentials.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_SetDevicePropertyHttp(uint32_t device, ServerUtlLoginRecord login);
SERVERUTL_API int32_t VVTK_CALL ServerUtl_DeleteDevice(uint32_t device);
// One HTTP request (path and query) to the device; 0 on success. When reply
// is given, up to *replyLength bytes of the answer are copied into it and
// *replyLength becomes the copied length.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_HttpOperation(uint32_t device, const char* request, char* reply,
                                                        uint32_t* replyLength);
// Reads system value id as decimal text into a buffer of at least
// kSysInfoTextSize bytes (always terminated); index -1 means the device's
// own value. 0 on success.
constexpr size_t kSysInfoTextSize = 16;
SERVERUTL_API int32_t VVTK_CALL ServerUtl_GetSysInfoByID(uint32_t device, char* text, uint32_t id, int32_t index);
// Writes system value id from decimal text; 0 on success.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_SetSysInfoByID(uint32_t device, const char* text, uint32_t id, int32_t index);
// Makes written system values take effect on the camera.
SERVERUTL_API int32_t VVTK_CALL ServerUtl_UpdateRemoteConfig(uint32_t device, uint32_t flags);
