#pragma once
// The figures of trackplayer's output that follow from its rate: the block
// size of its render grid (and of live playback), the mixer's gain-ramp
// length and the frames of a tick at a tempo.
#include <cstdint>

struct OutputFigures {
    int32_t rate;                // frames per second
    float reciprocalRate;        // 1 / rate, for the play-time clock
    int32_t framesPerBlock;      // a 20 ms block rounded up to a multiple of 4 frames: 884 at 44100
    int32_t rampLength;          // frames of a mixer gain ramp: 128 at 44100
    float reciprocalRampLength;  // 1 / rampLength
};

constexpr int BlockMs = 20;

// The figures for `rate` frames per second.
OutputFigures output_figures(int rate);

// Frames of one tick at `tempo` BPM: 131 -> 842, 125 -> 882, 100 -> 1103 at
// 44100 Hz. A tempo of 0 (only a module header can hold one) plays as 1.
int32_t frames_per_tick(int tempo, int rate);
// Frames of one tick as the standard XM players count them: rate * 2.5 /
// tempo, truncated (tempo 144 -> 765 at 44100, where frames_per_tick rounds
// to 766). A tempo of 0 plays as 1.
int32_t truncated_frames_per_tick(int tempo, int rate);
