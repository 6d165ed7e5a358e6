#pragma once
// What hosts of the library (zemrix-host, zemrix-bridge) read of a facade,
// and how they name an audio slot's peer.
#include <cstdint>
#include <string>

#include "frame/Zemrix.h"
#include "frame/ZemrixStats.h"

// The facade's figures; false when the library gives none.
bool ReadStats(CZemrix* client, ZemrixStats* stats);
// Connections up over the facade's video links.
uint32_t VideoConnectionsUp(CZemrix* client);
// The peer identifier of audio slot `slot`.
std::string AudioPeerId(int slot);
