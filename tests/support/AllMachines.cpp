#include "AllMachines.h"

#include <map>
#include <vector>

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
    &masterMachineKind,
    &polySynthMachineKind,
    &squareBankDrumKind,
    &sineDropDrumKind,
    &sweepDrumMachineKind,
    &noiseBurstMachineKind,
    &echoMachineKind,
    &chorusMachineKind,
    &phaserMachineKind,
    &reverbMachineKind,
    &gateMachineKind,
    &equalizerMachineKind,
    &compressorMachineKind,
    &filterCompressorMachineKind,
    &clipperMachineKind,
};
}  // namespace

const MachineFactory allMachines{kinds, int(sizeof kinds / sizeof kinds[0])};

const MachineFactory& allMachinesWith(const MachineKind& extra) {
    struct Extended {
        std::vector<const MachineKind*> kinds;
        MachineFactory factory;
    };
    static std::map<const MachineKind*, Extended> extended;
    auto [it, added] = extended.try_emplace(&extra);
    if (added) {
        it->second.kinds.assign(allMachines.kinds, allMachines.kinds + allMachines.count);
        it->second.kinds.push_back(&extra);
        it->second.factory = MachineFactory{it->second.kinds.data(), int(it->second.kinds.size())};
    }
    return it->second.factory;
}
