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
const MachineKind machineKinds[] = {
    {0, "MasterMachine", createMasterMachine, 0},
    {2, "PolySynthMachine", createPolySynthMachine, PolySynthMachine::maxTracks},
    {4, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::squareBankMode); }, 4},
    {5, "DrumSamplerMachine", []() -> Machine* { return new DrumSamplerMachine(DrumSamplerMachine::sineDropMode); }, 4},
    {7, "NoiseBurstMachine", []() -> Machine* { return new NoiseBurstMachine; }, 65535},
    {9, "EchoMachine", []() -> Machine* { return new EchoMachine; }, 0},
    {14, "ReverbMachine", []() -> Machine* { return new ReverbMachine; }, 0},
    {16, "EqualizerMachine", []() -> Machine* { return new EqualizerMachine; }, 0},
    {18, "FilterCompressorMachine", []() -> Machine* { return new FilterCompressorMachine; }, 0},
    {22, "ClipperMachine", []() -> Machine* { return new ClipperMachine; }, 0},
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
    const SynthProgram program{"synthplayer_two", banner, int(sizeof banner / sizeof banner[0]),
                               synthplayer_two_song, synthplayer_two_song_size, &machines};
    return runSynthProgram(program, argc, argv);
}
