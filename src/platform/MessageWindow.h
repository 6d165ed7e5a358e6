#pragma once
// A hidden window on a thread of its own. On Windows it is a real window with
// a message loop; elsewhere a thread with a message queue that behaves the
// same: Send runs the procedure on the window thread and waits for it, Post
// queues and returns.
#include <cstdint>
#include <memory>

namespace zemrix {

// HWND on Windows.
using WindowHandle = void*;

struct WindowMessage {
  uint32_t dwMessage;
  uintptr_t wParam;
  intptr_t lParam;
};

// Handles one message on the window thread; false leaves it to the default
// handling (which, for the close message, destroys the window).
using WindowProcedure = bool (*)(void* context, const WindowMessage& message);

// Runs on the window thread once the window exists, before the first message.
using WindowCreated = void (*)(void* context, WindowHandle window);

// Queues a message for a window and returns at once; false when it cannot be
// queued. Callable from any thread and any module (it keeps no state of its
// own); the handle must belong to a window that has not been destroyed.
bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam);

class CMessageWindow {
 public:
  CMessageWindow();
  CMessageWindow(const CMessageWindow&) = delete;
  CMessageWindow& operator=(const CMessageWindow&) = delete;
  // Destroys the window (see Destroy).
  ~CMessageWindow();

  // Starts the window thread, which registers the window class, creates the
  // window, calls `created` and runs the message loop. Returns once the
  // window exists (or could not be made); false when the thread could not
  // be created or is already running.
  bool Start(const char* className, const char* windowName, WindowProcedure procedure, void* context,
             WindowCreated created);

  // The window, null while there is none.
  WindowHandle Handle() const;

  // Runs the procedure for the message on the window thread and waits until
  // it has returned (directly when called on the window thread). Nothing
  // happens without a window.
  void Send(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Has the window thread destroy its own window, then joins it. A window
  // can only be destroyed by the thread that made it.
  void Destroy();

  // Whether the caller runs on the window thread.
  bool IsWindowThread() const;

  // The platform's part, known only to the implementation.
  struct State;

 private:
  std::unique_ptr<State> m_pState;
};

}  // namespace zemrix
