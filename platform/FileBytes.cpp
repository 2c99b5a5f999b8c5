/*
 * Reads the file in 64 KiB blocks, appending each to the caller's vector; false when opening or
 * any read fails.
 */
#include "FileBytes.h"

#include <cstdio>

namespace platform {

bool readFileBytes(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    // fread returns 0 at both end of file and error, so ferror tells them apart; bytes read before
    // an error stay appended.
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

}  // namespace platform
