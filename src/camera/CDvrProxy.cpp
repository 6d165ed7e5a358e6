/*
 * Holds one SDK login and the channels opened on it. Login comes first and sizes the channel
 * table, CreateChannel fills its slots as channels are asked for, Logout stops the plays before
 * ending the login, and Destroy releases the channels and the object. Channels read the login id
 * from an atomic, which lets Relogin replace it without stopping them.
 */
#include "camera/CDvrProxy.h"

#include <new>

#include "camera/CDvrCamChannel.h"
#include "camera/CamErrors.h"
#include "camera/DvrErrorTable.h"
#include "frame/RefPtr.h"
#include "frame/ErrorCodes.h"
#include "platform/InetAddr.h"
#include "platform/SecretWipe.h"

namespace {

// A host may pass null for an empty user or password.
const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CDvrProxy::CDvrProxy(const char* address, int port)
    : m_address(OrEmpty(address)), m_wPort(static_cast<uint16_t>(port)) {}

int CDvrProxy::Login(const char* user, const char* password) {
  user = OrEmpty(user);
  password = OrEmpty(password);
  {
    std::lock_guard<std::mutex> lock(m_loginMutex);
    // A further login makes no SDK call: it succeeds only with the credentials of the first.
    if (m_bLoggedIn) return (m_user == user && m_password == password) ? 0 : ERR_CAM_CREDENTIALS;
  }
  const int32_t userId = NET_DVR_Login_V30(m_address.c_str(), m_wPort, user, password, &m_deviceInfo);
  if (userId == -1) return MapDvrError(NET_DVR_GetLastError());
  m_nUserId = userId;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_channels.assign(m_deviceInfo.byChanNum, nullptr);
  } catch (const std::bad_alloc&) {
    return ERR_NO_MEMORY;
  }
  std::lock_guard<std::mutex> lock(m_loginMutex);
  m_user = user;
  m_password = password;
  m_bLoggedIn = true;
  return 0;
}

CDvrProxy::~CDvrProxy() { zemrix::SecretWipe(m_password); }

bool CDvrProxy::Relogin(int32_t failedUserId) {
  // A different id means that another channel has already renewed the login.
  if (m_nUserId.load() != failedUserId) return true;
  std::string user, password;
  {
    std::lock_guard<std::mutex> lock(m_loginMutex);
    if (!m_bLoggedIn) return false;
    user = m_user;
    password = m_password;
  }
  NetDvrDeviceInfo info = {};
  const int32_t userId = NET_DVR_Login_V30(m_address.c_str(), m_wPort, user.c_str(), password.c_str(), &info);
  zemrix::SecretWipe(password);
  if (userId == -1) return false;
  int32_t expected = failedUserId;
  // Channels may log in at the same time, and the first to store its id wins. If login 3 failed
  // and two channels got 4 and 5, one stores 4; the other finds 4 instead of 3, logs 5 out and
  // plays on 4.
  if (!m_nUserId.compare_exchange_strong(expected, userId)) {
    NET_DVR_Logout_V30(userId);  // another channel was quicker
    return true;
  }
  NET_DVR_Logout_V30(failedUserId);  // the DVR may have forgotten it already
  return true;
}

int CDvrProxy::Logout() {
  {
    std::lock_guard<std::mutex> lock(m_loginMutex);
    if (!m_bLoggedIn) return 0;
    m_bLoggedIn = false;
    zemrix::SecretWipe(m_password);
  }
  StopChannels();
  if (!NET_DVR_Logout_V30(m_nUserId)) return MapDvrError(NET_DVR_GetLastError());
  m_nUserId = -1;
  return 0;
}

// Live plays end with the login, and the SDK may hand their handles to
// other plays: a channel must not stop or parse by one later.
void CDvrProxy::StopChannels() {
  // References are collected under the lock and the plays stopped after it, as Stop waits for
  // other threads.
  std::vector<RefPtr<CDvrCamChannel>> channels;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (CDvrCamChannel* channel : m_channels)
      if (channel) channels.emplace_back(channel);
  }
  for (const RefPtr<CDvrCamChannel>& channel : channels) channel->Stop();
}

int CDvrProxy::CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) {
  *channelOut = nullptr;
  if (!m_bLoggedIn) return ERR_TASK_REFUSED;
  // Callers count channels from 1, the DVR from byStartChan: with a start of 33, channel 2 is slot
  // 1 and DVR channel 34.
  const int index = channel - 1;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (index < 0 || index >= static_cast<int>(m_channels.size())) return ERR_CAM_CHANNEL;
  CDvrCamChannel*& entry = m_channels[static_cast<size_t>(index)];
  if (entry == nullptr) {
    entry = new (std::nothrow) CDvrCamChannel;
    if (entry == nullptr) return ERR_NO_MEMORY;
    entry->AddRef();  // the table's
  }
  const int result = entry->Bind(this, m_deviceInfo.byStartChan + index, sink);
  if (result != 0) {
    CDvrCamChannel* failed = entry;
    // The slot is emptied before the release, so the next open makes a new channel instead of
    // finding a dead pointer.
    entry = nullptr;
    failed->Release();
    return result;
  }
  *channelOut = entry;
  return 0;
}

DevKey CDvrProxy::GetAddress() {
  DevKey key;
  key.dwAddress = zemrix::InetAddr(m_address.c_str());
  key.wPort = m_wPort;
  return key;
}

void CDvrProxy::Destroy() {
  std::vector<CDvrCamChannel*> channels;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    channels.swap(m_channels);
  }
  // Released outside the lock, since a channel's last release stops its play and lets go of its
  // sink.
  for (CDvrCamChannel* channel : channels)
    if (channel) channel->Release();
  delete this;
}
