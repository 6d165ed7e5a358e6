#pragma once
#include <cstdint>
#include <map>

#include "platform/MessageWindow.h"

class IDevErrHandle;

// The hidden window to which the DVR SDK posts its exception messages,
// routed by play handle to the channel that owns the stream. The routing map
// lives on the window thread alone: registering goes through a synchronous
// send, so a caller must hold no lock that a handler's OnDevError takes.
class CDvrErrorWindow {
 public:
  // The process's one window. Unloading the library destroys the window;
  // the object stays, and routes nothing from then on.
  static CDvrErrorWindow& Instance();
  // The window thread ends before the map goes.
  ~CDvrErrorWindow() { Destroy(); }

  // Starts the window thread and hands the window to the SDK.
  void Start();
  // Routes the SDK's exceptions of `playHandle` to `handler` (replacing an
  // earlier one) until Unregister. No reference is held.
  void Register(IDevErrHandle* handler, int playHandle);
  void Unregister(int playHandle);
  // The window thread destroys its window, and is joined.
  void Destroy();

  zemrix::WindowHandle Handle() const { return m_window.Handle(); }

 private:
  static bool Procedure(void* context, const zemrix::WindowMessage& message);
  static void Created(void* context, zemrix::WindowHandle window);

  zemrix::CMessageWindow m_window;
  std::map<int32_t, IDevErrHandle*> m_handlers;  // the window thread's alone
};
