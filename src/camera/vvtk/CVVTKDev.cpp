/*
 * Represents one camera by its handle in the utility library, and makes the broker connections for
 * its channels. Create obtains the handle and Login attaches address and credentials to it;
 * control requests and system values then go through it. Login must come before CreateChannel,
 * which passes the stored user and password on to the broker. The handle is set only at
 * construction, so after a failed login or a Logout the object cannot get another.
 */
#include "camera/vvtk/CVVTKDev.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "camera/CamErrors.h"
#include "camera/vvtk/CIPCam.h"
#include "camera/vvtk/VVTKSdk.h"
#include "frame/ErrorCodes.h"
#include "DataBroker.h"
#include "platform/InetAddr.h"
#include "ServerUtl.h"
#include "platform/SecretWipe.h"

namespace {

constexpr int kErrHttp = -11;
constexpr uint32_t kHttpTimeoutMs = 10000;
constexpr uint32_t kConnectMode = 1;
constexpr uint32_t kStreamMode = 2;
constexpr uint32_t kMediaFlags = 0x619;
constexpr size_t kControlRequestSize = 128;
constexpr int32_t kSysValueIndex = -1;
const char kControlScript[] = "/cgi-bin/camctrl.cgi?";

// Host texts may be null; they compare and store as empty.
const char* OrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

CVVTKDev* CVVTKDev::Create(uint32_t utility, const char* address, int port) {
  uint32_t device = 0;
  if (VvtkFailed(ServerUtl_CreateDevice(utility, &device))) return nullptr;
  CVVTKDev* made = new (std::nothrow) CVVTKDev(device, address, port);
  // Without an object to own it, the handle has to be given back here.
  if (!made) ServerUtl_DeleteDevice(device);
  return made;
}

CVVTKDev::CVVTKDev(uint32_t device, const char* address, int port)
    : m_strAddress(OrEmpty(address)), m_nPort(port), m_dwDevice(device) {}

CVVTKDev::~CVVTKDev() {
  DeleteDevice();
  zemrix::SecretWipe(m_strPassword);
}

void CVVTKDev::DeleteDevice() {
  if (m_dwDevice != 0) ServerUtl_DeleteDevice(m_dwDevice);
  // Zeroing the handle lets Logout, a failed Login and the destructor all come through here while
  // the library's device is deleted once.
  m_dwDevice = 0;
}

int CVVTKDev::Login(const char* user, const char* password) {
  user = OrEmpty(user);
  password = OrEmpty(password);
  // A repeated login sends nothing: the same credentials succeed, different ones are refused and
  // the existing login stays.
  if (m_bLoggedIn) return m_strUser == user && m_strPassword == password ? 0 : ERR_CAM_CREDENTIALS;

  const ServerUtlLoginRecord login{m_strAddress.c_str(), user, password, 0,
                                   static_cast<uint16_t>(m_nPort), 0, kHttpTimeoutMs, {0, 0, 0}};
  if (VvtkFailed(ServerUtl_SetDevicePropertyHttp(m_dwDevice, login))) {
    DeleteDevice();
    return kErrHttp;
  }
  // Stored only once the library has accepted them, so a refused password is not kept in the
  // object.
  m_strUser = user;
  m_strPassword = password;
  m_bLoggedIn = true;
  return 0;
}

int CVVTKDev::Logout() {
  m_bLoggedIn = false;
  DeleteDevice();
  zemrix::SecretWipe(m_strPassword);
  return 0;
}

DevKey CVVTKDev::GetAddress() {
  DevKey key;
  key.dwAddress = zemrix::InetAddr(m_strAddress.c_str());
  // Keeps the low 16 bits, as Login and CreateChannel do with the port.
  key.wPort = static_cast<uint16_t>(m_nPort);
  return key;
}

void CVVTKDev::Destroy() { delete this; }

int CVVTKDev::CreateChannel(IDataSink* sink, int channel, ICamChannel** channelOut) {
  *channelOut = nullptr;
  const uint32_t broker = VVTKBroker();
  uint32_t connection = 0;
  // A connection of 0 counts as a failure too, because CIPCam::Discard takes 0 to mean that there
  // is nothing to delete.
  if (VvtkFailed(DataBroker_CreateConnection(broker, &connection)) || connection == 0) return ERR_TASK_REFUSED;

  CIPCam* made = new (std::nothrow) CIPCam(this, connection, sink);
  if (!made) {
    DataBroker_DeleteConnection(broker, connection);
    return ERR_NO_MEMORY;
  }

  DataBrokerConnOptions options{};
  options.wChannel = static_cast<uint16_t>(channel);
  // The callbacks cast this void pointer straight back to CIPCam, so it must be the CIPCam pointer
  // itself and not one to a base class.
  options.pStatusContext = made;
  options.pDataContext = made;
  options.wPort = static_cast<uint16_t>(m_nPort);
  options.dwConnectMode = kConnectMode;
  options.dwStreamMode = kStreamMode;
  options.pszProtocol = "Auto";
  options.pszHost = m_strAddress.c_str();
  options.pszUser = m_strUser.c_str();
  options.pszPassword = m_strPassword.c_str();
  options.dwMediaFlags = kMediaFlags;
  if (DataBroker_SetConnectionOptions(connection, &options) != 0) {
    // Discard also deletes the connection and releases the sink; the channel's destructor is
    // private.
    made->Discard();
    return ERR_TASK_REFUSED;
  }
  *channelOut = made;
  return 0;
}

int CVVTKDev::SendControl(const char* command) {
  char request[kControlRequestSize];
  // The script path takes 21 of the 128 bytes, leaving 106 for the command and one for the
  // terminator; anything longer is cut. The longest table texts, such as "move=right", have 10.
  std::snprintf(request, sizeof(request), "%s%s", kControlScript, command);
  return ServerUtl_HttpOperation(m_dwDevice, request, nullptr, nullptr) == 0 ? 0 : kErrHttp;
}

int CVVTKDev::ReadSysValue(uint32_t id, int32_t* value) {
  char text[kSysInfoTextSize] = {};
  if (ServerUtl_GetSysInfoByID(m_dwDevice, text, id, kSysValueIndex) != 0) return ERR_TASK_REFUSED;
  // strtol needs a terminator even if the library filled the whole buffer.
  text[sizeof(text) - 1] = '\0';
  *value = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  return 0;
}

int CVVTKDev::WriteSysValue(int32_t value, uint32_t id) {
  char text[kSysInfoTextSize];
  std::snprintf(text, sizeof(text), "%d", static_cast<int>(value));
  return ServerUtl_SetSysInfoByID(m_dwDevice, text, id, kSysValueIndex) != 0 ? ERR_TASK_REFUSED : 0;
}

void CVVTKDev::UpdateRemoteConfig() { ServerUtl_UpdateRemoteConfig(m_dwDevice, 0); }
