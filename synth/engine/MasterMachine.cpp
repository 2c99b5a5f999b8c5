#include "MasterMachine.h"

#include "EngineGlobals.h"
#include "Player.h"

namespace {
bool firstCallSeen = false;
bool tempoLoaded = false;
}  // namespace

void MasterMachine::resetProcessFlags() {
    firstCallSeen = false;
    tempoLoaded = false;
}

Machine* createMasterMachine() { return new MasterMachine; }

void MasterMachine::tick() {
    // During loading the player is not bound yet, so the song is out of reach.
    if (!firstCallSeen) {
        firstCallSeen = true;
        return;
    }
    if (!tempoLoaded) {
        tempoLoaded = true;
        const uint8_t* initial = currentPlayer->song->slots[0].masterParams;
        beatsPerMinute = initial[2] | (initial[3] << 8);
        ticksPerBeat = initial[4];
    }
    const int rowTempo = globalParams[2] | (globalParams[3] << 8);
    if (rowTempo != 65535) beatsPerMinute = rowTempo;
    if (globalParams[4] != 255) ticksPerBeat = globalParams[4];
    samplesPerTick = (44100 * 60) / (beatsPerMinute * ticksPerBeat);
}

const MachineKind masterMachineKind{0, "MasterMachine", createMasterMachine, 0};
