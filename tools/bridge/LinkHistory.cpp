/*
 * Keeps a bounded series of capacity and buffered bytes for every link, keyed by camera and link
 * name. Add folds a round of figures into the series and Json writes them out; both take the same
 * mutex, so a reader sees whole rounds.
 */
#include "LinkHistory.h"

#include <cstring>

namespace {

double Value(const LinkFigures& link, const char* name) {
  for (const Figure& f : link.figures)
    if (std::strcmp(f.name, name) == 0) return f.value;
  return 0;
}

}  // namespace

void LinkHistory::Add(const std::vector<CameraFigures>& cameras) {
  std::map<std::string, Sample> now;
  for (const CameraFigures& c : cameras)
    for (const LinkFigures& l : c.links)
      now[c.name + "/" + l.name] = {Value(l, "capacity_bytes_per_second"), Value(l, "buffered_bytes")};
  std::lock_guard<std::mutex> lock(m_mutex);
  // Links missing from this round go first; erase returns the next valid iterator, so the loop can
  // carry on.
  for (auto it = m_links.begin(); it != m_links.end();)
    it = now.count(it->first) ? std::next(it) : m_links.erase(it);
  for (const auto& [key, sample] : now) {
    std::deque<Sample>& samples = m_links[key];
    samples.push_back(sample);
    if (samples.size() > kSamples) samples.pop_front();
  }
}

std::string LinkHistory::Json() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::string out = "{";
  for (const auto& [key, samples] : m_links) {
    out += (out.size() > 1 ? ",\"" : "\"") + key + "\":[";  // names are letters, digits, - and _
    // The casts cut fractions: 12.7 is written as 12.
    for (size_t i = 0; i < samples.size(); ++i)
      out += (i ? ",[" : "[") + std::to_string(static_cast<long long>(samples[i].capacity)) + "," +
             std::to_string(static_cast<long long>(samples[i].buffered)) + "]";
    out += "]";
  }
  return out + "}\n";
}
