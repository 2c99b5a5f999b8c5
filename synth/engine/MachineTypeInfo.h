#pragma once
// Parameter block sizes per machine type (25 types, 0 ... 24). They govern only
// how a song is parsed; which types exist as classes is the factory's business.
// Each machine class declares its bytes (ParameterLayout) and checks them
// against this table when it compiles.
#include <cstdint>

struct MachineTypeInfo {
    int32_t globalBytes;
    int32_t bytesPerTrack;
};

constexpr int machineTypeCount = 25;
inline constexpr MachineTypeInfo machineTypeInfo[machineTypeCount] = {
    {5, 0}, {29, 2}, {51, 2}, {0, 0}, {6, 2}, {9, 2},  {16, 2}, {2, 1}, {1, 3},  {6, 0}, {8, 0}, {5, 0}, {10, 0},
    {3, 0}, {5, 0},  {2, 0},  {5, 0}, {5, 0}, {10, 0}, {6, 0},  {0, 0}, {18, 0}, {9, 0}, {0, 0}, {0, 0},
};

// The name songs use for each type that has a machine class; null for the
// others. The song tools and the programs' --info read it.
inline constexpr const char* machineTypeNames[machineTypeCount] = {
    "master",     nullptr,     "polysynth",  nullptr,
    "squarebank",  // 0 ... 4
    "sinedrop",   "sweepdrum", "noiseburst", nullptr,
    "echo",  // 5 ... 9
    "chorus",     "phaser",    nullptr,      nullptr,
    "reverb",  // 10 ... 14
    "gate",       "equalizer", "compressor", "filtercompressor",
    nullptr,  // 15 ... 19
    nullptr,      nullptr,     "clipper",    nullptr,
    nullptr,  // 20 ... 24
};
