#pragma once
// Cheap noise: a lagged additive generator over four 16-bit words.
//
// Each step sums the four words (wrapping at 16 bits), shifts them down by one
// and stores the sum as the newest word; the sum is the output.
#include <cstdint>

struct AdditiveNoise {
    int16_t words[4] = {26474, 13075, 18376, 31291};

    void reset() { *this = AdditiveNoise{}; }

    int16_t next() {
        const int16_t sum = int16_t(uint16_t(words[0]) + uint16_t(words[1]) + uint16_t(words[2]) + uint16_t(words[3]));
        words[0] = words[1];
        words[1] = words[2];
        words[2] = words[3];
        words[3] = sum;
        return sum;
    }
};
