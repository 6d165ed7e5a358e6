/*
 * Looks the variable up on each call and drops the line silently when the file cannot be opened.
 */
#include "sim/ControlLog.h"

#include <cstdio>
#include <cstdlib>

namespace sdksim {

void AppendControlLog(const std::string& line) {
  const char* path = std::getenv("ZEMRIX_SIM_CONTROL_LOG");
  if (path == nullptr || *path == '\0') return;
  std::FILE* file = std::fopen(path, "a");
  if (file == nullptr) return;
  std::fprintf(file, "%s\n", line.c_str());
  std::fclose(file);
}

}  // namespace sdksim
