#pragma once
// The text form of songs (songs/README.md describes it): compiling source text
// to a song blob and decompiling a blob back to source text. For every blob the
// loader accepts, compileSong(dumpSong(blob)) gives the blob back byte for byte.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct SongTextResult {
    std::vector<uint8_t> blob;  // compileSong
    std::string text;           // dumpSong
    std::string error;          // empty on success; compileSong: "file:line:column: message"
};

// Compiles song source; the blob has passed the loader's checks.
SongTextResult compileSong(std::string_view source, const std::string& fileName);

// Decompiles a blob that passes the loader's checks.
SongTextResult dumpSong(const std::vector<uint8_t>& blob);

// The parameter tables as text, for `songc --parameters`.
std::string parameterListing();
