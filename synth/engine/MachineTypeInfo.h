#pragma once
// Parameter block sizes per machine type (25 types, 0 ... 24). They govern only
// how a song is parsed; which types exist as classes is the factory's business.
#include <cstdint>

struct MachineTypeInfo {
    int32_t globalBytes;
    int32_t bytesPerTrack;
};

constexpr int machineTypeCount = 25;
extern const MachineTypeInfo machineTypeInfo[machineTypeCount];
