#include "MachineGraph.h"

#include <cmath>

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
