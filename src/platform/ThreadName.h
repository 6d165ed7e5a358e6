#pragma once
#include <string>

namespace zemrix {

// Names the calling thread for debuggers and system tools.
void SetCurrentThreadName(const char* name);

// The calling thread's name as the system holds it (empty when unknown).
std::string CurrentThreadName();

}  // namespace zemrix
