#include "AllMachines.h"

#include "DrumSamplerMachine.h"
#include "MasterMachine.h"
#include "NoiseBurstMachine.h"
#include "SweepDrumMachine.h"

namespace {
const MachineKind kinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
    {4, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::squareBankMode); }, 4},
    {5, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::sineDropMode); }, 4},
    {6, "SweepDrumMachine", []() -> Machine* { return new SweepDrumMachine; }, 24},
    {7, "NoiseBurstMachine", []() -> Machine* { return new NoiseBurstMachine; }, 65535},
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
