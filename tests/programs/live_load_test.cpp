// Live playback on a busy machine: each program plays while the test keeps
// every processor busy three times over, (a) into a private PulseAudio server
// whose null sink is recorded in real time, and (b) into SDL's disk driver,
// for machines without a sound server. What was played must be the program's
// offline render from its first frame on, with no gap and no frame lost, put
// in or replaced. A player needs a few percent of one processor; what this
// checks is that it has slack enough to ride out late scheduling.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "PlaybackCheck.h"
#include "Process.h"
#include "TestServices.h"

namespace {

constexpr int loadPerCore = 3;
// Seconds of music each program plays into the server, and into the disk driver.
constexpr int serverSeconds = 20;
constexpr int diskSeconds = 10;
// Played beyond that: the silence before the song starts and what the device
// still holds when the program stops, which is never heard.
constexpr int marginSeconds = 3;
// The busy loops end by themselves after this long, whatever happens to the test.
constexpr int loadLimitSeconds = 120;
constexpr long long framesPerSecond = 44100;
// The render to compare with: longer than any play, pre-roll included.
const std::vector<std::string> renderLength = {"--seconds", "30"};

const std::vector<std::string> programs = {"synthplayer_one", "synthplayer_two", "trackplayer"};

void expectEveryFrameInStep(const std::string& program, const char* device, const std::vector<uint32_t>& played,
                            const std::vector<uint32_t>& rendered, int seconds, int loadThreads) {
    const PlaybackCheck check = checkPlayback(played, rendered);
    std::printf("%s on %s with %d busy threads: %.2f s of the song in step; faults: %s\n", program.c_str(), device,
                loadThreads, double(check.songFrames) / framesPerSecond, describeFaults(check.faults).c_str());
    EXPECT_TRUE(check.aligned) << "sound before the song starts";
    EXPECT_TRUE(check.faults.empty()) << describeFaults(check.faults);
    EXPECT_GE(check.songFrames, size_t(seconds * framesPerSecond));
}

// The check itself, on a made-up song: every kind of fault is found, where it
// happened and how long it is.
TEST(LiveUnderLoad, CheckFindsEveryKindOfFault) {
    std::vector<uint32_t> song(20000);
    for (size_t i = 0; i < song.size(); ++i) song[i] = uint32_t(i * 2654435761u) | 1;
    std::fill(song.begin(), song.begin() + 100, 0);  // the song starts quietly
    auto played = [&](auto change) {
        std::vector<uint32_t> frames(300, 0);
        frames.insert(frames.end(), song.begin(), song.begin() + 15000);
        change(frames);
        frames.resize(frames.size() + 500, 0);  // stopped
        return frames;
    };
    const struct {
        const char* name;
        std::vector<uint32_t> played;
        std::vector<PlaybackFault> faults;
        size_t songFrames;
    } cases[] = {
        {"in step", played([](auto&) {}), {}, 15000},
        {"gap",
         played([](auto& f) { f.insert(f.begin() + 300 + 5000, 700, 0); }),
         {{PlaybackFault::Gap, 5000, 700}},
         15000},
        {"inserted",
         played([&](auto& f) { f.insert(f.begin() + 300 + 5000, song.begin() + 900, song.begin() + 1200); }),
         {{PlaybackFault::Inserted, 5000, 300}},
         15000},
        {"lost",
         played([](auto& f) { f.erase(f.begin() + 300 + 8000, f.begin() + 300 + 8884); }),
         {{PlaybackFault::Lost, 8000, 884}},
         15000},
        {"replaced",
         played([&](auto& f) { std::copy(song.begin() + 2000, song.begin() + 2884, f.begin() + 300 + 9000); }),
         {{PlaybackFault::Replaced, 9000, 884}},
         15000},
        {"stopped early", played([](auto& f) { f.resize(300 + 7000); }), {}, 7000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const PlaybackCheck check = checkPlayback(c.played, song);
        EXPECT_TRUE(check.aligned);
        EXPECT_EQ(check.offset, 300u);
        EXPECT_EQ(check.songFrames, c.songFrames);
        ASSERT_EQ(check.faults.size(), c.faults.size()) << describeFaults(check.faults);
        for (size_t i = 0; i < c.faults.size(); ++i) {
            EXPECT_EQ(check.faults[i].kind, c.faults[i].kind);
            EXPECT_EQ(check.faults[i].songFrame, c.faults[i].songFrame);
            EXPECT_EQ(check.faults[i].frames, c.faults[i].frames);
        }
    }
}

// Until `recording` has grown by `seconds` of frames (or the player ended).
void playFor(ChildProcess& player, const std::string& recording, int seconds) {
    waitForFile(player, recording, fileSize(recording) + seconds * framesPerSecond * 4, 90);
}

TEST(LiveUnderLoad, SoundServerRecordsEveryFrameInStep) {
    const TempDir temp;
    const std::string& dir = temp.path;
    PulseServer server(dir);
    if (const std::string problem = serverPlayProblem(server); !problem.empty()) GTEST_SKIP() << problem;

    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::vector<uint32_t> rendered = renderedFrames(program, renderLength, dir + "/" + program + ".wav");
        ASSERT_GE(rendered.size(), size_t(serverSeconds * framesPerSecond));
        const std::string recording = dir + "/" + program + ".raw";
        std::vector<uint32_t> played;
        int loadThreads = 0;
        {
            const CpuLoad load(loadPerCore, loadLimitSeconds);
            loadThreads = load.threads();
            played = recordServerPlay(server, program, recording, [&](ChildProcess& player) {
                playFor(player, recording, serverSeconds + marginSeconds);
            });
        }
        expectEveryFrameInStep(program, "a sound server", played, rendered, serverSeconds, loadThreads);
    }
}

// Not run with the suite (--gtest_also_run_disabled_tests runs it): how long
// a stop of the whole player process, or of the sound server, each program
// rides out. Each stall is made three times, a second apart (SIGSTOP, then
// SIGCONT); the figures are the faults each length caused.
TEST(LiveUnderLoad, DISABLED_StallsRiddenOut) {
    const TempDir temp;
    const std::string& dir = temp.path;
    PulseServer server(dir);
    if (const std::string problem = serverPlayProblem(server); !problem.empty()) GTEST_SKIP() << problem;
    const int stallsMs[] = {25, 50, 100, 150, 200, 300, 400, 600};
    for (const std::string& program : programs) {
        const std::vector<uint32_t> rendered = renderedFrames(program, renderLength, dir + "/" + program + ".wav");
        for (const bool stopServer : {false, true}) {
            for (const int stallMs : stallsMs) {
                const std::string recording =
                    dir + "/" + program + (stopServer ? ".server." : ".player.") + std::to_string(stallMs) + ".raw";
                const std::vector<uint32_t> played =
                    recordServerPlay(server, program, recording, [&](ChildProcess& player) {
                        playFor(player, recording, 2);
                        const pid_t target = stopServer ? server.pid() : player.pid();
                        for (int i = 0; i < 3; ++i) {
                            kill(target, SIGSTOP);
                            usleep(useconds_t(stallMs) * 1000);
                            kill(target, SIGCONT);
                            playFor(player, recording, 1);
                        }
                    });
                const PlaybackCheck check = checkPlayback(played, rendered);
                std::printf("%s, %s stopped 3 x %d ms: %zu faults: %s\n", program.c_str(),
                            stopServer ? "server" : "player", stallMs, check.faults.size(),
                            describeFaults(check.faults).c_str());
                std::fflush(stdout);
            }
        }
    }
}

// Where the played stream, from frame `from` on, first holds a stretch of the
// render again after leaving it: the first sound after `from` found in the
// render. played.size() when none is found.
size_t renderHeardAgain(const std::vector<uint32_t>& played, const std::vector<uint32_t>& rendered, size_t from) {
    constexpr size_t stretch = 64;
    for (size_t p = from; p + stretch <= played.size(); ++p) {
        if (played[p] == 0) continue;
        for (size_t r = 0; r + stretch <= rendered.size(); ++r)
            if (std::equal(played.begin() + long(p), played.begin() + long(p + stretch), rendered.begin() + long(r)))
                return p;
        return played.size();
    }
    return played.size();
}

// Not run with the suite: how long after a key its effect is heard. Each
// program plays into the server; after 3 s a key is typed (Space pauses, -
// lowers the volume, Right seeks, ESC stops) and the recording shows where the
// sound first leaves the render, and for a seek where the new place is heard.
// The recording's length when the key was typed lags the sound by parec's own
// latency (20 ms asked), so the figures are upper bounds.
TEST(LiveUnderLoad, DISABLED_KeysHeardAfter) {
    const TempDir temp;
    const std::string& dir = temp.path;
    PulseServer server(dir);
    if (const std::string problem = serverPlayProblem(server); !problem.empty()) GTEST_SKIP() << problem;
    const struct {
        const char* name;
        const char* bytes;  // typed before the ESC that ends every play
    } keys[] = {{"Space", " "}, {"-", "-"}, {"Right", "\x1b[C"}, {"ESC", ""}};
    for (const std::string& program : programs) {
        const std::vector<uint32_t> rendered = renderedFrames(program, renderLength, dir + "/" + program + ".wav");
        for (const auto& key : keys) {
            const std::string recording = dir + "/" + program + ".key.raw";
            std::remove(recording.c_str());
            size_t typedAt = 0;
            const std::vector<uint32_t> played =
                recordServerPlay(server, program, recording, [&](ChildProcess& player) {
                    playFor(player, recording, 3);
                    typedAt = size_t(fileSize(recording) / 4);
                    if (*key.bytes == 0) return;  // ESC: typed as the play ends
                    player.write(key.bytes);
                    playFor(player, recording, 2);
                });
            const PlaybackCheck check = checkPlayback(played, rendered);
            const size_t left = check.offset + (check.faults.empty() ? check.songFrames : check.faults[0].songFrame);
            auto ms = [&](size_t frame) { return (double(frame) - double(typedAt)) * 1000.0 / framesPerSecond; };
            std::printf("%s, %s: heard after %.0f ms", program.c_str(), key.name, ms(left));
            if (std::string(key.name) == "Right") {
                const size_t again = renderHeardAgain(played, rendered, left);
                if (again < played.size()) std::printf(", the new place after %.0f ms", ms(again));
            }
            std::printf("%s\n", left < typedAt ? " (the sound left the render before the key: a fault)" : "");
            std::fflush(stdout);
        }
    }
}

TEST(LiveUnderLoad, DiskDriverWritesEveryFrameInStep) {
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::vector<uint32_t> rendered = renderedFrames(program, renderLength, dir + "/" + program + ".wav");
        ASSERT_GE(rendered.size(), size_t(diskSeconds * framesPerSecond));

        const std::string played = dir + "/" + program + ".raw";
        int loadThreads = 0;
        {
            const CpuLoad load(loadPerCore, loadLimitSeconds);
            loadThreads = load.threads();
            ChildProcess player(programPath(program), {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played}});
            ASSERT_TRUE(player.started());
            waitForFile(player, played, (diskSeconds + marginSeconds) * framesPerSecond * 4, 90);
            player.write("\x1b");
            const ProcessResult result = player.wait(30);
            EXPECT_EQ(result.exitCode, 0) << result.err;
        }
        expectEveryFrameInStep(program, "the disk driver", framesOf(readFileBytes(played)), rendered, diskSeconds,
                               loadThreads);
    }
}

}  // namespace
