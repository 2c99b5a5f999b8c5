#include "AllMachines.h"

#include "MasterMachine.h"
#include "PolySynthMachine.h"

namespace {
const MachineKind kinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
    {2, "PolySynthMachine", createPolySynthMachine, PolySynthMachine::maxTracks},
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
