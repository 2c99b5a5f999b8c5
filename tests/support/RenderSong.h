#pragma once
// Loads a song blob through the engine's interface and renders it as the
// programs do, for tests.
#include <cstdint>
#include <memory>
#include <vector>

#include "SynthEngine.h"

// A loaded song and, once created, its player.
struct LoadedSong {
    std::shared_ptr<const SynthSong> loaded;
    const Song* song = nullptr;  // what the song says, when it loaded
    const Sequence* sequence = nullptr;
    std::unique_ptr<Player> player;
    SynthError error;
    bool ok = false;  // the song loaded (and, when asked for, its player was created)
};

// Reads and checks the blob; with `create` also creates a player standing at
// the song's start.
LoadedSong loadSong(const std::vector<uint8_t>& blob, const MachineFactory& factory, bool create = true);

// The second half of loadSong with `create`, for a song read without it.
// False, with the error, when the player cannot be created.
bool createSong(LoadedSong& loaded, const MachineFactory& factory);

// Renders up to `maxFrames` frames (all of the song when 0) in 128-frame chunks.
std::vector<int16_t> renderSong(LoadedSong& loaded, uint64_t maxFrames = 0);
