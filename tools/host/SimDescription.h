#pragma once
// --sim-media: describes a simulated device for the vendor SDK stand-ins, so
// that the host can bridge a clip without a description file of its own.
#include <string>

#include "HostOptions.h"

// Writes a description of a device of options.device at the given address,
// port and credentials whose channel streams options.simMedia in a loop, and
// names it in the environment variable the stand-ins read. False with a
// message when the device type has no simulation or the size has no code.
bool DescribeSimulatedDevice(const HostOptions& options, std::string* error);
