#pragma once
#include "buffer/CPacket.h"

// The process-wide control packet the media strategies send: payload type 16
// and a payload of 32 bytes 0xFF. Created when the library is loaded and never
// released; holders still pair their AddRef and Release as with any packet.
CPacket* ControlPacket();

// A control packet of its own that carries `sourceLow`/`sourceHigh` as its
// source identifier, as every valid packet does; count 1 for the caller, or
// null.
CPacket* StampedControlPacket(uint32_t sourceLow, uint32_t sourceHigh);
