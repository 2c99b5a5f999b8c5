// Speed of trackplayer on a real XM module: one pass of
// drozerix_dream_candy.xm (24 channels, about 232 s) rendered as --wav renders
// it (blocks of 884 frames, each converted to 16-bit), from a fresh load each
// pass. Prints the speed as a multiple of real time, measured in the thread's
// CPU time, the best of several passes so that other work on a shared machine
// disturbs it little. Another XM file (or `embedded`, trackplayer's own
// module) may be given as the argument. --quick renders the first 10 s of it
// once (of the embedded module when the XM test modules are missing), so that
// the test suite can run the benchmark.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "FileBytes.h"
#include "TrackerEngine.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

constexpr int Rate = 44100;
constexpr int Passes = 3;
constexpr uint64_t QuickFrames = uint64_t(10) * Rate;

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

struct Pass {
    double seconds;  // CPU time of the render
    uint64_t frames;
};

// Renders one pass through the order list, at most `limit` frames of it.
Pass render_pass(const std::vector<uint8_t>& file, uint64_t limit) {
    ModuleError error;
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(file.data(), file.size(), &error, nullptr, Rate);
    if (!engine) {
        std::fprintf(stderr, "error: %s at byte %zu\n", error.what.c_str(), error.offset);
        return {0, 0};
    }
    engine->set_passes(1);
    const int blockFrames = engine->block_frames();
    std::vector<int16_t> pcm(size_t(blockFrames) * 2);
    uint64_t frames = 0;
    const double start = cpu_seconds();
    for (;;) {
        const int got = engine->render(pcm.data(), blockFrames);
        frames += uint64_t(got);
        if (got < blockFrames || frames >= limit) break;
    }
    return {cpu_seconds() - start, frames};
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (quick) {
        --argc;
        ++argv;
    }
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        std::fprintf(stderr, "usage: tracker_xm_render [--quick] [FILE.xm | embedded]\n");
        return 2;
    }
    std::string path = argc > 1 ? argv[1] : std::string(XM_TESTDATA_DIR) + "/drozerix_dream_candy.xm";
    std::vector<uint8_t> file;
    if (quick && argc == 1 && !platform::readFileBytes(path.c_str(), file)) path = "embedded";
    if (path == "embedded") file.assign(trackplayer_module, trackplayer_module + trackplayer_module_size);
    else if (file.empty() && !platform::readFileBytes(path.c_str(), file)) {
        std::fprintf(stderr, "error: %s: cannot read\n", path.c_str());
        return 2;
    }
    const uint64_t limit = quick ? QuickFrames : UINT64_MAX;
    const int passes = quick ? 1 : Passes;
    Pass best = render_pass(file, limit);
    if (best.frames == 0) return 2;
    for (int pass = 1; pass < passes; ++pass) {
        const Pass next = render_pass(file, limit);
        if (next.seconds < best.seconds) best = next;
    }
    const double audio = double(best.frames) / Rate;
    std::printf("tracker XM render: %s, %.1f s of audio in %.3f s CPU: %.0fx real time (best of %d passes)\n",
                path.substr(path.rfind('/') + 1).c_str(), audio, best.seconds, audio / best.seconds, passes);
    return 0;
}
