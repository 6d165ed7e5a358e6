/*
 * Runs a window procedure on a thread of its own and lets other threads post messages to it or
 * send them and wait. Start creates the thread and returns once the window has been set up and the
 * created callback has run; the thread then handles messages one at a time until a close message
 * is left unhandled. Destroy posts that message and joins the thread. Windows uses a real
 * message-only window, other platforms a queue with a mutex and a condition variable that follows
 * the same rules.
 */
#include "platform/MessageWindow.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#endif

namespace zemrix {

#ifdef _WIN32

// The window thread uses this through a plain pointer, so it must outlive the thread; the
// destructor's Destroy joins before it goes.
struct CMessageWindow::State {
  std::thread worker;
  std::thread::id workerId;
  std::atomic<HWND> window{nullptr};
  std::string className;
  std::string windowName;
  WindowProcedure procedure = nullptr;
  void* context = nullptr;
  WindowCreated created = nullptr;
  std::mutex mutex;
  std::condition_variable ready;
  bool bReady = false;
};

namespace {

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // lpCreateParams is the last argument of CreateWindowExA, the State. Storing it in the
      // window lets later messages find it without a global.
      SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      // Ends the GetMessageA loop of RunWindowThread, and with it the thread.
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  auto* state = reinterpret_cast<CMessageWindow::State*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Messages that arrive before WM_CREATE find no state yet and get the default handling. So does
  // whatever the procedure declines; for WM_CLOSE that default destroys the window.
  if (state && state->procedure(state->context, WindowMessage{message, wParam, lParam})) return 0;
  return DefWindowProcA(window, message, wParam, lParam);
}

void RunWindowThread(CMessageWindow::State* state) {
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass = {};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursor(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = state->className.c_str();
  RegisterClassA(&windowClass);
  // Message-only: the window is never shown, and such a window needs no
  // desktop (services, headless hosts).
  HWND window = CreateWindowExA(0, state->className.c_str(), state->windowName.c_str(), WS_BORDER, 0, 0, 1, 1,
                                HWND_MESSAGE, nullptr, nullptr, state);
  // Published before the callback and before Start is released, so Handle() already works in both.
  // It is null if the window could not be created, and the thread then ends without a message
  // loop.
  state->window.store(window);
  if (window && state->created) state->created(state->context, window);
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->bReady = true;
    state->ready.notify_all();
  }
  if (window) {
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  // The procedure lives in this module: a class left behind would outlive it.
  UnregisterClassA(state->className.c_str(), instance);
}

}  // namespace

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return PostMessageA(static_cast<HWND>(window), message, wParam, lParam) != 0;
}

CMessageWindow::CMessageWindow() : m_pState(new State) {}

CMessageWindow::~CMessageWindow() { Destroy(); }

bool CMessageWindow::Start(const char* className, const char* windowName, WindowProcedure procedure,
                           void* context, WindowCreated created) {
  State& state = *m_pState;
  // One thread per object at a time: a second Start is refused until Destroy has joined the first.
  if (state.worker.joinable()) return false;
  state.className = className;
  state.windowName = windowName;
  state.procedure = procedure;
  state.context = context;
  state.created = created;
  state.bReady = false;
  try {
    state.worker = std::thread(RunWindowThread, &state);
  } catch (const std::system_error&) {
    return false;
  }
  state.workerId = state.worker.get_id();
  std::unique_lock<std::mutex> lock(state.mutex);
  // The flag, not the notification, is what counts: the thread may be ready before this wait
  // begins. The created callback runs before that, so it must not wait for the caller of Start.
  state.ready.wait(lock, [&state] { return state.bReady; });
  return true;
}

WindowHandle CMessageWindow::Handle() const { return m_pState->window.load(); }

void CMessageWindow::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  HWND window = m_pState->window.load();
  if (window) SendMessageA(window, message, wParam, lParam);
}

// Must be called from another thread, as a thread cannot join itself. The procedure must leave
// WM_CLOSE unhandled, or the window stays and the join does not return.
void CMessageWindow::Destroy() {
  State& state = *m_pState;
  if (!state.worker.joinable()) return;
  HWND window = state.window.load();
  if (window) PostMessageA(window, WM_CLOSE, 0, 0);
  state.worker.join();
  state.window.store(nullptr);
}

bool CMessageWindow::IsWindowThread() const { return m_pState->workerId == std::this_thread::get_id(); }

#else

namespace {

// Close, as the window system numbers it: unhandled, it destroys the window.
constexpr uint32_t kCloseMessage = 0x0010;

struct QueuedMessage {
  WindowMessage message;
  bool* pDone;  // set when a waiting sender may return; null for posted messages
};

// What a window handle points to here: the window's queue.
struct StandInWindow {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<QueuedMessage> queue;
  bool bDestroyed = false;
};

bool Enqueue(StandInWindow& window, const WindowMessage& message, bool* done) {
  // bDestroyed is tested and the message queued under one lock, so nothing enters the queue after
  // the window has gone and no sender is left without an answer.
  std::lock_guard<std::mutex> lock(window.mutex);
  if (window.bDestroyed) return false;
  window.queue.push_back(QueuedMessage{message, done});
  // The worker and the waiting senders share this condition variable; waking just one could pick a
  // sender and leave the message lying.
  window.changed.notify_all();
  return true;
}

}  // namespace

