#pragma once
// Machine type 0: holds the tempo and is the root of the graph. It makes no
// sound itself; the player mixes its inputs with the song's left/right gains.
#include "Machine.h"
#include "MachineFactory.h"

class MasterMachine : public Machine {
public:
    // The first call (during loading) does nothing; the second first loads the
    // tempo from the master's initial parameters; every call from the second on
    // applies the row's tempo bytes and recomputes samplesPerTick.
    void tick() override;

    int32_t ticksPerBeat = 0;
    int32_t beatsPerMinute = 0;

    // The two process-wide flags go back to their start-up state (a new song in
    // the same process).
    static void resetProcessFlags();
};

Machine* createMasterMachine();

// Machine type 0 for the factory tables.
extern const MachineKind masterMachineKind;
