#pragma once
// Rendering a player: the render loop that runs the sequencer's ticks between
// stretches of mixing, the measure of passes through the order list, and live
// playback through the player's output ring with its mixer thread.
#include <cstdint>

#include "OutputRing.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

namespace platform {
class LoopingOutput;
}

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

// Live playback of a fresh player: renders its whole ring (after the blocks
// the limits start with, rendered silently), starts the device looping it
// (when the device is open) and starts the mixer thread (at time-critical
// priority where the system allows it). With limits, the music ends where
// they say and the ring plays silence after it (see playback_finished).
// False, with nothing started, when memory for the ring runs out.
bool start_playback(TrackerPlayer& player, platform::LoopingOutput& device, const PlaybackLimits& limits = {});
// Renders the block at the write index and advances the write index.
void render_block(TrackerPlayer& player);
// The mixer thread: renders every block the device has played, polling its
// position every 5 ms, until stop is set.
void mixer_thread(TrackerPlayer& player);
// Stops the mixer thread and the device's loop over the ring (the device
// plays silence until it is closed). Harmless when nothing plays.
void stop_playback(TrackerPlayer& player);
// True once the device has played the end the limits set.
bool playback_finished(const TrackerPlayer& player);

// Song position of the block the device is playing now. Any thread may ask.
int current_order(const TrackerPlayer& player);
int current_row(const TrackerPlayer& player);
uint32_t current_time_ms(const TrackerPlayer& player);
// Speed and tempo of that block when it was rendered.
int current_speed(const TrackerPlayer& player);
int current_tempo(const TrackerPlayer& player);
// The channel's peak level in that block, 0 ... 255 for 0 ... full scale
// (with keepLevels; 0 otherwise).
int current_level(const TrackerPlayer& player, int channel);
