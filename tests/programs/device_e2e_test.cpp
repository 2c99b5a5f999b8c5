// The real device path end to end, without a sound card: the programs play
// their songs and module through SDL into (a) SDL's disk driver, which writes
// every frame the device consumed to a file, and (b) a private PulseAudio
// server whose null sink is recorded in real time. Either way what was played
// must be the programs' own --wav render, sample for sample, without gaps.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "CraftedSongs.h"
#include "PlaybackCheck.h"
#include "Process.h"
#include "TestServices.h"

namespace {

// The larger of the programs' rings (the synthesizer's 512 chunks of 128
// frames; trackplayer's holds about 0.8 s).
constexpr int ringFrames = 512 * 128;
// Every test plays this much before it stops the program: more than the
// pre-rendered ring, so most of it was rendered by the feeder thread while
// the device played.
constexpr long long playFrames = 3 * 44100;
// More than a lap of the ring must have been played as rendered, so blocks
// the feeder rendered again in place of played ones were heard too.
constexpr size_t minimumMatchedFrames = ringFrames + 44100 / 4;

const std::string escape = "\x1b";

const std::vector<std::string> programs = {"synthplayer_one", "synthplayer_two", "trackplayer"};

// The song's first minute, rendered offline: more than any test lets the
// device play, and far quicker than the whole song under the sanitizers.
std::vector<uint32_t> renderWav(const std::string& program, const std::string& dir) {
    return renderedFrames(program, {"--seconds", "60"}, dir + "/" + program + ".wav");
}

// What a device played, against the render: silence, then the song from its
// first frame, in step for at least two laps of the ring, then silence again
// once the program has stopped the device.
bool playedAsRendered(const PlaybackCheck& check) {
    return check.aligned && check.faults.empty() && check.songFrames >= minimumMatchedFrames;
}

void expectPlayedAsRendered(const std::vector<uint32_t>& played, const std::vector<uint32_t>& rendered) {
    const PlaybackCheck check = checkPlayback(played, rendered);
    EXPECT_TRUE(check.aligned) << "sound before the song starts";
    EXPECT_TRUE(check.faults.empty()) << describeFaults(check.faults);
    EXPECT_GE(check.songFrames, minimumMatchedFrames)
        << "played " << played.size() << " frames, song from frame " << check.offset;
}

TEST(DeviceEndToEnd, DiskDriverWritesExactlyTheRenderedSong) {
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::vector<uint32_t> rendered = renderWav(program, dir);
        ASSERT_GE(rendered.size(), size_t(playFrames));
        const std::string played = dir + "/" + program + ".raw";
        ChildProcess child(programPath(program), {}, {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played}});
        ASSERT_TRUE(child.started());
        waitForFile(child, played, playFrames * 4);
        child.write(escape);
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        expectPlayedAsRendered(framesOf(readFileBytes(played)), rendered);
    }
}

// Live playback ends where it should to the frame, then the device plays
// silence and the program ends by itself: at the end of --seconds, and 254
// chunks (0.74 s) before the song's end, where the synthesizer programs have
// always stopped. trackplayer's start is a 20 ms block of its own, so a render
// from there holds what is played.
TEST(DeviceEndToEnd, DiskDriverPlaysToTheExactEnd) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::vector<uint8_t> blob = smallSong();  // 1.73 s
    const std::string song = dir + "/small.song";
    writeFileBytes(song, std::string(blob.begin(), blob.end()));
    const std::string blockStart = "1.0022675737";  // 50 blocks of 884 frames
    constexpr size_t unheardSongEnd = 254 * 128;
    const struct {
        std::string program;
        std::vector<std::string> args;
        bool songEnds;  // the song's end comes before --seconds
    } cases[] = {
        {"synthplayer_one", {"--song", song}, true},
        {"synthplayer_one", {"--song", song, "--seconds", "0.5"}, false},
        {"trackplayer", {"--start", blockStart, "--seconds", "1.5"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program + " " + c.args.back());
        const std::vector<uint32_t> rendered = renderedFrames(c.program, c.args, dir + "/" + c.program + ".wav");
        ASSERT_GT(rendered.size(), c.songEnds ? unheardSongEnd : 0);
        const size_t expected = c.songEnds ? rendered.size() - unheardSongEnd : rendered.size();
        const std::string played = dir + "/" + c.program + ".raw";
        const ProcessResult result = runProcess(programPath(c.program), c.args, "", 60,
                                                {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played}});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_FALSE(result.timedOut);
        const std::vector<uint32_t> frames = framesOf(readFileBytes(played));
        const PlaybackCheck check = checkPlayback(frames, rendered);
        ASSERT_TRUE(check.aligned);
        EXPECT_TRUE(check.faults.empty()) << describeFaults(check.faults);
        ASSERT_GE(frames.size(), check.offset + expected);
        EXPECT_TRUE(
            std::equal(rendered.begin(), rendered.begin() + long(expected), frames.begin() + long(check.offset)));
        EXPECT_EQ(std::count(frames.begin() + long(check.offset + expected), frames.end(), 0u),
                  long(frames.size() - check.offset - expected));
    }
}

TEST(DeviceEndToEnd, SoundServerRecordsTheRenderedSongWithoutGaps) {
    const TempDir temp;
    const std::string& dir = temp.path;
    PulseServer server(dir);
    if (const std::string problem = serverPlayProblem(server); !problem.empty()) GTEST_SKIP() << problem;

    // Plays the program on the server in real time and returns the recording of
    // the sink; empty when something outside the comparison went wrong.
    auto playAndRecord = [&](const std::string& program, int attempt) {
        const std::string recording = dir + "/" + program + "." + std::to_string(attempt) + ".raw";
        return recordServerPlay(server, program, recording, [&](ChildProcess& player) {
            waitForFile(player, recording, fileSize(recording) + playFrames * 4);
        });
    };

    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::vector<uint32_t> rendered = renderWav(program, dir);
        ASSERT_GE(rendered.size(), size_t(playFrames));
        // The server runs without real-time priority; on a heavily loaded machine it
        // can drop a stretch of what it was sent, so a second attempt is allowed.
        std::vector<uint32_t> played = playAndRecord(program, 1);
        const PlaybackCheck first = checkPlayback(played, rendered);
        if (!playedAsRendered(first)) {
            std::printf("first attempt differed at song frame %zu; playing %s again\n", first.songFrames,
                        program.c_str());
            played = playAndRecord(program, 2);
        }
        expectPlayedAsRendered(played, rendered);
    }
}

}  // namespace
