#pragma once
// The IP camera vendor's data broker: connections that carry a camera's
// media, reported through two callbacks on the broker's own threads.
// Handles are 32-bit, 0 for none.
#include <cstddef>
#include <cstdint>

#include "VvtkCall.h"

#if defined(DATABROKER_BUILD)
#define DATABROKER_API VVTK_EXPORT
#else
#define DATABROKER_API VVTK_IMPORT
#endif

// Status kinds and the value of kind 10 that the system reacts to.
constexpr uint32_t kBrokerStatusLoginFailed = 1;
constexpr uint32_t kBrokerStatusConnectFailed = 4;
constexpr uint32_t kBrokerStatusStreamError = 10;
constexpr uint32_t kBrokerStatusDisconnected = 11;
constexpr uint32_t kBrokerStreamLost = 0x80060006u;

// The version the system asks DataBroker_Initial for.
constexpr uint32_t kDataBrokerVersion = 0x31000104u;

// How a connection reaches its camera; zero where no field is named.
struct DataBrokerConnOptions {
  uint16_t wChannel;
  uint8_t abyReserved0[26];
  void* pStatusContext;     // passed back to the status callback
  void* pDataContext;       // passed back to the data callback
  uint32_t dwReserved1;
  uint16_t wPort;
  uint16_t wReserved2;
  uint32_t dwConnectMode;   // the system gives 1
  uint32_t dwStreamMode;    // the system gives 2
  uint8_t abyReserved3[20];
  const char* pszProtocol;  // the system gives "Auto"
  const char* pszHost;      // dotted address
  const char* pszUser;
  const char* pszPassword;
  uint8_t abyReserved4[40];
  uint32_t dwMediaFlags;    // the system gives 0x619
};

static_assert(offsetof(DataBrokerConnOptions, wChannel) == 0, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pStatusContext) == 28, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pDataContext) == 32, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, wPort) == 40, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, dwConnectMode) == 44, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, dwStreamMode) == 48, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pszProtocol) == 72, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pszHost) == 76, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pszUser) == 80, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, pszPassword) == 84, "connection options layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerConnOptions, dwMediaFlags) == 128, "connection options layout");
static_assert(sizeof(void*) != 4 || sizeof(DataBrokerConnOptions) == 132, "connection options are 132 bytes");

// One whole frame as the data callback receives it: the frame's bytes are
// its prefix followed by its coded picture, dwPrefixLength + dwBodyLength
// bytes in all. Valid only during the callback.
struct DataBrokerMediaPacket {
  const uint8_t* pbyData;
  uint32_t dwPrefixLength;
  uint32_t dwBodyLength;
  uint32_t adwReserved0[2];
  uint32_t dwFrameType;     // 0 key, 1 reference, 2 independent frame; others are not video
  uint32_t adwReserved1[27];
  uint32_t dwWidth;         // coded size; the picture is the coded size less the crops
  uint32_t dwHeight;
  uint32_t dwCropLeft;
  uint32_t dwCropRight;
  uint32_t dwCropTop;
  uint32_t dwCropBottom;
};

static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwPrefixLength) == 4, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwBodyLength) == 8, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwFrameType) == 20, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwWidth) == 132, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwHeight) == 136, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwCropLeft) == 140, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwCropRight) == 144, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwCropTop) == 148, "media packet layout");
static_assert(sizeof(void*) != 4 || offsetof(DataBrokerMediaPacket, dwCropBottom) == 152, "media packet layout");
static_assert(sizeof(void*) != 4 || sizeof(DataBrokerMediaPacket) == 156, "media packet is 156 bytes");

// Both return 0. A connection's callbacks never overlap. After
// DataBroker_DeleteConnection has returned (called from outside the
// connection's own callback), that connection's callbacks have ended and no
// new one begins. DataBroker_Disconnect does not wait: a callback that was
// running, or about to run, may still come after it returns.
typedef int32_t(VVTK_CALL* DataBrokerStatusCallback)(void* context, uint32_t kind, uint32_t value, uint32_t extra);
typedef int32_t(VVTK_CALL* DataBrokerDataCallback)(void* context, const DataBrokerMediaPacket* packet);

DATABROKER_API int32_t VVTK_CALL DataBroker_Initial(uint32_t* broker, uint32_t maxConnections,
                                                    DataBrokerStatusCallback statusCallback,
                                                    DataBrokerDataCallback dataCallback, uint32_t mediaMask,
                                                    uint32_t flags, uint32_t version);
DATABROKER_API int32_t VVTK_CALL DataBroker_Release(uint32_t broker);
// A new, unconfigured connection; *connection receives it (0 is no connection).
DATABROKER_API int32_t VVTK_CALL DataBroker_CreateConnection(uint32_t broker, uint32_t* connection);
// 0 on success.
DATABROKER_API int32_t VVTK_CALL DataBroker_SetConnectionOptions(uint32_t connection,
                                                                 const DataBrokerConnOptions* options);
// Starts the media; 0 on success.
DATABROKER_API int32_t VVTK_CALL DataBroker_Connect(uint32_t connection);
DATABROKER_API int32_t VVTK_CALL DataBroker_Disconnect(uint32_t connection);
DATABROKER_API int32_t VVTK_CALL DataBroker_DeleteConnection(uint32_t broker, uint32_t connection);
