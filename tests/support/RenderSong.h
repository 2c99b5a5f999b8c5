#pragma once
// Loads a song blob into fresh engine state and renders it with renderChunk,
// as the programs do, for tests.
#include <cstdint>
#include <string>
#include <vector>

#include "MachineFactory.h"
#include "Player.h"
#include "SongLoader.h"

struct LoadedSong {
    std::vector<uint8_t> blob;  // kept alive: the song points into it
    Song* song = nullptr;
    Sequence* sequence = nullptr;
    Player* player = nullptr;
    SongError error;
    bool ok = false;
};

// Resets the engine globals, reads and checks the blob; with `create` also
// creates the machines and binds a player prepared for offline rendering.
LoadedSong loadSong(std::vector<uint8_t> blob, const MachineFactory& factory, bool create = true);

// Renders up to `maxFrames` frames (all of the song when 0) in 128-frame chunks.
std::vector<int16_t> renderSong(LoadedSong& loaded, uint64_t maxFrames = 0);
