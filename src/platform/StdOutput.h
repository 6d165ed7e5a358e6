#pragma once

namespace zemrix {

// Writes text to the process's standard output and flushes it.
void WriteStdOut(const char* text);

}  // namespace zemrix
