/*
 * Supplies the keep-alive for strategies that do not override OnTimer.
 */
#include "transport/IMediaStrategy.h"

#include "transport/ControlPacket.h"

void IMediaStrategy::OnTimer() { PushPacket(ControlPacket()); }
