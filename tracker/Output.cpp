/*
 * Derives the output figures for a rate and converts a tempo into frames per tick, rounded or
 * truncated.
 */
#include "Output.h"

#include <algorithm>
#include <cmath>

namespace {

// frames_per_tick's factors, applied in single precision.
constexpr float TempoFactor = 0.4f;
constexpr float MillisecondsToSeconds = 0.001f;

}  // namespace

OutputFigures output_figures(int rate) {
    OutputFigures figures;
    figures.rate = rate;
    figures.reciprocalRate = float(1.0 / rate);
    // 882 frames at 44100 rounds up to 884; 48000 gives 960 unchanged.
    figures.framesPerBlock = ((rate * BlockMs) / 1000 + 3) & ~3;
    figures.rampLength = rate * 128 / 44100;
    figures.reciprocalRampLength = float(1.0 / figures.rampLength);
    return figures;
}

int32_t frames_per_tick(int tempo, int rate) {
    const int bpm = std::max(tempo, 1);
    // Works out to rate * 2.5 / bpm, rounded: 110250 / 131 = 841.6 gives 842.
    const double frames = std::nearbyint(1000.0 / (bpm * double(TempoFactor)) * rate * double(MillisecondsToSeconds));
    return int32_t(std::max(frames, 1.0));
}

int32_t truncated_frames_per_tick(int tempo, int rate) {
    const int64_t bpm = std::max(tempo, 1);
    return int32_t(std::max<int64_t>(int64_t(rate) * 5 / (2 * bpm), 1));
}
