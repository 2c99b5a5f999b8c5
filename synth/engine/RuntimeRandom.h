#pragma once
// The classic C runtime's srand/rand sequence, reproduced so that renders never
// depend on the C library of the machine they run on.
//
// State: one 32-bit word, set by the seed. Each draw advances it with
// state = state * 214013 + 2531011 (wrapping) and returns bits 16 ... 30,
// an integer 0 ... 32767.
#include <cstdint>

class RuntimeRandom {
public:
    explicit RuntimeRandom(uint32_t seed = 1) : state(seed) {}
    void seed(uint32_t value) { state = value; }
    int next();

private:
    uint32_t state;
};
