#pragma once
// A VVTK network camera as a device: one device of the utility library,
// logged in over HTTP, controlled through the camera's control script. It
// keeps no channel table: every CreateChannel makes a new CIPCam with its
// own broker connection. The manager calls every IDev operation under its
// lock; the channels use SendControl and the system values.
#include <cstdint>
#include <string>

#include "camera/IDev.h"

class CVVTKDev final : public IDev {
 public:
  // A device of the utility library for `address` and `port`, not logged
  // in; null when the library refuses one or memory is exhausted.
  static CVVTKDev* Create(uint32_t utility, const char* address, int port);

  // Takes over `device` from the utility library; not logged in.
  CVVTKDev(uint32_t device, const char* address, int port);

  int CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) override;
  int Login(const char* user, const char* password) override;
  int Logout() override;
  DevKey GetAddress() override;
  void Destroy() override;

  // Sends "/cgi-bin/camctrl.cgi?" and `command`; 0, or -11 when the request fails.
  int SendControl(const char* command);
  // System value `id` of the camera; 0, or -1024 when it cannot be read.
  int ReadSysValue(uint32_t id, int32_t* value);
  // 0, or -1024 when the value cannot be written.
  int WriteSysValue(int32_t value, uint32_t id);
  // Makes written system values take effect.
  void UpdateRemoteConfig();

 private:
  ~CVVTKDev();
  void DeleteDevice();

  bool m_bLoggedIn = false;
  std::string m_strAddress;
  int32_t m_nPort;
  std::string m_strUser;
  std::string m_strPassword;
  uint32_t m_dwDevice;
};
