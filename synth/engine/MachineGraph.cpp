#include "MachineGraph.h"

#include <cmath>
#include <cstring>

#include "MachineTypeInfo.h"
#include "SampleVectors.h"

void mixInput(float* buffer, const float* source, double gain, int count, bool first) {
    int i = 0;
    if (first) {
        for (; i + 4 <= count; i += 4) storeFloats4(buffer + i, toFloats(toDoubles(loadFloats4(source + i)) * gain));
        for (; i < count; ++i) buffer[i] = float(source[i] * gain);
    } else {
        for (; i + 4 <= count; i += 4)
            storeFloats4(buffer + i,
                         toFloats(toDoubles(loadFloats4(source + i)) * gain + toDoubles(loadFloats4(buffer + i))));
        for (; i < count; ++i) buffer[i] = float(source[i] * gain + buffer[i]);
    }
}

float* runMachine(const MachineSlot& slot, MachineState& state, int frames, bool hasInput) {
    Machine& machine = *state.machine;
    if (state.tickApplied == 0) {
        const bool hasTrackBytes = machineTypeInfo[slot.type].bytesPerTrack != 0;
        for (int t = 0; t < maxMachineTracks; ++t) {
            const MachinePattern* pattern = state.activePattern[t];
            if (!pattern) continue;
            const ParamRow& row = pattern->rows[state.rowIndex[t]];
            machine.globalParams = row.global;
            if (hasTrackBytes) machine.trackParams = row.track;
            machine.tick();
            if (++state.rowIndex[t] >= pattern->rowCount) state.activePattern[t] = nullptr;
        }
        state.tickApplied = 1;
    }

    state.renderState = 1;
    if (machine.work(state.buffer, frames, hasInput)) return state.buffer;
    state.renderState = 2;
    return nullptr;
}

float* renderSlot(const MachineSlot& slot, MachineState* states, int frames) {
    MachineState& state = states[slot.index];
    if (state.renderState == 2) return nullptr;
    if (state.renderState == 1) return state.buffer;

    bool hasInput = false;
    for (int k = 0; k < slot.inputCount; ++k) {
        const MachineSlot& input = *slot.inputs[k];
        const float* source = renderSlot(input, states, frames);
        if (states[input.index].muted == 1 || !source) continue;
        mixInput(state.buffer, source, slot.inputGains[k], 2 * frames, !hasInput);
        hasInput = true;
    }
    return runMachine(slot, state, frames, hasInput);
}

int16_t convertSample(float value) {
    if (value < -32768.0f) return -32768;
    if (value > 32767.0f) return 32767;
    if (value != value) return 0;
    return int16_t(std::lrint(value));
}

void convertSamples(const float* values, int16_t* out, int count) {
    using Shorts4 = int16_t __attribute__((vector_size(8)));
    // Adding and taking away 1.5 * 2^23 rounds a value of the clipped range to
    // the nearest integer, ties to even, as lrint does.
    constexpr float rounder = 12582912.0f;
    const Floats4 low = {-32768.0f, -32768.0f, -32768.0f, -32768.0f};
    const Floats4 high = {32767.0f, 32767.0f, 32767.0f, 32767.0f};
    const Floats4 zero = {};
    int i = 0;
    for (; i + 4 <= count; i += 4) {
        Floats4 v = loadFloats4(values + i);
        v = v < low ? low : v;
        v = v > high ? high : v;
        v = v == v ? v : zero;
        v = (v + rounder) - rounder;
        const Shorts4 s = __builtin_convertvector(__builtin_convertvector(v, Ints4), Shorts4);
        std::memcpy(out + i, &s, sizeof s);
    }
    for (; i < count; ++i) out[i] = convertSample(values[i]);
}
