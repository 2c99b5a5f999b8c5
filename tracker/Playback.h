#pragma once
// Rendering a player: the render loop that runs the sequencer's ticks between
// stretches of mixing, the measure of passes through the order list, and the
// channels' levels.
#include <cstdint>

#include "PassCounter.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

// Mixes `frames` frames into `mix` (interleaved stereo, added), running
// on_tick at each tick boundary and advancing the player's play time. With
// `passes`, stops before the tick that would begin pass passes->target + 1
// and returns the frames mixed; otherwise returns `frames`. A null `mix` runs
// the ticks and clock alone, without mixing.
int mix_frames(TrackerPlayer& player, float* mix, int frames, PassCounter* passes);

// Frames of `passes` passes through the order list from the module's start
// (at most `limit`), found by a player of its own running the sequencer
// without mixing.
uint64_t measure_passes(const TrackerModule& module, int globalVolume, int passes, uint64_t limit, int rate);

// Each channel's peak level in the block just mixed, 0 ... 255 for 0 ... full
// scale: the louder of its two voices, read from where they stand.
void measure_levels(const TrackerPlayer& player, uint8_t* levels, int channelCount);
