#pragma once
// A whole file's bytes, read at once: tests read clips of megabytes, and a
// byte-by-byte stream read costs seconds under the sanitizers.
#include <cstdint>
#include <string>
#include <vector>

// Empty when the file cannot be read.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
