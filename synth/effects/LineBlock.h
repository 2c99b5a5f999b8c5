#pragma once
// Block access to a circular delay line: the `frames` values from position
// `index` on (wrapping at `length`), written back after the block, and the
// position after it. A block no longer than the line reads only values
// written before the block, so a filter can read the whole block first.
#include <cstdint>
#include <cstring>

inline void readLineBlock(const float* line, int32_t length, int32_t index, float* out, int frames) {
    const int first = frames < length - index ? frames : length - index;
    std::memcpy(out, line + index, sizeof(float) * unsigned(first));
    std::memcpy(out + first, line, sizeof(float) * unsigned(frames - first));
}

inline void writeLineBlock(float* line, int32_t length, int32_t index, const float* in, int frames) {
    const int first = frames < length - index ? frames : length - index;
    std::memcpy(line + index, in, sizeof(float) * unsigned(first));
    std::memcpy(line, in + first, sizeof(float) * unsigned(frames - first));
}

inline int32_t lineIndexAfter(int32_t index, int32_t length, int frames) {
    index += frames;
    return index >= length ? index - length : index;
}
