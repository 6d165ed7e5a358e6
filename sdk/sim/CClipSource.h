#pragma once
// Access units of an H.264 Annex B elementary stream file, read once at
// Load and then given out in file order, from the start again when looping.
#include <string>
#include <vector>

#include "sim/IFrameSource.h"

namespace sdksim {

class CClipSource : public IFrameSource {
 public:
  explicit CClipSource(bool loop) : m_bLoop(loop) {}
  // False when the file cannot be read or holds no access unit.
  bool Load(const std::string& path);
  bool Next(AccessUnit& unit) override;
  const std::vector<AccessUnit>& Units() const { return m_units; }

 private:
  std::vector<AccessUnit> m_units;
  size_t m_nNext = 0;
  bool m_bLoop;
};

}  // namespace sdksim
