/*
 * Turns the frame list that lies beside the clip into ClipFrames ordered by file offset; a missing
 * list gives none.
 */
#include "TestClips.h"

#include <algorithm>
#include <fstream>
#include <sstream>

std::string TestClipPath() { return ZEMRIX_TEST_CLIP; }

std::vector<ClipFrame> TestClipFrames() {
  std::ifstream csv(TestClipPath() + ".frames.csv");
  std::vector<ClipFrame> frames;
  std::string line;
  while (std::getline(csv, line)) {
    std::istringstream fields(line);
    std::string key, pos, size, type;
    // Lines with fewer than four fields are skipped; in the others pos and size must be numbers,
    // as stoull and stoul throw otherwise.
    if (!std::getline(fields, key, ',') || !std::getline(fields, pos, ',') || !std::getline(fields, size, ',') ||
        !std::getline(fields, type, ',') || type.empty()) {
      continue;
    }
    frames.push_back(ClipFrame{key == "1", type[0], std::stoull(pos), static_cast<uint32_t>(std::stoul(size))});
  }
  // ffprobe lists frames in display order.
  std::sort(frames.begin(), frames.end(), [](const ClipFrame& a, const ClipFrame& b) { return a.qwPos < b.qwPos; });
  return frames;
}
