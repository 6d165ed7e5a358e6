#pragma once
// Overwrites secrets (passwords) once they are no longer needed, in a way the
// compiler may not drop as a dead store.
#include <cstddef>
#include <string>

namespace zemrix {

void SecretWipe(void* data, size_t size);

// Zeroes all of the string's storage (also what lies beyond its size), then
// empties it.
void SecretWipe(std::string& secret);

}  // namespace zemrix
