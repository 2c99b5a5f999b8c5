// synthplayer_two: plays "Velvet-Harbor".
#include "ClipperMachine.h"
#include "DrumSamplerMachine.h"
#include "EchoMachine.h"
#include "EqualizerMachine.h"
#include "FilterCompressorMachine.h"
#include "MasterMachine.h"
#include "NoiseBurstMachine.h"
#include "PolySynthMachine.h"
#include "ReverbMachine.h"
#include "SynthProgram.h"

extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

// The machine classes this program links.
const MachineKind* const machineKinds[] = {
    &masterMachineKind,           &polySynthMachineKind, &squareBankDrumKind, &sineDropDrumKind,
    &noiseBurstMachineKind,       &echoMachineKind,      &reverbMachineKind,  &equalizerMachineKind,
    &filterCompressorMachineKind, &clipperMachineKind,
};
const MachineFactory machines{machineKinds, int(sizeof machineKinds / sizeof machineKinds[0])};

// The composer's web host, shown on the banner's last line.
#define COMPOSER_HOST "moonquarter.example.org"

const char* const banner[] = {
    "\n           [ Velvet-Harbor ]          \n",
    "          Pellam ^ Moonquarter              \n\n",
    "               19k .exe song              \n\n",
    "          (" COMPOSER_HOST ")         \n",
};

}  // namespace

int main(int argc, char** argv) {
    const SynthProgram program{"synthplayer_two",
                               banner,
                               int(sizeof banner / sizeof banner[0]),
                               synthplayer_two_song,
                               synthplayer_two_song_size,
                               &machines,
                               "Velvet-Harbor",
                               "Pellam ^ Moonquarter"};
    return runSynthProgram(program, argc, argv);
}
