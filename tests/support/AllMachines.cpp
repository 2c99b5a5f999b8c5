#include "AllMachines.h"

#include "CompressorMachine.h"
#include "FilterCompressorMachine.h"
#include "GateMachine.h"
#include "MasterMachine.h"
#include "PhaserMachine.h"

namespace {
const MachineKind kinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
    {11, "PhaserMachine", []() -> Machine* { return new PhaserMachine; }, 0},
    {15, "GateMachine", []() -> Machine* { return new GateMachine; }, 0},
    {17, "CompressorMachine", []() -> Machine* { return new CompressorMachine; }, 0},
    {18, "FilterCompressorMachine", []() -> Machine* { return new FilterCompressorMachine; }, 0},
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
