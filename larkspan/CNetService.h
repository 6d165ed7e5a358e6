#pragma once
// The library's network threads, all running one io_context.
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Larkspan {

class CNetService {
 public:
  static CNetService& Instance();

  // Starts the threads once; later calls succeed and change nothing.
  bool Start(int threads);
  // Null before Start.
  asio::io_context* Context() const { return m_pContext.load(); }

 private:
  CNetService() = default;
  ~CNetService();
  static void Run(asio::io_context* context);

  std::mutex m_mutex;
  // Never destroyed: a peer the host never deleted still refers to it.
  std::atomic<asio::io_context*> m_pContext{nullptr};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_work;
  std::vector<std::thread> m_threads;
};

}  // namespace Larkspan
