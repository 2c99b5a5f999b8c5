#pragma once
// Feedback comb filter with a one-pole low-pass in its loop, one step per sample:
//   y = line[index]; store = y * damp2 + store * damp1; line[index] = x + store * feedback
// and the output is y, the value written `length` steps earlier. State: the
// filter store and the position in a delay line the owner provides. The
// reverb runs four combs at a time over a block (ReverbMachine); step() is
// the same per sample.
#include <cstdint>

class CombFilter {
public:
    double step(double x) {
        const float y = line[index];
        filterStore = float(double(y) * damp2 + double(filterStore) * damp1);
        line[index] = float(x + double(filterStore) * feedback);
        if (++index == length) index = 0;
        return y;
    }

    float feedback = 0.0f;     // multiplier of the filtered output written back
    float filterStore = 0.0f;  // state of the damping low-pass
    float damp1 = 0.0f;        // weight of the previous filter store
    float damp2 = 0.0f;        // weight of the line output, 1 - damp1
    float* line = nullptr;
    int32_t length = 0;
    int32_t index = 0;  // read and write position, 0 ... length - 1
};
