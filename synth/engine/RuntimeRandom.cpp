#include "RuntimeRandom.h"

namespace {
constexpr uint32_t multiplier = 214013;
constexpr uint32_t increment = 2531011;
}  // namespace

int RuntimeRandom::next() {
    state = state * multiplier + increment;
    return int((state >> 16) & 0x7fff);
}
