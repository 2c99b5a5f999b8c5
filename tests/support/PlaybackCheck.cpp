#include "PlaybackCheck.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Process.h"
#include "TestServices.h"

namespace {

// Frames that must agree before the two streams count as in step again.
constexpr size_t resyncWindow = 256;
// The largest step looked for when they fall out of step.
constexpr size_t maxStep = 2 * 44100;

size_t firstSound(const std::vector<uint32_t>& frames, size_t from) {
    while (from < frames.size() && frames[from] == 0) ++from;
    return from;
}

bool agree(const std::vector<uint32_t>& a, size_t atA, const std::vector<uint32_t>& b, size_t atB, size_t count) {
    if (atA + count > a.size() || atB + count > b.size()) return false;
    return std::memcmp(a.data() + atA, b.data() + atB, count * sizeof(uint32_t)) == 0;
}

bool silent(const std::vector<uint32_t>& frames, size_t from, size_t count) {
    return std::all_of(frames.begin() + long(from), frames.begin() + long(from + count),
                       [](uint32_t frame) { return frame == 0; });
}

const char* kindName(PlaybackFault::Kind kind) {
    switch (kind) {
    case PlaybackFault::Gap: return "gap";
    case PlaybackFault::Inserted: return "inserted";
    case PlaybackFault::Lost: return "lost";
    case PlaybackFault::Replaced: return "replaced";
    case PlaybackFault::Unmatched: return "out of step for good";
    }
    return "?";
}

}  // namespace

std::vector<uint32_t> renderedFrames(const std::string& program, const std::vector<std::string>& args,
                                     const std::string& wav) {
    std::vector<std::string> all = {"--wav", wav};
    all.insert(all.end(), args.begin(), args.end());
    const ProcessResult result = runProcess(programPath(program), all, "", 120);
    EXPECT_EQ(result.exitCode, 0) << program << ": " << result.err;
    return framesOf(readFileBytes(wav), 44);
}

std::vector<uint32_t> framesOf(const std::string& bytes, size_t skip) {
    std::vector<uint32_t> frames(bytes.size() > skip ? (bytes.size() - skip) / 4 : 0);
    if (!frames.empty()) std::memcpy(frames.data(), bytes.data() + skip, frames.size() * 4);
    return frames;
}

PlaybackCheck checkPlayback(const std::vector<uint32_t>& played, const std::vector<uint32_t>& rendered) {
    PlaybackCheck check;
    const size_t playedSound = firstSound(played, 0);
    const size_t renderedSound = firstSound(rendered, 0);
    if (playedSound == played.size()) {
        // Nothing audible played: in step up to the render's first sound at most.
        check.aligned = true;
        check.songFrames = std::min(played.size(), renderedSound);
        return check;
    }
    if (renderedSound > playedSound) return check;
    check.aligned = true;
    check.offset = playedSound - renderedSound;
    // The played stream's last sound: after it the program had stopped.
    size_t end = played.size();
    while (end > check.offset && played[end - 1] == 0) --end;

    size_t p = check.offset, s = 0;
    while (p < end && s < rendered.size()) {
        if (played[p] == rendered[s]) {
            ++p;
            ++s;
            continue;
        }
        const size_t window = std::min({resyncWindow, end - p, rendered.size() - s});
        bool found = false;
        for (size_t step = 1; step <= maxStep && !found; ++step) {
            if (agree(played, p + step, rendered, s, window)) {
                const bool gap = silent(played, p, step);
                check.faults.push_back({gap ? PlaybackFault::Gap : PlaybackFault::Inserted, s, step});
                p += step;
                found = true;
            } else if (agree(played, p, rendered, s + step, window)) {
                check.faults.push_back({PlaybackFault::Lost, s, step});
                s += step;
                found = true;
            } else if (agree(played, p + step, rendered, s + step, window)) {
                check.faults.push_back({PlaybackFault::Replaced, s, step});
                p += step;
                s += step;
                found = true;
            }
        }
        if (!found) {
            check.faults.push_back({PlaybackFault::Unmatched, s, 0});
            break;
        }
    }
    check.songFrames = s;
    return check;
}

std::string describeFaults(const std::vector<PlaybackFault>& faults) {
    if (faults.empty()) return "none";
    constexpr size_t listed = 8;
    std::string text;
    for (size_t i = 0; i < faults.size() && i < listed; ++i) {
        const PlaybackFault& fault = faults[i];
        char line[96];
        std::snprintf(line, sizeof line, "%s%s of %zu frames at %.2f s", text.empty() ? "" : ", ", kindName(fault.kind),
                      fault.frames, double(fault.songFrame) / 44100.0);
        text += line;
    }
    if (faults.size() > listed) text += " and " + std::to_string(faults.size() - listed) + " more";
    return text;
}

std::string serverPlayProblem(const PulseServer& server) {
    if (!server.problem().empty()) return server.problem();
    if (searchPath("parec").empty()) return "parec is not installed";
    return "";
}

std::vector<uint32_t> recordServerPlay(const PulseServer& server, const std::string& program,
                                       const std::string& recording,
                                       const std::function<void(ChildProcess& player)>& whilePlaying) {
    const std::string log = recording + ".log";
    ChildProcess record(searchPath("parec"),
                        {"-d", "capture.monitor", "--raw", "--format=s16le", "--rate=44100", "--channels=2",
                         "--latency-msec=20", recording},
                        server.clientEnvironment(), ChildProcess::Input::Pipe, log);
    // The null sink's silence flows as soon as the recording runs.
    waitForFile(record, recording, 1, 30);
    EXPECT_GT(fileSize(recording), 0) << readFileBytes(log);
    if (fileSize(recording) <= 0) return {};

    std::map<std::string, std::string> env = server.clientEnvironment();
    env["SDL_AUDIODRIVER"] = "pulseaudio";
    ChildProcess player(programPath(program), {}, env);
    EXPECT_TRUE(player.started());
    whilePlaying(player);
    player.write("\x1b");
    const ProcessResult result = player.wait(30);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    // A little of the silence after the stop, then end the recording.
    waitForFile(record, recording, fileSize(recording) + 4410 * 4, 10);
    record.signal(SIGINT);
    record.wait(10);
    return framesOf(readFileBytes(recording));
}
