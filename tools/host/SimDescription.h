#pragma once
// Simulated devices for the vendor SDK stand-ins: describes them in the files
// the stand-ins read, so that a host can bridge clips without description
// files of its own.
#include <string>
#include <vector>

struct SimDevice {
  std::string device;  // hkdvr or IPCam
  std::string address;
  int port = 0;
  std::string user;
  std::string password;
  int channel = 1;
  std::string clip;  // streamed in a loop
  int width = 704;
  int height = 576;
  int frameRate = 25;
};

// Writes a description of every device, a DVR's channels at one address and
// port in one section, and names the files in the environment variables the
// stand-ins read (they read them once, when first used). False with a message
// when a device type has no simulation, a size has no code, a clip cannot be
// read, or two devices at one address disagree on their credentials.
bool DescribeSimulatedDevices(const std::vector<SimDevice>& devices, std::string* error);
