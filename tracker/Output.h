#pragma once
// The wave output device of trackplayer and the figures derived from its rate:
// the block and ring sizes of the looping output ring and the mixer's gain-ramp
// length. One device per process.
#include <cstdint>

struct OutputState {
    int32_t rate;                // frames per second
    float reciprocalRate;        // 1 / rate, for the play-time clock
    int32_t framesPerBlock;      // a 20 ms block rounded up to a multiple of 4 frames: 884 at 44100
    int32_t ringFrames;          // 6 blocks: 5304 at 44100
    int32_t rampLength;          // frames of a mixer gain ramp: 128 at 44100
    float reciprocalRampLength;  // 1 / rampLength
};

extern OutputState output_state;

// Closes any open device, opens the default output at `rate` frames per
// second (16-bit stereo), computes the derived figures and clears the voice
// pool. The figures are set even when no device could be opened.
void open_output(int rate);
// Resets and closes the device; returns the close result (0 = closed normally).
int close_output();
// True when open_output found a device.
bool output_is_open();
