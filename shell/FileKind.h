#pragma once
// What a file given to a player is when it is not the player's music, told by
// its content, so the player can say what the file is and what to do with it
// rather than which byte broke its loader.
#include <cstdint>
#include <string>
#include <vector>

enum class PlayerFamily { Synthesizer, Tracker };

// "this is song source text: compile it with songc FILE OUT, then play OUT"
// and the like, for an empty file, song or module source text, a sound file
// (WAV or other RIFF, FLAC, Ogg), a tracker module of a format no player here
// plays (MOD, S3M, IT), or an XM module given to a synthesizer player. Empty
// when the content shows none of these.
std::string wrongFileMessage(const std::vector<uint8_t>& bytes, const std::string& path, PlayerFamily player);
