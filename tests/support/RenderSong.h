#pragma once
// Loads a song blob into fresh engine state and renders it with renderChunk,
// as the programs do, for tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MachineFactory.h"
#include "Player.h"
#include "SongLoader.h"

// A loaded song and everything it needs; releases its engine memory when destroyed.
struct LoadedSong {
    LoadedSong() = default;
    LoadedSong(LoadedSong&& other) noexcept { *this = std::move(other); }
    LoadedSong& operator=(LoadedSong&& other) noexcept;
    ~LoadedSong();

    std::vector<uint8_t> blob;  // kept alive: the song points into it
    std::unique_ptr<Song> song;
    std::unique_ptr<Sequence> sequence;
    std::unique_ptr<Player> player;
    SongError error;
    bool ok = false;
    uint32_t owner = 0;  // engine heap owner of the song's allocations
};

// Resets the engine globals, reads and checks the blob; with `create` also
// creates the machines and binds a player prepared for offline rendering.
LoadedSong loadSong(std::vector<uint8_t> blob, const MachineFactory& factory, bool create = true);

// The second half of loadSong with `create`, for a song read without it: creates
// the machines (a type the factory lacks ends the process, as in the programs)
// and binds a player prepared for offline rendering. Load nothing in between.
void createSong(LoadedSong& loaded, const MachineFactory& factory);

// Renders up to `maxFrames` frames (all of the song when 0) in 128-frame chunks.
// Several loaded songs may exist, but the engine's tick globals are shared:
// render one song completely before loading the next.
std::vector<int16_t> renderSong(LoadedSong& loaded, uint64_t maxFrames = 0);
