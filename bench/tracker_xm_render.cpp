// Speed of trackplayer on a real XM module: one pass of
// drozerix_dream_candy.xm (24 channels, about 232 s) rendered as --wav renders
// it (blocks of 884 frames, each converted to 16-bit), from a fresh load each
// pass. Prints the speed as a multiple of real time, measured in the thread's
// CPU time, the best of several passes so that other work on a shared machine
// disturbs it little. Another XM file may be given as the argument. --quick:
// one pass.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "Mixer.h"
#include "ModuleLoader.h"
#include "Output.h"
#include "Playback.h"
#include "QuickMode.h"
#include "Sequencer.h"
#include "XmReader.h"

namespace {

constexpr int Rate = 44100;
int Passes = 3;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

struct Pass {
    double seconds;  // CPU time of the render
    uint64_t frames;
};

Pass render_pass(const std::vector<uint8_t>& file) {
    ModuleError error;
    TrackerModule* module = load_xm_module(file.data(), file.size(), &error);
    if (!module) {
        std::fprintf(stderr, "error: %s at byte %zu\n", error.what.c_str(), error.offset);
        return {0, 0};
    }
    configure_output(Rate);
    start_sequencer(module, XmStartingGlobalVolume);
    const int blockFrames = output_state.framesPerBlock;
    std::vector<float> mix(size_t(blockFrames) * 2);
    std::vector<int16_t> pcm(size_t(blockFrames) * 2);
    PassCounter passes{1};
    uint64_t frames = 0;
    const double start = cpu_seconds();
    for (;;) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        const int got = mix_frames(module, mix.data(), blockFrames, &passes);
        convert_to_pcm16(pcm.data(), mix.data(), got);
        frames += uint64_t(got);
        if (got < blockFrames) break;
    }
    const double seconds = cpu_seconds() - start;
    free_module(module);
    return {seconds, frames};
}

}  // namespace

int main(int argc, char** argv) {
    if (takeQuickOption(argc, argv)) Passes = 1;
    const std::string path = argc > 1 ? argv[1] : std::string(XM_TESTDATA_DIR) + "/drozerix_dream_candy.xm";
    std::vector<uint8_t> file;
    if (!platform::readFileBytes(path.c_str(), file)) {
        std::fprintf(stderr, "error: %s: cannot read\n", path.c_str());
        return 2;
    }
    Pass best = render_pass(file);
    if (best.frames == 0) return 2;
    for (int pass = 1; pass < Passes; ++pass) {
        const Pass next = render_pass(file);
        if (next.seconds < best.seconds) best = next;
    }
    const double audio = double(best.frames) / Rate;
    std::printf("tracker XM render: %s, %.1f s of audio in %.3f s CPU: %.0fx real time (best of %d passes)\n",
                path.substr(path.rfind('/') + 1).c_str(), audio, best.seconds, audio / best.seconds, Passes);
    return 0;
}
