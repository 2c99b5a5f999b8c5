// synthplayer_one: plays "Shore of Embers".
#include "ChorusMachine.h"
#include "ClipperMachine.h"
#include "CompressorMachine.h"
#include "DrumSamplerMachine.h"
#include "EchoMachine.h"
#include "EqualizerMachine.h"
#include "GateMachine.h"
#include "MasterMachine.h"
#include "NoiseBurstMachine.h"
#include "PhaserMachine.h"
#include "PolySynthMachine.h"
#include "ReverbMachine.h"
#include "SweepDrumMachine.h"
#include "SynthProgram.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;

namespace {

// The machine classes this program links.
const MachineKind* const machineKinds[] = {
    &masterMachineKind,     &polySynthMachineKind, &squareBankDrumKind,    &sineDropDrumKind,   &sweepDrumMachineKind,
    &noiseBurstMachineKind, &echoMachineKind,      &chorusMachineKind,     &phaserMachineKind,  &reverbMachineKind,
    &gateMachineKind,       &equalizerMachineKind, &compressorMachineKind, &clipperMachineKind,
};
const MachineFactory machines{machineKinds, int(sizeof machineKinds / sizeof machineKinds[0])};

const char* const banner[] = {
    "\n\t|------------------------------------------|\n",
    "\t|             \"Shore of Embers\"            |\n",
    "\t|          Made by Vemlant^Quilmar         |\n",
    "\t|          for Lanternfeast 20005          |\n",
    "\t|       32kb executable music compo        |\n",
    "\t|                                          |\n",
    "\t|           using Zarmod by Tavo           |\n",
    "\t|------------------------------------------|\n",
    "\n\tPress ESC to quit.\n",
};

}  // namespace

int main(int argc, char** argv) {
    const SynthProgram program{"synthplayer_one",
                               banner,
                               int(sizeof banner / sizeof banner[0]),
                               synthplayer_one_song,
                               synthplayer_one_song_size,
                               &machines,
                               "Shore of Embers",
                               "Vemlant^Quilmar"};
    return runSynthProgram(program, argc, argv);
}
