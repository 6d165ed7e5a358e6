#pragma once
// Threads handed out only once they run.
//
// On Windows a new thread first goes through the loader's start-up (every
// module's thread notification); a process that ends meanwhile ends the
// thread half made, and under Wine that crashes the whole process at its
// exit. A thread that already runs its own code is ended cleanly. Not for
// a module's start-up (DllMain): the new thread would wait for it.
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace zemrix {

// Starts a thread that runs `body` and returns it once the thread runs.
// Throws what std::thread throws when no thread can be made.
template <class F>
std::thread StartRunningThread(F&& body) {
  std::mutex mutex;
  std::condition_variable started;
  bool running = false;
  std::thread thread([&mutex, &started, &running, body = std::forward<F>(body)]() mutable {
    {
      // Notified under the lock: the starter, and with it these three, may
      // be gone as soon as the lock is given up.
      std::lock_guard<std::mutex> lock(mutex);
      running = true;
      started.notify_all();
    }
    body();
  });
  std::unique_lock<std::mutex> lock(mutex);
  started.wait(lock, [&running] { return running; });
  return thread;
}

}  // namespace zemrix
