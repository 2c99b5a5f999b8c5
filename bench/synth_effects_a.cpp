// Speed of the reverb, echo, equalizer, clipper and chorus machines: each
// processes 128-frame blocks of stereo input with typical settings; the figure
// is seconds of audio per second of one core (x real time). --quick: 2 s of audio.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ChorusMachine.h"
#include "ClipperMachine.h"
#include "EchoMachine.h"
#include "EqualizerMachine.h"
#include "QuickMode.h"
#include "ReverbMachine.h"

namespace {

constexpr int blockFrames = 128;
constexpr int sampleRate = 44100;
// A chord with a little noise, on the 16-bit scale.
std::vector<float> makeInput(double audioSeconds) {
    const int frames = int(audioSeconds * sampleRate);
    std::vector<float> input(2 * size_t(frames));
    uint32_t noise = 12345;
    for (int f = 0; f < frames; ++f) {
        noise = noise * 1664525u + 1013904223u;
        const double t = double(f) / sampleRate;
        const double chord =
            std::sin(2 * M_PI * 220 * t) + std::sin(2 * M_PI * 277.2 * t) + std::sin(2 * M_PI * 329.6 * t);
        const double hiss = (double(noise >> 8) / 16777216.0 - 0.5) * 0.05;
        input[2 * size_t(f)] = float(6000 * (chord + hiss));
        input[2 * size_t(f) + 1] = float(6000 * (chord - hiss));
    }
    return input;
}

void measure(const char* name, std::unique_ptr<Machine> machine, const std::vector<uint8_t>& params,
             const std::vector<float>& input) {
    const uint8_t noData = 0;
    SongClock clock;
    machine->init(&noData, clock);
    machine->globalParams = params.data();
    machine->tick();
    float block[2 * blockFrames];
    const size_t blocks = input.size() / (2 * blockFrames);
    const auto start = std::chrono::steady_clock::now();
    for (size_t b = 0; b < blocks; ++b) {
        std::memcpy(block, &input[b * 2 * blockFrames], sizeof block);
        machine->work(block, blockFrames, true);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double audio = double(blocks * blockFrames) / sampleRate;
    std::printf("%-18s %8.0fx real time\n", name, audio / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<float> input = makeInput(takeQuickOption(argc, argv) ? 2.0 : 60.0);
    measure("ReverbMachine", std::make_unique<ReverbMachine>(), {127, 127, 100, 64, 128}, input);
    measure("EchoMachine", std::make_unique<EchoMachine>(), {100, 128, 200, 128, 0, 3}, input);
    measure("EqualizerMachine", std::make_unique<EqualizerMachine>(), {200, 127, 60, 30, 150}, input);
    // Folding at both thresholds with 48 dB of drive: the clipper's slowest case.
    measure("ClipperMachine", std::make_unique<ClipperMachine>(), {80, 150, 150, 5, 5, 127, 20, 64, 64}, input);
    measure("ChorusMachine", std::make_unique<ChorusMachine>(), {100, 200, 100, 150, 64, 150, 127, 200}, input);
    return 0;
}
