/*
 * Events other than OnRecvFrom go through Event, which logs them, runs the test's optional hook
 * and then counts them as returned; tests wait on the same log or copy it.
 */
#include "RecordingSink.h"

template <class Record, class Hook>
void RecordingSink::Event(Record record, Hook hook) {
  // fetch_add gives the count before this event: 0 when it runs alone, 1 when another is still in
  // its hook, which is an overlap.
  const bool overlap = m_pRunning->fetch_add(1) != 0;
  const bool late = m_bClosed.load();
  m_signal.Update([&] {
    m_log.bOverlap = m_log.bOverlap || overlap;
    if (late) ++m_log.nLate;
    ++m_log.nBegun;
    record(m_log);
  });
  // Runs outside Update, so a hook can call Log() or Refs(), which lock the signal's mutex.
  hook();
  // Lowered before nReturned rises, so an event started by a test that waited for the return sees
  // no false overlap.
  m_pRunning->fetch_sub(1);
  m_signal.Update([&] { ++m_log.nReturned; });
}

void RecordingSink::OnRecv(const char* data, int length) {
  Event(
      [&](SinkLog& log) {
        ++log.nRecvEvents;
        if (bKeepBytes) log.received.append(data, static_cast<size_t>(length));
      },
      [&] {
        if (onRecv) onRecv(data, length);
      });
}

void RecordingSink::OnSent(int bytes) {
  Event(
      [&](SinkLog& log) {
        ++log.nSent;
        log.nSentBytes += bytes;
      },
      [&] {
        if (onSent) onSent(bytes);
      });
}

void RecordingSink::OnClose(int value) {
  Event(
      [&](SinkLog& log) {
        ++log.nCloses;
        log.nCloseValue = value;
      },
      [&] {
        if (onClose) onClose(value);
      });
}

void RecordingSink::OnConnect(bool ok) {
  Event(
      [&](SinkLog& log) {
        ++log.nConnects;
        log.bConnectOk = ok;
      },
      [&] {
        if (onConnect) onConnect(ok);
      });
}

int RecordingSink::AddRef() {
  int refs = 0;
  m_signal.Update([&] { refs = ++m_nRefs; });
  return refs;
}

// Reaching 0 deletes nothing; it only meets the condition of WaitReleased.
int RecordingSink::Release() {
  int refs = 0;
  m_signal.Update([&] { refs = --m_nRefs; });
  return refs;
}

int RecordingSink::Refs() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_nRefs;
}

bool RecordingSink::WaitReleased() {
  return m_signal.Wait([&] { return m_nRefs == 0; });
}

SinkLog RecordingSink::Log() {
  std::lock_guard<std::mutex> lock(m_signal.Mutex());
  return m_log;
}
