// The utility library stand-in: every call goes to the simulated cameras.
#include "ServerUtl.h"

#include "CSimWorld.h"

using vvtksim::CSimWorld;

// The version must equal kServerUtlVersion, otherwise no handle is made.
int32_t VVTK_CALL ServerUtl_Initial(uint32_t* utility, uint32_t version) {
  return CSimWorld::Get().Initial(utility, version);
}
int32_t VVTK_CALL ServerUtl_CreateDevice(uint32_t utility, uint32_t* device) {
  return CSimWorld::Get().CreateDevice(utility, device);
}
// The record comes by value but is passed on by reference, which is enough because it is only read
// during the call.
int32_t VVTK_CALL ServerUtl_SetDevicePropertyHttp(uint32_t device, ServerUtlLoginRecord login) {
  return CSimWorld::Get().SetDevicePropertyHttp(device, login);
}
int32_t VVTK_CALL ServerUtl_DeleteDevice(uint32_t device) { return CSimWorld::Get().DeleteDevice(device); }
int32_t VVTK_CALL ServerUtl_HttpOperation(uint32_t device, const char* request, char* reply, uint32_t* replyLength) {
  return CSimWorld::Get().HttpOperation(device, request, reply, replyLength);
}
// The index is ignored: a value is found by its id alone, so all indexes read and write the same
// one.
int32_t VVTK_CALL ServerUtl_GetSysInfoByID(uint32_t device, char* text, uint32_t id, int32_t /*index*/) {
  return CSimWorld::Get().GetSysInfo(device, text, id);
}
int32_t VVTK_CALL ServerUtl_SetSysInfoByID(uint32_t device, const char* text, uint32_t id, int32_t /*index*/) {
  return CSimWorld::Get().SetSysInfo(device, text, id);
}
// The flags have no effect; a bound device just has its update counted.
int32_t VVTK_CALL ServerUtl_UpdateRemoteConfig(uint32_t device, uint32_t /*flags*/) {
  return CSimWorld::Get().UpdateRemoteConfig(device);
}
