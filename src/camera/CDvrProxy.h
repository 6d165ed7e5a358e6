#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "camera/IDev.h"
#include "HCNetSDK.h"

class CDvrCamChannel;

// The device object of one DVR: its SDK login and one channel object per
// opened DVR channel, kept until the device is destroyed.
// Table: CreateChannel, Login, Logout, GetAddress, Destroy.
class CDvrProxy final : public IDev {
 public:
  CDvrProxy(const char* address, int port);

  int CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) override;
  int Login(const char* user, const char* password) override;
  int Logout() override;
  DevKey GetAddress() override;
  void Destroy() override;

  // The SDK's login handle, -1 while there is none.
  int32_t UserId() const { return m_nUserId.load(); }
  // Logs in again with the same credentials when the login is still
  // `failedUserId` (a DVR that went away and came back has forgotten it);
  // true when there is a newer login to use, made here or by another channel.
  bool Relogin(int32_t failedUserId);

 private:
  ~CDvrProxy();
  void StopChannels();

  bool m_bLoggedIn = false;
  std::string m_address;
  uint16_t m_wPort;
  std::string m_user;
  std::string m_password;
  std::atomic<int32_t> m_nUserId{-1};  // read by the channels while a relogin replaces it
  NetDvrDeviceInfo m_deviceInfo = {};
  std::vector<CDvrCamChannel*> m_channels;  // one reference each, or null
  std::mutex m_mutex;                       // guards m_channels
  std::mutex m_loginMutex;                  // guards m_bLoggedIn, m_user and m_password
};
