#include "PitchModTable.h"

#include <cmath>

#include "EngineGlobals.h"

namespace {
// 2^(1/16384) in single precision.
constexpr float stepFactor = 1.0000423192977905f;
}  // namespace

float* PitchModTable::factors = nullptr;

void PitchModTable::build() {
    if (factors) return;
    float* table = static_cast<float*>(engineAlloc(size * sizeof(float)));
    for (int i = 0; i < size; ++i) table[i] = float(std::pow(double(stepFactor), double(i - unity)));
    factors = table;
}
