/*
 * Merges the frames of a link's parallel connections back into one sequence, and measures frame
 * age and paces reads for the same server. Add, CloseConnection and Flush all end in Release,
 * which alone hands frames out and moves the next expected number on. CAgeClock and CReadPacer are
 * independent of the merger and work only from the times passed in.
 */
#include "LinkStats.h"

#include <algorithm>
#include <utility>

namespace mediaserver {

CFrameMerger::CFrameMerger(size_t maxWaiting, uint64_t maxWaitMs) : m_nMaxWaiting(maxWaiting), m_qwMaxWaitMs(maxWaitMs) {}

void CFrameMerger::AddConnection(uint32_t connection) { m_connections[connection] = Connection{}; }

void CFrameMerger::CloseConnection(uint32_t connection, std::vector<MergedFrame>* out) {
  auto it = m_connections.find(connection);
  if (it == m_connections.end()) return;
  it->second.bOpen = false;
  // Closing brings no new arrival time; the wait bound is checked at the next one.
  Release(0, false, out);
}

// Widens a 16-bit number by its signed distance from the highest seen: after 65535, a 0 becomes
// 65536 and a 65534 stays 65534. This holds while frames lie within 32767 of the highest.
int64_t CFrameMerger::Extend(uint16_t seq) const {
  if (!m_bAnySeen) return seq;
  const auto delta = static_cast<int16_t>(static_cast<uint16_t>(seq - static_cast<uint16_t>(m_qwHighest)));
  return m_qwHighest + delta;
}

CFrameMerger::AddResult CFrameMerger::Add(uint32_t connection, MergedFrame frame, uint64_t nowMs,
                                          std::vector<MergedFrame>* out) {
  AddResult result;
  const int64_t seq = Extend(frame.wSeq);
  frame.qwSeq = seq;
  if (!m_bAnySeen || seq > m_qwHighest) m_qwHighest = seq;
  m_bAnySeen = true;

  Connection& conn = m_connections[connection];
  if (conn.bAny) {
    if (seq <= conn.qwLast) {
      result.bOutOfOrder = true;
    } else {
      // Numbers skipped on this connection alone: 13 after 10 gives 2. Other connections may have
      // carried them.
      result.qwConnGap = static_cast<uint64_t>(seq - conn.qwLast - 1);
    }
  }
  if (!conn.bAny || seq > conn.qwLast) conn.qwLast = seq;
  conn.bAny = true;

  // A repeat of a frame already released counts as late; only a repeat of one still waiting counts
  // as a duplicate.
  if (m_bStarted && seq < m_qwNext) {
    ++m_qwLate;
    result.bKept = false;
  } else if (m_waiting.count(seq) != 0) {
    ++m_qwDuplicates;
    result.bKept = false;
  } else {
    m_waiting.emplace(seq, Held{std::move(frame), nowMs});
  }
  Release(nowMs, false, out);
  return result;
}

void CFrameMerger::Flush(std::vector<MergedFrame>* out) { Release(0, true, out); }

// Relies on each connection sending in rising order: an open one that has not reached this number,
// or has sent nothing yet, may still bring an earlier frame.
bool CFrameMerger::EarlierMayCome(int64_t seq) const {
  for (const auto& entry : m_connections) {
    const Connection& c = entry.second;
    if (c.bOpen && (!c.bAny || c.qwLast < seq)) return true;
  }
  return false;
}

void CFrameMerger::Release(uint64_t nowMs, bool force, std::vector<MergedFrame>* out) {
  while (!m_waiting.empty()) {
    auto it = m_waiting.begin();
    const int64_t seq = it->first;
    // The first comparison keeps the unsigned subtraction from wrapping, and makes a time of 0
    // switch this bound off.
    const bool waitedLong = nowMs > it->second.qwArrivalMs && nowMs - it->second.qwArrivalMs > m_qwMaxWaitMs;
    const bool ready = force || (m_bStarted && seq == m_qwNext) || !EarlierMayCome(seq) ||
                       m_waiting.size() > m_nMaxWaiting || waitedLong;
    if (!ready) return;
    // Expecting 5 and releasing 8 adds 3 gaps; 5 to 7 count as late if they still come.
    if (m_bStarted && seq > m_qwNext) m_qwGaps += static_cast<uint64_t>(seq - m_qwNext);
    m_qwNext = seq + 1;
    m_bStarted = true;
    out->push_back(std::move(it->second.frame));
    m_waiting.erase(it);
  }
}

int64_t CAgeClock::Age(uint32_t timestamp, uint64_t arrivalMs) {
  if (!m_bStarted) {
    m_bStarted = true;
    m_dwFirstTimestamp = timestamp;
    m_qwFirstArrivalMs = arrivalMs;
  }
  const auto sinceFirst = static_cast<int64_t>(arrivalMs - m_qwFirstArrivalMs);
  // The signed 32-bit difference survives a timestamp wrap. Arriving 500 ms after the first frame
  // with a timestamp 440 later gives age 60.
  const auto media = static_cast<int64_t>(static_cast<int32_t>(timestamp - m_dwFirstTimestamp));
  return sinceFirst - media;
}

void AddAge(StreamFigures* f, int64_t ageMs) {
  if (f->qwAgeSamples == 0 || ageMs < f->nAgeMinMs) f->nAgeMinMs = ageMs;
  if (f->qwAgeSamples == 0 || ageMs > f->nAgeMaxMs) f->nAgeMaxMs = ageMs;
  f->nAgeLastMs = ageMs;
  f->nAgeSumMs += ageMs;
  ++f->qwAgeSamples;
}

size_t CReadPacer::ReadSize(size_t bufferBytes) const {
  if (m_qwRate == 0) return bufferBytes;
  // About a fiftieth of a second's bytes, but at least 512: a rate of 100000 gives 2000.
  return static_cast<size_t>(std::min<uint64_t>(bufferBytes, std::max<uint64_t>(512, m_qwRate / 50)));
}

void CReadPacer::OnRead(size_t bytes, uint64_t nowUs) {
  if (m_qwRate == 0) return;
  // Starting from the later of the two times means idle time earns no burst. At 10000 bytes per
  // second, 512 bytes add 51200 microseconds.
  m_qwNextUs = std::max(m_qwNextUs, nowUs) + bytes * 1000000ull / m_qwRate;
}

}  // namespace mediaserver
