#include "AllMachines.h"

#include "ChorusMachine.h"
#include "ClipperMachine.h"
#include "CompressorMachine.h"
#include "DrumSamplerMachine.h"
#include "EchoMachine.h"
#include "EqualizerMachine.h"
#include "FilterCompressorMachine.h"
#include "GateMachine.h"
#include "MasterMachine.h"
#include "NoiseBurstMachine.h"
#include "PhaserMachine.h"
#include "PolySynthMachine.h"
#include "ReverbMachine.h"
#include "SweepDrumMachine.h"

namespace {
const MachineKind kinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
    {2, "PolySynthMachine", createPolySynthMachine, PolySynthMachine::maxTracks},
    {4, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::squareBankMode); }, 4},
    {5, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::sineDropMode); }, 4},
    {6, "SweepDrumMachine", []() -> Machine* { return new SweepDrumMachine; }, 24},
    {7, "NoiseBurstMachine", []() -> Machine* { return new NoiseBurstMachine; }, 65535},
    {9, "EchoMachine", []() -> Machine* { return new EchoMachine; }, 0},
    {10, "ChorusMachine", []() -> Machine* { return new ChorusMachine; }, 0},
    {11, "PhaserMachine", []() -> Machine* { return new PhaserMachine; }, 0},
    {14, "ReverbMachine", []() -> Machine* { return new ReverbMachine; }, 0},
    {15, "GateMachine", []() -> Machine* { return new GateMachine; }, 0},
    {16, "EqualizerMachine", []() -> Machine* { return new EqualizerMachine; }, 0},
    {17, "CompressorMachine", []() -> Machine* { return new CompressorMachine; }, 0},
    {18, "FilterCompressorMachine", []() -> Machine* { return new FilterCompressorMachine; }, 0},
    {22, "ClipperMachine", []() -> Machine* { return new ClipperMachine; }, 0},
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
