/*
 * Prints through C stdio without adding a newline; callers supply theirs.
 */
#include "platform/StdOutput.h"

#include <cstdio>

namespace zemrix {

void WriteStdOut(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

}  // namespace zemrix
