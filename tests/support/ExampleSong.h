#pragma once
// The example song of songs/ (a tempo change, a muted machine), compiled from
// its text, for the tests built with SONGS_DIR.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "SongText.h"

inline std::vector<uint8_t> exampleSong() {
    std::ifstream file(std::string(SONGS_DIR) + "/example.song", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    const SongTextResult compiled = compileSong(text, "example.song");
    EXPECT_EQ(compiled.error, "");
    return compiled.blob;
}
