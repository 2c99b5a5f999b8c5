// Speed of the phaser, gate, compressor and filter-compressor: each processes
// 128-frame blocks of stereo input; one line per machine type, as a multiple of
// real time on one core. --quick: 4 s of audio per machine.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CompressorMachine.h"
#include "FilterCompressorMachine.h"
#include "GateMachine.h"
#include "PhaserMachine.h"
#include "QuickMode.h"

namespace {

constexpr int blockFrames = 128;
constexpr int sourceBlocks = 64;  // distinct input blocks, cycled
double secondsOfAudio = 120;      // per measurement

// Times `machine` on blocks of a fixed stereo signal (copied into the buffer
// before each call, as the engine's input mixing would) and prints the speed.
void measure(const char* name, Machine& machine, std::vector<uint8_t> bytes) {
    SongClock clock{4758};
    machine.init(nullptr, clock);
    machine.globalParams = bytes.data();
    machine.tick();
    std::vector<float> source(2 * blockFrames * sourceBlocks);
    for (size_t i = 0; i < source.size() / 2; ++i) {
        source[2 * i] = float(12000 * std::sin(double(i) * 0.031) + 3000 * std::sin(double(i) * 0.7));
        source[2 * i + 1] = float(9000 * std::sin(double(i) * 0.047 + 1));
    }
    float buffer[2 * blockFrames];
    const long blocks = long(secondsOfAudio * 44100 / blockFrames);
    const auto start = std::chrono::steady_clock::now();
    for (long b = 0; b < blocks; ++b) {
        std::memcpy(buffer, &source[size_t(b % sourceBlocks) * 2 * blockFrames], sizeof buffer);
        machine.work(buffer, blockFrames, true);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-56s %8.0fx real time\n", name, secondsOfAudio / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (takeQuickOption(argc, argv)) secondsOfAudio = 4;
    PhaserMachine phaser;
    measure("type 11 PhaserMachine", phaser, {10, 120, 200, 150, 0});
    GateMachine gate;
    measure("type 15 GateMachine", gate, {120, 100});
    CompressorMachine compressor;
    measure("type 17 CompressorMachine", compressor, {100, 5, 10, 60, 6});
    FilterCompressorMachine filterCompressor;
    measure("type 18 FilterCompressorMachine (low-pass, soft knee)", filterCompressor,
            {0, 60, 80, 100, 8, 10, 5, 40, 4, 1});
    return 0;
}
