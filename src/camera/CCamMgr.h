#pragma once
#include <atomic>
#include <condition_variable>

#include "camera/CCamMgrImpl.h"
#include "camera/CRecoveryTicker.h"
#include "camera/CTimerThread.h"

class CCam;
class ICamChannel;

// The process's one camera manager: opens and shares cameras and devices.
// Lock order: the manager's lock, then a device's, then a channel's or a
// camera's. Logins, channel set-up and logouts, which wait for the network,
// run without the manager's lock: an open marks its device as opening, and
// only opens of that device wait for it.
class CCamMgr {
 public:
  // `clock` null: the wall clock for the timer thread.
  explicit CCamMgr(ITimerClock* clock = nullptr);
  CCamMgr(const CCamMgr&) = delete;
  CCamMgr& operator=(const CCamMgr&) = delete;

  // A camera of `deviceType` ("hkdvr", "IPCam", where built "rtsp" and
  // "rtsp-udp"; any letter case) at `address`, `port` and `channel`, shared
  // with other openers that gave the same credentials. On success `*camera` holds a reference for the caller;
  // on failure it is null. -1024 while the manager is not initialised.
  virtual int OpenCamera(const char* deviceType, const char* address, int port, const char* user,
                         const char* password, int channel, CCam** camera);

  // Adds a device type; a later one of the same name is never found.
  void RegisterDeviceType(const char* name, CCamMgrImpl::DeviceFactory factory);
  // A device type whose devices are keyed by `keyOf` instead of the dotted
  // address and port.
  void RegisterDeviceType(const char* name, CCamMgrImpl::DeviceFactory factory, CCamMgrImpl::KeyFunction keyOf);

  // How the cameras of a device type get their frames back, when not as
  // every other type's.
  void SetRecoveryLimits(const char* name, const RecoveryLimits& limits);

  // Marks the manager usable (its initialisation succeeded).
  void SetReady() { m_bReady.store(true); }
  bool IsReady() const { return m_bReady.load(); }

  // For cameras only: a release that may leave a camera to its channel
  // alone. Under the manager's lock, so that no opener can take the camera
  // while it retires; a retired camera leaves the table, and its device goes
  // with its last camera.
  int ReleaseCamera(CCam* camera);

  CTimerThread* GetTimerThread() { return &m_timer; }
  CCamMgrImpl& Impl() { return m_impl; }

 private:
  IDev* CreateDevice(const char* deviceType, const char* address, int port);
  // Logs the device in and makes the camera, without the lock; 0 or the
  // code, a new device being destroyed on failure.
  int OpenOnDevice(IDev* device, bool bNewDevice, const char* user, const char* password, int channel,
                   CCam** camera, ICamChannel** channelObject, const RecoveryLimits& limits);
  static void Retire(IDev* device);
  DevKey MakeDevKey(const char* deviceType, const char* address, int port) const;

  CCamMgrImpl m_impl;
  CRecoveryTicker m_ticker;  // outlives the timer, whose last references may retire cameras
  CTimerThread m_timer;
  std::atomic<bool> m_bReady{false};
  std::condition_variable m_opened;  // an open ended; with m_impl.m_mutex
};
