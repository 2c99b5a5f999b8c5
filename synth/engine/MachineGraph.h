#pragma once
// The render path through the machine graph: what each machine's slot holds
// while the song plays, and the pull of one piece through the graph.
#include <cstdint>
#include <memory>

#include "Machine.h"
#include "Song.h"

// Everything about one machine of the song that moves while it plays.
struct MachineState {
    std::unique_ptr<Machine> machine;
    const MachinePattern* activePattern[maxMachineTracks] = {};
    uint16_t rowIndex[maxMachineTracks] = {};
    int32_t tickApplied = 0;
    int32_t renderState = 0;  // 0 not rendered this piece, 1 output in buffer, 2 silent
    int32_t muted = 0;
    // The tick length this machine reads (the master's reads the player's own):
    // the player's value as it stands when the machine runs.
    SongClock clock;
    float buffer[2 * maxPieceFrames] = {};  // output and mixing buffer, all 0.0 at the start
};

// Pulls one piece of `frames` stereo frames through the graph at `slot`: renders
// its inputs, mixes the audible ones with their gains (the first written, the
// rest added), applies the slot's pattern rows once per tick and runs its
// machine. `states` holds every slot's state, by slot index. Returns the
// slot's buffer, or null when the slot is silent.
float* renderSlot(const MachineSlot& slot, MachineState* states, int frames);

// The two steps of renderSlot once the inputs are rendered. mixInput writes
// (`first`) or adds `source` * `gain` to `buffer`, `count` samples, in double
// precision stored as float. runMachine applies the slot's pattern rows once
// per tick and runs its machine on its buffer: its buffer, or null when silent.
void mixInput(float* buffer, const float* source, double gain, int count, bool first);
float* runMachine(const MachineSlot& slot, MachineState& state, int frames, bool hasInput);

// The 16-bit conversion of the final mix: clips to -32768 ... 32767, rounds to
// nearest with ties to even; a NaN becomes 0.
int16_t convertSample(float value);
// convertSample of `count` values, four at a time.
void convertSamples(const float* values, int16_t* out, int count);
