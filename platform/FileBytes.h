#pragma once
// Reads a whole file into memory.
#include <cstdint>
#include <vector>

namespace platform {

// Appends the bytes of the file at `path` to `bytes`; false (errno set) when
// it cannot be opened or read.
bool readFileBytes(const char* path, std::vector<uint8_t>& bytes);

}  // namespace platform
