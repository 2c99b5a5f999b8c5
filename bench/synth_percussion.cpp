// Speed of the percussion machines: how long a drum sampler rebuild takes in
// each mode (it runs inside tick on the audio thread, where one 128-frame chunk
// lasts 2.9 ms), and how fast each machine renders, in x real time. --quick:
// 10 rebuilds and 2 s of audio each.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "DrumSamplerMachine.h"
#include "NoiseBurstMachine.h"
#include "QuickMode.h"
#include "SweepDrumMachine.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int chunkFrames = 128;
constexpr double chunkMilliseconds = 1000.0 * chunkFrames / 44100.0;
int rebuildRounds = 200;
int renderSeconds = 60;
constexpr int retriggerFrames = 8820;  // a new note every 0.2 s

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times `rounds` rebuilds, alternating one global byte between two values so
// every tick stores a byte. `globals` is the machine's full global block.
void benchRebuild(const char* name, uint8_t mode, std::vector<uint8_t> globals, int byte, uint8_t a, uint8_t b) {
    const auto drum = std::make_unique<DrumSamplerMachine>(mode);
    SongClock clock;
    drum->init(nullptr, clock);
    drum->globalParams = globals.data();
    drum->tick();
    std::vector<double> times;
    for (int round = 0; round < rebuildRounds; ++round) {
        globals[size_t(byte)] = (round & 1) ? a : b;
        const Clock::time_point start = Clock::now();
        drum->tick();
        times.push_back(millisecondsSince(start));
    }
    std::sort(times.begin(), times.end());
    std::printf("%-28s rebuild: median %.3f ms, min %.3f ms, max %.3f ms (%.0f%% of a %.2f ms chunk)\n", name,
                times[times.size() / 2], times.front(), times.back(),
                100.0 * times[times.size() / 2] / chunkMilliseconds, chunkMilliseconds);
}

// Renders `renderSeconds` of audio in chunks, applying `triggerTracks` every
// 0.2 s and `quietTracks` (no new notes) at the other ticks.
void benchRender(const char* name, std::unique_ptr<Machine> machine, const std::vector<uint8_t>& globals,
                 std::vector<uint8_t> triggerTracks, std::vector<uint8_t> quietTracks, int tracks) {
    std::vector<uint8_t> noGlobals(globals.size(), 255);
    SongClock clock;
    machine->init(nullptr, clock);
    machine->trackCount = tracks;
    machine->globalParams = globals.data();
    machine->trackParams = quietTracks.data();
    machine->tick();
    machine->globalParams = noGlobals.data();
    std::vector<float> buffer(2 * chunkFrames);
    const long totalFrames = long(renderSeconds) * 44100;
    const Clock::time_point start = Clock::now();
    for (long frame = 0; frame < totalFrames; frame += chunkFrames) {
        if (frame % retriggerFrames < chunkFrames) {
            machine->trackParams = triggerTracks.data();
            machine->tick();
            machine->trackParams = quietTracks.data();
        }
        machine->work(buffer.data(), chunkFrames, false);
    }
    const double seconds = millisecondsSince(start) / 1000.0;
    std::printf("%-28s render: %.0fx real time (%d track%s)\n", name, renderSeconds / seconds, tracks,
                tracks == 1 ? "" : "s");
}

}  // namespace

int main(int argc, char** argv) {
    if (takeQuickOption(argc, argv)) {
        rebuildRounds = 10;
        renderSeconds = 2;
    }
    benchRebuild("square bank (type 4)", DrumSamplerMachine::squareBankMode, {7, 120, 60, 40, 200, 200}, 1, 120, 121);
    benchRebuild("sine drop (type 5)", DrumSamplerMachine::sineDropMode, {60, 80, 200, 180, 100, 120, 200, 40, 200}, 0,
                 60, 61);
    benchRebuild("sine drop, no clipping", DrumSamplerMachine::sineDropMode, {60, 80, 200, 180, 100, 120, 200, 0, 200},
                 0, 60, 61);
    benchRebuild("sine drop, runaway rotators", DrumSamplerMachine::sineDropMode,
                 {254, 254, 254, 254, 254, 254, 254, 254, 254}, 0, 253, 254);

    benchRender("drum sampler (type 4)", std::make_unique<DrumSamplerMachine>(DrumSamplerMachine::squareBankMode),
                {7, 120, 60, 40, 200, 200}, {69, 200, 57, 200, 81, 200, 64, 200}, {0, 255, 0, 255, 0, 255, 0, 255}, 4);
    benchRender("pitch-sweep drum (type 6)", std::make_unique<SweepDrumMachine>(),
                {120, 30, 60, 254, 0, 200, 220, 1, 1, 0, 10, 40, 30, 130, 20, 100},
                {48, 0, 50, 0, 55, 0, 60, 0, 36, 0, 43, 0, 52, 0, 57, 0}, std::vector<uint8_t>(16, 0), 8);
    benchRender("noise burst (type 7)", std::make_unique<NoiseBurstMachine>(), {40, 20}, {200}, {255}, 1);
    return 0;
}
