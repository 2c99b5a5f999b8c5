#pragma once
// Schroeder allpass section, one step per sample:
//   b = line[index]; line[index] = x + b * feedback; output b - x.
// State: the position in a delay line the owner provides. process() runs the
// step over a block, four samples at a time; it needs a line of at least
// maxPieceFrames samples.
#include <cstdint>

class AllpassFilter {
public:
    double step(double x) {
        const float b = line[index];
        line[index] = float(x + double(b) * feedback);
        if (++index == length) index = 0;
        return double(b) - x;
    }

    // step() on each of `frames` samples, in place.
    void process(double* signal, int frames);

    float feedback = 0.0f;
    float* line = nullptr;
    int32_t length = 0;
    int32_t index = 0;  // read and write position, 0 ... length - 1
};
