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

// The name songs use for each type that has a machine class; null for the
// others. The song tools and the programs' --info read it.
inline constexpr const char* machineTypeNames[machineTypeCount] = {
    "master",   nullptr,     "polysynth",  nullptr,            "squarebank",  // 0 ... 4
    "sinedrop", "sweepdrum", "noiseburst", nullptr,            "echo",        // 5 ... 9
    "chorus",   "phaser",    nullptr,      nullptr,            "reverb",      // 10 ... 14
    "gate",     "equalizer", "compressor", "filtercompressor", nullptr,       // 15 ... 19
    nullptr,    nullptr,     "clipper",    nullptr,            nullptr,       // 20 ... 24
};
