#pragma once
// Each link's capacity and buffered bytes, a sample a second for the last
// five minutes, so that a page opened now plots what came before it.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "CameraFigures.h"

class LinkHistory {
 public:
  static constexpr size_t kSamples = 300;

  // Adds one sample of every link; links of cameras gone are forgotten.
  void Add(const std::vector<CameraFigures>& cameras);
  // {"CAMERA/LINK": [[capacity, buffered], ...], ...}, oldest first.
  std::string Json();

 private:
  struct Sample {
    double capacity;
    double buffered;
  };
  std::mutex m_mutex;
  std::map<std::string, std::deque<Sample>> m_links;
};
