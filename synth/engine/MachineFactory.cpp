#include "MachineFactory.h"

#include <cstdio>

#include "Machine.h"
#include "MachineTypeInfo.h"
#include "Process.h"
#include "Song.h"

const MachineKind* MachineFactory::find(int type) const {
    for (int k = 0; k < count; ++k)
        if (kinds[k]->type == type) return kinds[k];
    return nullptr;
}

void createMachines(Song& song, const MachineFactory& factory) {
    for (int j = 0; j < song.machineCount; ++j) {
        MachineSlot& slot = song.slots[j];
        slot.index = j;
        const MachineKind* kind = factory.find(slot.type);
        if (!kind) {
            std::printf("Error machine %d\n", slot.type);
            platform::endProcess(0);
        }
        slot.machine = kind->create();
        slot.machine->init(slot.data);
        if (machineTypeInfo[slot.type].bytesPerTrack != 0) {
            slot.machine->trackCount = slot.trackCount;
            slot.machine->trackParams = slot.initialParams.track;
        }
        slot.machine->globalParams = slot.initialParams.global;
        slot.machine->tick();
        for (int t = 0; t < maxMachineTracks; ++t) slot.activePattern[t] = nullptr;
        slot.muted = 0;
    }
}
