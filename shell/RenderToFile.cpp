#include "RenderToFile.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "EscapeKey.h"
#include "StatusLine.h"

namespace {

constexpr auto ProgressInterval = std::chrono::milliseconds(100);
// The programs whose renders may be replaced without --force: their name is
// in the encoder tag.
const std::vector<std::string> Renderers = {"synthplayer_one", "synthplayer_two", "trackplayer"};

// "  42%  1:02.3 / 2:30.0  57.3x real time" on standard error, rewritten in
// place, when standard error is a terminal; nothing otherwise.
class Progress {
public:
    Progress(uint64_t expectedFrames, int rate)
        : shown_(isatty(STDERR_FILENO) == 1), expected_(expectedFrames), rate_(rate) {}

    void update(uint64_t frames, bool final) {
        if (!shown_) return;
        const auto now = std::chrono::steady_clock::now();
        if (!final && now - last_ < ProgressInterval) return;
        last_ = now;
        std::string line = "\r";
        char text[64];
        if (expected_ > 0) {
            std::snprintf(text, sizeof text, "%3d%%  ", int(std::min<uint64_t>(frames * 100 / expected_, 100)));
            line += text;
        }
        line += formatTime(double(frames) / rate_);
        if (expected_ > 0) line += " / " + formatTime(double(expected_) / rate_);
        const double elapsed = std::chrono::duration<double>(now - started_).count();
        if (elapsed > 0) {
            std::snprintf(text, sizeof text, "  %.1fx real time", double(frames) / rate_ / elapsed);
            line += text;
        }
        line += "\x1b[K";
        if (final) line += "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }

    // Ends the progress line before a message, when one is shown.
    const char* lineBreak() const { return shown_ ? "\n" : ""; }

private:
    bool shown_;
    uint64_t expected_;
    int rate_;
    std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

bool skipUnits(const RenderSource& source, uint64_t units) {
    std::vector<int16_t> scratch(size_t(2) * size_t(source.unitFrames));
    for (uint64_t k = 0; k < units; ++k)
        if (source.renderUnit(scratch.data()) < source.unitFrames) return false;
    return true;
}

int renderToFile(const RenderJob& job, const RenderSource& source) {
    const std::string name = job.path == platform::StandardOutputPath ? "standard output" : job.path;
    platform::SoundFileWriter writer;
    if (!writer.create(job.path, job.format, job.rate, {job.tags, job.force, Renderers})) {
        std::fprintf(stderr, "error: %s: %s\n", name.c_str(), writer.error().c_str());
        return 1;
    }
    platform::watchTerminationSignals();
    Progress progress(job.expectedFrames, job.rate);

    const uint64_t unit = uint64_t(source.unitFrames);
    std::vector<int16_t> frames(size_t(2) * unit);
    const uint64_t unitsBeforeStart = job.startFrame / unit;
    uint64_t drop = job.startFrame % unit;  // frames of the first written unit before the start
    bool ended = false;
    for (uint64_t k = 0; k < unitsBeforeStart && !ended; ++k) {
        if (platform::terminationRequested()) break;
        ended = uint64_t(source.renderUnit(frames.data())) < unit;
    }
    uint64_t written = 0;
    while (!ended && written < job.frameLimit && !platform::terminationRequested()) {
        const uint64_t got = uint64_t(source.renderUnit(frames.data()));
        ended = got < unit;
        const uint64_t from = std::min(drop, got);
        drop = 0;
        const uint64_t count = std::min(got - from, job.frameLimit - written);
        if (count > 0 && !writer.write(frames.data() + 2 * from, int(count))) {
            std::fprintf(stderr, "%serror: %s: %s\n", progress.lineBreak(), name.c_str(), writer.error().c_str());
            writer.abandon();
            return 1;
        }
        written += count;
        progress.update(written, false);
    }
    if (platform::terminationRequested()) {
        writer.abandon();
        std::fprintf(stderr, "%sstopped: %s not written\n", progress.lineBreak(), name.c_str());
        return 1;
    }
    progress.update(written, true);
    if (written == 0 && job.startFrame > 0) {
        writer.abandon();
        std::fprintf(stderr, "error: %s: nothing to write: the %s ends before the start\n", name.c_str(), job.music);
        return 1;
    }
    if (!writer.finish()) {
        std::fprintf(stderr, "error: %s: %s\n", name.c_str(), writer.error().c_str());
        return 1;
    }
    return 0;
}
