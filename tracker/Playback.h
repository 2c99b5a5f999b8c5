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
// looping it and starts the mixer thread (at time-critical priority where the
// system allows it).
void start_playback(TrackerModule* module, int globalVolume);
// Renders the block at the write index and advances the write index.
void render_block();
// The mixer thread: renders every block the device has played, polling its
// position every 5 ms, until stop is set.
void mixer_thread();
// Stops the mixer thread and releases the mix buffer and position table. The
// device keeps looping the ring until close_output. Harmless when nothing plays.
void stop_playback();

// Song position of the block the device is playing now; 0 for a null module.
int current_order(const TrackerModule* module);
int current_row(const TrackerModule* module);
uint32_t current_time_ms(const TrackerModule* module);

// Counts passes through the order list while mixing: a pass ends when the
// next row would go back to an earlier or the same order position (to the
// restart position after the last entry, or by a jump back).
struct PassCounter {
    int target;         // passes to play
    int completed = 0;
};

// Mixes `frames` frames into `mix` (interleaved stereo, added), running the
// module's tick handler at each tick boundary and advancing its play time.
// With `passes`, stops before the tick that would begin pass passes->target + 1
// and returns the frames mixed; otherwise returns `frames`.
int mix_frames(TrackerModule* module, float* mix, int frames, PassCounter* passes);