struct CMessageWindow::State {
  std::thread worker;
  // Atomic because any thread may ask IsWindowThread while the worker stores it.
  std::atomic<std::thread::id> workerId{};
  std::atomic<StandInWindow*> window{nullptr};
  std::unique_ptr<StandInWindow> pStorage;  // kept until the object goes, so late posts fail safely
  WindowProcedure procedure = nullptr;
  void* context = nullptr;
  std::mutex readyMutex;
  std::condition_variable ready;
  bool bReady = false;

  void Dispatch(const WindowMessage& message) {
    // Stands in for the default window procedure: a close that the procedure did not handle marks
    // the window destroyed, anything else is ignored.
    if (!procedure(context, message) && message.dwMessage == kCloseMessage) {
      std::lock_guard<std::mutex> lock(pStorage->mutex);
      pStorage->bDestroyed = true;
    }
  }

  void Run() {
    StandInWindow& queue = *pStorage;
    std::unique_lock<std::mutex> lock(queue.mutex);
    while (!queue.bDestroyed) {
      // An empty queue cannot hide a destroyed window here: bDestroyed is set in Dispatch, on this
      // same thread, and the loop condition reads it before each wait.
      queue.changed.wait(lock, [&queue] { return !queue.queue.empty(); });
      QueuedMessage item = queue.queue.front();
      queue.queue.pop_front();
      // The procedure runs without the lock, so it can post to its own window, and other threads
      // can queue messages meanwhile.
      lock.unlock();
      Dispatch(item.message);
      lock.lock();
      if (item.pDone) {
        *item.pDone = true;
        // pDone points into the sender's stack frame. It is written under the lock the sender
        // waits with and not touched again, since the sender may return as soon as the lock is
        // free.
        queue.changed.notify_all();
      }
    }
    // Senders still waiting get their answer: there is no window any more.
    for (QueuedMessage& item : queue.queue)
      if (item.pDone) *item.pDone = true;
    queue.queue.clear();
    queue.changed.notify_all();
  }
};

bool PostWindowMessage(WindowHandle window, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (window == nullptr) return false;
  return Enqueue(*static_cast<StandInWindow*>(window), WindowMessage{message, wParam, lParam}, nullptr);
}

CMessageWindow::CMessageWindow() : m_pState(new State) {}

CMessageWindow::~CMessageWindow() { Destroy(); }

bool CMessageWindow::Start(const char* className, const char* windowName, WindowProcedure procedure,
                           void* context, WindowCreated created) {
  State& state = *m_pState;
  if (state.worker.joinable()) return false;
  // The old queue stays marked destroyed, so a restart needs a new one. This frees the old, and a
  // handle kept from an earlier run must not be used any more.
  state.pStorage.reset(new StandInWindow);
  state.procedure = procedure;
  state.context = context;
  state.bReady = false;
  State* pState = &state;
  try {
    state.worker = std::thread([pState, created, context] {
      // Stored first, so that IsWindowThread is right in the created callback and in every
      // message.
      pState->workerId.store(std::this_thread::get_id());
      pState->window.store(pState->pStorage.get());
      if (created) created(context, pState->pStorage.get());
      {
        std::lock_guard<std::mutex> lock(pState->readyMutex);
        pState->bReady = true;
        pState->ready.notify_all();
      }
      pState->Run();
    });
  } catch (const std::system_error&) {
    state.pStorage.reset();
    return false;
  }
  std::unique_lock<std::mutex> lock(state.readyMutex);
  state.ready.wait(lock, [&state] { return state.bReady; });
  return true;
}

WindowHandle CMessageWindow::Handle() const { return m_pState->window.load(); }

void CMessageWindow::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  StandInWindow* window = m_pState->window.load();
  if (window == nullptr) return;
  const WindowMessage item{message, wParam, lParam};
  // On the window's own thread the message is dispatched at once, ahead of those queued: waiting
  // would block the thread that has to answer.
  if (IsWindowThread()) {
    m_pState->Dispatch(item);
    return;
  }
  bool bDone = false;
  // If the window has gone, the message is dropped and the call returns without waiting.
  if (!Enqueue(*window, item, &bDone)) return;
  std::unique_lock<std::mutex> lock(window->mutex);
  window->changed.wait(lock, [&bDone] { return bDone; });
}

void CMessageWindow::Destroy() {
  State& state = *m_pState;
  if (!state.worker.joinable()) return;
  // Refused if the window was already closed; the thread is ending then, and the join still
  // collects it.
  PostWindowMessage(state.pStorage.get(), kCloseMessage, 0, 0);
  state.worker.join();
  state.window.store(nullptr);
  // Thread ids may be reused after a join, so a kept id could make an unrelated thread pass for
  // the window's.
  state.workerId.store(std::thread::id());
}

bool CMessageWindow::IsWindowThread() const { return m_pState->workerId.load() == std::this_thread::get_id(); }

#endif

}  // namespace zemrix
