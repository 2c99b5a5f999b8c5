#pragma once
// --info of the synthesizer programs: what a loaded (read and checked, not
// yet created) song holds.
#include <cstddef>
#include <cstdio>

#include "MachineFactory.h"
#include "Song.h"

// Prints the tempo, the end tick and length, every machine with its type,
// tracks, patterns and inputs, the master's inputs and the sequence tracks.
// `factory` tells which types this program has a class for.
void printSongInfo(std::FILE* to, const char* songName, std::size_t songBytes, const Song& song,
                   const Sequence& sequence, const MachineFactory& factory);
