// The data broker stand-in: connections stream the simulated cameras' media.
#include "DataBroker.h"

#include "CSimWorld.h"

using vvtksim::CSimWorld;

// The media mask and flags are ignored, so they filter nothing. The callbacks run on the new
// broker's own thread, not on the caller's.
int32_t VVTK_CALL DataBroker_Initial(uint32_t* broker, uint32_t maxConnections, DataBrokerStatusCallback statusCallback,
                                     DataBrokerDataCallback dataCallback, uint32_t /*mediaMask*/, uint32_t /*flags*/,
                                     uint32_t version) {
  return CSimWorld::Get().BrokerInitial(broker, maxConnections, statusCallback, dataCallback, version);
}
// Returns kErrState from inside one of this broker's callbacks; otherwise it waits for a running
// callback to end.
int32_t VVTK_CALL DataBroker_Release(uint32_t broker) { return CSimWorld::Get().BrokerRelease(broker); }
int32_t VVTK_CALL DataBroker_CreateConnection(uint32_t broker, uint32_t* connection) {
  return CSimWorld::Get().CreateConnection(broker, connection);
}
int32_t VVTK_CALL DataBroker_SetConnectionOptions(uint32_t connection, const DataBrokerConnOptions* options) {
  return CSimWorld::Get().SetConnectionOptions(connection, options);
}
// Success only means that the connection was started; a refused login follows through the status
// callback.
int32_t VVTK_CALL DataBroker_Connect(uint32_t connection) { return CSimWorld::Get().Connect(connection); }
int32_t VVTK_CALL DataBroker_Disconnect(uint32_t connection) { return CSimWorld::Get().Disconnect(connection); }
// Both handles must belong together, or the call returns kErrHandle and deletes nothing.
int32_t VVTK_CALL DataBroker_DeleteConnection(uint32_t broker, uint32_t connection) {
  return CSimWorld::Get().DeleteConnection(broker, connection);
}
