/*
 * Runs one play as a series of ticks on a paced thread. Each tick takes the callback and the
 * injected blocks under the mutex, then delivers without it: a due header first, injected blocks
 * next, and stream data last. Frames collect in a byte buffer that is cut into blocks regardless
 * of where a frame ends. Other threads only change the guarded fields and wake the play thread.
 */
#include "dvr/CDvrPlay.h"

namespace dvrsim {
namespace {

// Bytes of the stream kept back at every frame, so that blocks end inside
// frames rather than at their ends.
constexpr size_t kHoldBack = 5;
// Ends the stream when the camera has no more frames.
constexpr uint8_t kEndOfStream[] = {0, 0, 0, 1, 0x0B};

}  // namespace

CDvrPlay::CDvrPlay(const Settings& settings, std::unique_ptr<sdksim::IFrameSource> source)
    : m_settings(settings), m_pSource(std::move(source)) {}

void CDvrPlay::Start() {
  m_thread.Start(m_settings.fFramesPerSecond, [this] { return Tick(); });
}

void CDvrPlay::Stop() { m_thread.Stop(); }

void CDvrPlay::SetCallback(NetDvrRealDataCallback callback, void* context) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pCallback = callback;
    m_pContext = context;
    // Setting a callback again, even the same one, makes the header due again; clearing it cancels
    // a header not yet sent.
    m_bHeaderDue = callback != nullptr;
  }
  m_thread.Wake();
}

void CDvrPlay::Inject(uint32_t dataType, std::vector<uint8_t> bytes) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_injected.emplace_back(dataType, std::move(bytes));
  }
  m_thread.Wake();
}

sdksim::CPacedThread::TickResult CDvrPlay::Tick() {
  NetDvrRealDataCallback callback;
  void* context;
  bool headerDue;
  std::deque<std::pair<uint32_t, std::vector<uint8_t>>> injected;
  {
    // The lock covers only the copying, so a callback may itself call SetCallback or Inject
    // without a deadlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaving before the swap and before the source is read keeps injected blocks queued and the
    // stream where it was.
    if (!m_pCallback) {
      return sdksim::CPacedThread::TickResult::Idle;
    }
    callback = m_pCallback;
    context = m_pContext;
    headerDue = m_bHeaderDue;
    m_bHeaderDue = false;
    injected.swap(m_injected);
  }
  if (headerDue) {
    // The callback takes a writable pointer, so it gets a copy and the settings stay unchanged.
    StreamHeader header = m_settings.header;
    Deliver(callback, context, kNetDvrStreamHeader, header.data(), header.size());
  }
  for (auto& block : injected) {
    Deliver(callback, context, block.first, block.second.data(), block.second.size());
  }
  // Checked after the header and the injected blocks, which are therefore still delivered once the
  // stream has ended.
  if (m_bEnded) {
    return sdksim::CPacedThread::TickResult::Idle;
  }
  sdksim::AccessUnit unit;
  bool limited = m_settings.dwMaxFrames != 0 && m_dwFrames >= m_settings.dwMaxFrames;
  // At the limit the source is not asked again: with dwMaxFrames 3, the fourth tick ends the
  // stream.
  if (limited || !m_pSource->Next(unit)) {
    m_stream.insert(m_stream.end(), kEndOfStream, kEndOfStream + sizeof kEndOfStream);
    DeliverBlocks(callback, context, true);
    m_bEnded = true;
    return sdksim::CPacedThread::TickResult::Idle;
  }
  ++m_dwFrames;
  m_stream.insert(m_stream.end(), unit.bytes.begin(), unit.bytes.end());
  DeliverBlocks(callback, context, false);
  return sdksim::CPacedThread::TickResult::Next;
}

void CDvrPlay::DeliverBlocks(NetDvrRealDataCallback callback, void* context, bool all) {
  // A block size of 0 counts as 1; otherwise the loop below would never advance.
  size_t blockSize = m_settings.dwBlockSize ? m_settings.dwBlockSize : 1;
  size_t sent = 0;
  while (m_stream.size() - sent >= blockSize) {
    Deliver(callback, context, kNetDvrStreamData, m_stream.data() + sent, blockSize);
    sent += blockSize;
  }
  size_t rest = m_stream.size() - sent;
  // With blocks of 4096 and 10000 bytes buffered, two full blocks leave 1808: 1803 go out now and
  // 5 wait for the next frame, or all 1808 go at the end of the stream.
  size_t last = all ? rest : rest > kHoldBack ? rest - kHoldBack : 0;
  if (last > 0) {
    Deliver(callback, context, kNetDvrStreamData, m_stream.data() + sent, last);
    sent += last;
  }
  m_stream.erase(m_stream.begin(), m_stream.begin() + sent);
}

void CDvrPlay::Deliver(NetDvrRealDataCallback callback, void* context, uint32_t dataType, uint8_t* data,
                       size_t length) {
  callback(m_settings.lHandle, dataType, data, static_cast<uint32_t>(length), context);
}

}  // namespace dvrsim
