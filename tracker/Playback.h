#pragma once
// The looping output ring of trackplayer and the mixer thread that keeps it
// filled: six blocks of output frames, pre-rendered at start, each re-rendered
// as soon as the device has played it.
#include <cstdint>

#include "TrackerModule.h"

// Where one block of the ring was in the song when it was rendered.
#pragma pack(push, 1)
struct BlockInfo {
    uint8_t orderPosition;
    uint8_t row;
    uint32_t playTimeMs;
};
#pragma pack(pop)
static_assert(sizeof(BlockInfo) == 6);

// Sets the module's playback state, renders the whole ring, starts the device
// looping it and starts the mixer thread.
void start_playback(TrackerModule* module, int globalVolume);
// Renders the block at the write index and advances the write index.
void render_block();
// Stops the mixer thread and releases the ring's buffers. Harmless when
// nothing plays.
void stop_playback();

// Song position of the block the device is playing now; 0 for a null module.
int current_order(const TrackerModule* module);
int current_row(const TrackerModule* module);
uint32_t current_time_ms(const TrackerModule* module);
