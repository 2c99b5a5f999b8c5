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
const MachineKind* const kinds[] = {
    &masterMachineKind,     &polySynthMachineKind,        &squareBankDrumKind, &sineDropDrumKind,
    &sweepDrumMachineKind,  &noiseBurstMachineKind,       &echoMachineKind,    &chorusMachineKind,
    &phaserMachineKind,     &reverbMachineKind,           &gateMachineKind,    &equalizerMachineKind,
    &compressorMachineKind, &filterCompressorMachineKind, &clipperMachineKind,
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};
