/*
 * Turns the DVR SDK's play exceptions into OnDevError calls on the channel that registered the
 * play handle. Register and Unregister send messages to the window thread, so Procedure alone
 * touches the map and it needs no lock. Start has to come first, as Created is what gives the SDK
 * the window.
 */
#include "camera/CDvrErrorWindow.h"

#include "camera/CamErrors.h"
#include "camera/IDevErrHandle.h"
#include "HCNetSDK.h"
#include "platform/ProcessEnd.h"

namespace {
constexpr uint32_t kRegisterMessage = 5685;
constexpr uint32_t kUnregisterMessage = 5686;
}  // namespace

CDvrErrorWindow& CDvrErrorWindow::Instance() {
  // The object is never destroyed: a channel released on a task thread while
  // the library's statics go still unregisters its play, and must then find
  // no window rather than a destroyed object. Unloading ends the window.
  static CDvrErrorWindow* const window = new CDvrErrorWindow;
  static const struct Closer {
    ~Closer() {
      if (!zemrix::ProcessIsEnding()) window->Destroy();
    }
  } closer;
  return *window;
}

void CDvrErrorWindow::Start() {
  m_window.Start("ErrWndClass", "ErrWnd", &CDvrErrorWindow::Procedure, this, &CDvrErrorWindow::Created);
}

void CDvrErrorWindow::Register(IDevErrHandle* handler, int playHandle) {
  m_window.Send(kRegisterMessage, reinterpret_cast<uintptr_t>(handler), playHandle);
}

void CDvrErrorWindow::Unregister(int playHandle) { m_window.Send(kUnregisterMessage, 0, playHandle); }

void CDvrErrorWindow::Destroy() { m_window.Destroy(); }

void CDvrErrorWindow::Created(void* context, zemrix::WindowHandle window) {
  NET_DVR_SetDVRMessage(kNetDvrMessage, static_cast<DvrWindowHandle>(window));
}

bool CDvrErrorWindow::Procedure(void* context, const zemrix::WindowMessage& message) {
  auto* self = static_cast<CDvrErrorWindow*>(context);
  const int32_t playHandle = static_cast<int32_t>(message.lParam);
  switch (message.dwMessage) {
    case kNetDvrMessage:
      if (message.wParam == kNetDvrExceptionPlay) {
        auto found = self->m_handlers.find(playHandle);
        // The handler runs on the window thread, so an Unregister sent from another thread returns
        // only after this call has ended. A channel that unregisters before it is deleted
        // therefore cannot vanish during its own error report.
        if (found != self->m_handlers.end()) found->second->OnDevError(playHandle, ERR_CAM_STREAM);
      }
      return true;
    case kRegisterMessage:
      self->m_handlers[playHandle] = reinterpret_cast<IDevErrHandle*>(message.wParam);
      return true;
    case kUnregisterMessage:
      // Erasing a handle that is not in the map does nothing.
      self->m_handlers.erase(playHandle);
      return true;
    default:
      return false;
  }
}
