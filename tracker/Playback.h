#pragma once
// The looping output ring of trackplayer and the mixer thread that keeps it
// filled: six blocks of output frames, pre-rendered at start, each re-rendered
// as soon as the device has played it.
#include <cstdint>

#include "Channel.h"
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

// Counts passes through the order list while mixing: a pass ends when the
// next row would go back to an earlier or the same order position (to the
// restart position after the last entry, or by a jump back).
struct PassCounter {
    int target;         // passes to play
    int completed = 0;
};

// What a playback may add to the plain endless loop. The defaults play the
// module from its start for ever, exactly as the ring always has.
struct PlaybackLimits {
    uint64_t startBlocks = 0;           // blocks of the module rendered silently before the ring's first
    uint64_t frameLimit = UINT64_MAX;   // frames played from the start before the end
    int passes = 0;                     // passes through the order list before the end; 0: no limit
    bool keepLevels = false;            // measure each channel's level per block for current_level
};

// Sets the module's playback state, renders the whole ring, starts the device
// looping it and starts the mixer thread (at time-critical priority where the
// system allows it). With limits, the music ends where they say and the ring
// plays silence after it (see playback_finished).
void start_playback(TrackerModule* module, int globalVolume, const PlaybackLimits& limits = {});
// Renders the block at the write index and advances the write index.
void render_block();
// The mixer thread: renders every block the device has played, polling its
// position every 5 ms, until stop is set.
void mixer_thread();
// Stops the mixer thread and releases the mix buffer and position table. The
// device keeps looping the ring until close_output. Harmless when nothing plays.
void stop_playback();
// True once the device has played the end the limits set.
bool playback_finished();

// Song position of the block the device is playing now; 0 for a null module.
// Any thread may ask.
int current_order(const TrackerModule* module);
int current_row(const TrackerModule* module);
uint32_t current_time_ms(const TrackerModule* module);
// Speed and tempo of that block when it was rendered.
int current_speed(const TrackerModule* module);
int current_tempo(const TrackerModule* module);
// The channel's peak level in that block, 0 ... 255 for 0 ... full scale
// (with keepLevels; 0 otherwise).
int current_level(const TrackerModule* module, int channel);

// Mixes `frames` frames into `mix` (interleaved stereo, added), running the
// module's tick handler at each tick boundary and advancing its play time.
// With `passes`, stops before the tick that would begin pass passes->target + 1
// and returns the frames mixed; otherwise returns `frames`. A null `mix` runs
// the ticks and clock alone, without mixing.
int mix_frames(TrackerModule* module, float* mix, int frames, PassCounter* passes);

// Frames of `passes` passes through the order list from the module's start
// (at most `limit`), found by running the sequencer without mixing. Leaves the
// module, channels and voices as a fresh start leaves them.
uint64_t measure_passes(TrackerModule* module, int globalVolume, int passes, uint64_t limit);
