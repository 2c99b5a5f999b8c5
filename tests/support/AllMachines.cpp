#include "AllMachines.h"

#include "MasterMachine.h"

namespace {
const MachineKind kinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
