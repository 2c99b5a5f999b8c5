#pragma once
// The wave output device of trackplayer and the figures derived from its rate:
// the block and ring sizes of the looping output ring and the mixer's gain-ramp
// length. One device per process.
#include <cstdint>

namespace platform {
class LoopingOutput;
}

struct OutputState {
    int32_t rate;                // frames per second
    float reciprocalRate;        // 1 / rate, for the play-time clock
    int32_t framesPerBlock;      // a 20 ms block rounded up to a multiple of 4 frames: 884 at 44100
    int32_t ringFrames;          // 6 blocks: 5304 at 44100
    int32_t rampLength;          // frames of a mixer gain ramp: 128 at 44100
    float reciprocalRampLength;  // 1 / rampLength
};

extern OutputState output_state;

// Latency figure of the ring: (RingLatencyMs / BlockMs) x 2 blocks.
constexpr int BlockMs = 20;
constexpr int RingLatencyMs = 70;

// Result of close_output when no device was open (or it failed while playing).
constexpr int NoDeviceCloseResult = 1;

// Computes the figures for `rate` and clears the voice pool, without a device
// (offline renders use this alone).
void configure_output(int rate);

// Closes any open device, opens the default output (or the one named) at
// `rate` frames per second (16-bit stereo) and configures the figures and
// voices. The figures are set even when no device could be opened.
void open_output(int rate, const char* deviceName = nullptr);
// Resets and closes the device; returns the close result: 0 when a device was
// open and closed normally, NoDeviceCloseResult when there was none or it
// failed while playing.
int close_output();

// The device; isOpen() says whether open_output found one.
platform::LoopingOutput& output_device();
