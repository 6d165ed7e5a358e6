#pragma once
// Simulated devices for the vendor SDK stand-ins: describes them in the files
// the stand-ins read, so that a host can bridge clips without description
// files of its own.
#include <memory>
#include <string>
#include <vector>

#include "platform/PrivateDirectory.h"

struct SimDevice {
  std::string device;  // hkdvr or IPCam
  std::string address;
  int port = 0;  // 0: the device type's usual port
  std::string user;
  std::string password;
  int channel = 1;
  std::string clip;  // H.264 Annex B, streamed in a loop
  int width = 704;
  int height = 576;
  int frameRate = 25;
};

// Writes a description of every device, a DVR's channels at one address and
// port in one section, and names the files in the environment variables the
// stand-ins read (they read them once, when first used). The descriptions
// hold the passwords: they live in a private directory of their own under
// the temporary folder, which goes with the returned object (hold it until
// the library is done). Null with a message when a device type has no
// simulation, a size has no code, a clip cannot be read or is not H.264, or
// two devices at one address disagree on their credentials.
std::unique_ptr<zemrix::PrivateDirectory> DescribeSimulatedDevices(const std::vector<SimDevice>& devices,
                                                                   std::string* error);
