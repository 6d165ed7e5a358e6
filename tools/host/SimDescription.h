#pragma once
// --sim-media: describes a simulated device for the vendor SDK stand-ins, so
// that the host can bridge a clip without a description file of its own.
#include <memory>
#include <string>

#include "HostOptions.h"
#include "platform/PrivateDirectory.h"

// Writes a description of a device of options.device at the given address,
// port and credentials whose channel streams options.simMedia in a loop, and
// names it in the environment variable the stand-ins read. The description
// holds the password: it lives in a private directory of its own under the
// temporary folder, which goes with the returned object (hold it until the
// library is done). Null with a message when the device type has no
// simulation, the clip is not H.264 or the size has no code.
std::unique_ptr<zemrix::PrivateDirectory> DescribeSimulatedDevice(const HostOptions& options, std::string* error);
