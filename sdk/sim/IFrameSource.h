#pragma once
// Where a simulated camera's access units come from, in decode order.
#include "sim/AccessUnit.h"

namespace sdksim {

class IFrameSource {
 public:
  virtual ~IFrameSource() = default;
  // The next access unit; false when the source has no more.
  virtual bool Next(AccessUnit& unit) = 0;
};

}  // namespace sdksim
