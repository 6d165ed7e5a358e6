#include "CNetService.h"

#include "platform/ProcessEnd.h"
#include "platform/RunningThread.h"

#include <exception>
#include <new>
#include <system_error>

namespace Larkspan {

CNetService& CNetService::Instance() {
  static CNetService service;
  return service;
}

CNetService::~CNetService() {
  if (zemrix::ProcessIsEnding()) {
    // The network threads are gone already and may have left the context's
    // locks taken: nothing is stopped, the handles are let go.
    for (std::thread& thread : m_threads) thread.detach();
    return;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  asio::io_context* context = m_pContext.load();
  if (!context) return;
  m_work.reset();
  context->stop();
  for (std::thread& thread : m_threads) {
#if defined(_WIN32)
    // A thread's exit waits for the loader lock that this unload holds.
    thread.detach();
#else
    thread.join();
#endif
  }
}

void CNetService::Run(asio::io_context* context) {
  for (;;) {
    try {
      context->run();
      return;
    } catch (const std::exception&) {
      // A handler ran out of memory; keep serving the other peers.
    }
  }
}

bool CNetService::Start(int threads) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pContext.load()) return true;
  if (threads < 1) return false;
  auto* context = new (std::nothrow) asio::io_context(threads);
  if (!context) return false;
  m_work.emplace(context->get_executor());
  try {
    for (int i = 0; i < threads; ++i) m_threads.push_back(zemrix::StartRunningThread([context] { Run(context); }));
  } catch (const std::system_error&) {
    m_work.reset();
    context->stop();
    for (std::thread& thread : m_threads) thread.join();
    m_threads.clear();
    delete context;
    return false;
  }
  m_pContext.store(context);
  return true;
}

}  // namespace Larkspan
