#include "MachineGraph.h"

#include "MachineTypeInfo.h"

float* renderSlot(MachineSlot& slot, int frames) {
    if (slot.renderState == 2) return nullptr;
    if (slot.renderState == 1) return slot.buffer;

    const int count = 2 * frames;
    bool hasInput = false;
    for (int k = 0; k < slot.inputCount; ++k) {
        MachineSlot& input = *slot.inputs[k];
        const float* source = renderSlot(input, frames);
        if (input.muted == 1 || !source) continue;
        // Double-precision intermediates, stored as float.
        const double gain = slot.inputGains[k];
        if (!hasInput) {
            for (int i = 0; i < count; ++i) slot.buffer[i] = float(source[i] * gain);
        } else {
            for (int i = 0; i < count; ++i) slot.buffer[i] = float(source[i] * gain + slot.buffer[i]);
        }
        hasInput = true;
    }

    if (slot.tickApplied == 0) {
        Machine& machine = *slot.machine;
        const bool hasTrackBytes = machineTypeInfo[slot.type].bytesPerTrack != 0;
        for (int t = 0; t < maxMachineTracks; ++t) {
            MachinePattern* pattern = slot.activePattern[t];
            if (!pattern) continue;
            const ParamRow& row = pattern->rows[slot.rowIndex[t]];
            machine.globalParams = row.global;
            if (hasTrackBytes) machine.trackParams = row.track;
            machine.tick();
            if (++slot.rowIndex[t] >= pattern->rowCount) slot.activePattern[t] = nullptr;
        }
        slot.tickApplied = 1;
    }

    slot.renderState = 1;
    if (slot.machine->work(slot.buffer, frames, hasInput)) return slot.buffer;
    slot.renderState = 2;
    return nullptr;
}
