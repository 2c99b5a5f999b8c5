// trackplayer's comforts as processes: --loops, --seconds and --start against
// the full render and on the device, the pipe without a banner, --info, and
// the status line on a terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include "AudioCheck.h"
#include "ModuleWriter.h"
#include "Process.h"
#include "TerminalSession.h"

namespace {

// Two channels, speed 3, tempo 125 (882 frames a tick), patterns of 16 and 8
// rows in the order 0 1 0: a pass of 40 rows, 105840 frames (2.4 s).
constexpr long passFrames = 40 * 3 * 882;

std::string writeModule(const std::string& dir, const std::string& name) {
    ModuleWriter writer(2, 3, 125);
    const int first = writer.addPattern(16);
    const int second = writer.addPattern(8);
    InstrumentSpec tone;
    tone.samples = {loopedSine(800, 0.2, 9000)};
    writer.addInstrument(tone);
    InstrumentSpec pair;
    SampleSpec pingPong;
    pingPong.pcm.resize(1000);
    for (size_t i = 0; i < pingPong.pcm.size(); ++i) pingPong.pcm[i] = int16_t(int(i % 50) * 300 - 7500);
    pingPong.codec = CodecImaAdpcm;
    pingPong.type = 2;
    pingPong.loopStart = 200;
    pingPong.loopEnd = 1000;
    SampleSpec empty;
    empty.hasData = false;
    pair.samples = {pingPong, empty};
    writer.addInstrument(pair);
    writer.setCell(first, 0, 0, PatternCell{49, 1, 0, 0, 0});
    writer.setCell(first, 8, 1, PatternCell{61, 2, 0, 0, 0});
    writer.setCell(second, 0, 1, PatternCell{56, 1, 0, 0, 0});
    writer.setCell(second, 4, 0, PatternCell{97, 0, 0, 0, 0});
    writer.setOrder({uint8_t(first), uint8_t(second), uint8_t(first)}, 0);
    std::vector<uint8_t> image;
    writer.build(image);
    const std::string path = dir + "/" + name;
    writeFileBytes(path, std::string(image.begin(), image.end()));
    return path;
}

class TrackplayerOptions : public ::testing::Test {
protected:
    void SetUp() override {
        module = writeModule(temp.path, "test.module");
        // Three passes: the module loops back to its start in between.
        const ProcessResult result = runProcess(programPath("trackplayer"),
                                                {"--module", module, "--loops", "3", "--wav", temp.path + "/full.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        full = readWavSamples(temp.path + "/full.wav");
        ASSERT_EQ(long(full.size()), 2 * 3 * passFrames);
        ASSERT_FALSE(measureSamples(full).silent);
    }

    TempDir temp;
    std::string module;
    std::vector<int16_t> full;  // three passes
};

TEST_F(TrackplayerOptions, LoopsSecondsAndStartGiveTheMatchingStretchOfTheFullRender) {
    struct Case {
        std::vector<std::string> args;
        long first, count;  // frames of the full render
    };
    const Case cases[] = {
        {{}, 0, passFrames},
        {{"--loops", "2"}, 0, 2 * passFrames},
        {{"--seconds", "1.5"}, 0, 66150},
        {{"--seconds", "6"}, 0, 264600},  // --seconds alone goes on through the passes
        {{"--start", "1.2345"}, 54441, passFrames - 54441},
        {{"--start", "3", "--loops", "3"}, 132300, 3 * passFrames - 132300},
        {{"--start", "0.5", "--seconds", "1"}, 22050, 44100},
        {{"--start", "2", "--seconds", "100", "--loops", "1"}, 88200, passFrames - 88200},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--module", module, "--out", temp.path + "/part.flac"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args.empty() ? "one pass" : c.args[0] + " " + c.args[1]);
        const ProcessResult result = runProcess(programPath("trackplayer"), args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const DecodedSound part = readSoundFile(temp.path + "/part.flac");
        ASSERT_TRUE(part.ok);
        ASSERT_EQ(long(part.samples.size()), 2 * c.count);
        EXPECT_TRUE(std::equal(part.samples.begin(), part.samples.end(), full.begin() + 2 * c.first));
    }
}

// Standard output carries the audio alone: no banner.
TEST_F(TrackplayerOptions, PipesTheRenderWithoutTheBanner) {
    const ProcessResult result = runProcess(programPath("trackplayer"), {"--module", module, "--out", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ASSERT_EQ(result.out.size(), 44 + size_t(passFrames) * 4);
    EXPECT_EQ(result.out.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(std::memcmp(result.out.data() + 44, full.data(), size_t(passFrames) * 4), 0);
}

// Live, --loops 1 plays one pass through the device (SDL's disk driver
// writes what it plays to a file), then silence, and the program ends by
// itself.
TEST_F(TrackplayerOptions, LiveLoopsPlayThePassesAndEnd) {
    const std::string played = temp.path + "/played.raw";
    const ProcessResult result = runProcess(programPath("trackplayer"), {"--module", module, "--loops", "1"}, "", 60,
                                            {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", played}});
    if (result.err.find("no audio device found") != std::string::npos) GTEST_SKIP() << "no SDL disk audio device";
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const std::string raw = readFileBytes(played);
    std::vector<int16_t> device(raw.size() / 2);
    std::memcpy(device.data(), raw.data(), device.size() * 2);
    // The device may play silence before the ring starts: align the first sounds.
    auto firstSound = [](const std::vector<int16_t>& samples) {
        size_t i = 0;
        while (i < samples.size() && samples[i] == 0) ++i;
        return i & ~size_t(1);
    };
    const size_t deviceStart = firstSound(device), renderStart = firstSound(full);
    const size_t count = size_t(2 * passFrames) - renderStart;
    ASSERT_LE(deviceStart + count, device.size());
    EXPECT_TRUE(std::equal(full.begin() + long(renderStart), full.begin() + 2 * passFrames,
                           device.begin() + long(deviceStart)));
    EXPECT_TRUE(measureSamples({device.begin() + long(deviceStart + count), device.end()}).silent);

    const ProcessResult seconds =
        runProcess(programPath("trackplayer"), {"--module", module, "--start", "1", "--seconds", "0.3"}, "", 60,
                   {{"SDL_AUDIODRIVER", "dummy"}});
    EXPECT_EQ(seconds.exitCode, 0) << seconds.err;
    EXPECT_FALSE(seconds.timedOut);
}

TEST_F(TrackplayerOptions, InfoDescribesTheModuleWithoutPlayingIt) {
    const std::string size = std::to_string(readFileBytes(module).size());
    const ProcessResult result = runProcess(programPath("trackplayer"), {"--module", module, "--info"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, "module: " + module + ", " + size +
                              " bytes\n"
                              "channels: 2, speed 3, tempo 125, one pass 0:02.4\n"
                              "rules: module image, linear frequencies\n"
                              "orders: 3, restart at 0: 0 1 0\n"
                              "patterns: 2\n"
                              "  0: 16 rows\n"
                              "  1: 8 rows\n"
                              "instruments: 2\n"
                              "  1: 1 sample\n"
                              "    sample 0: 800 frames, loop 0 ... 800, A-law, 1600 bytes decoded\n"
                              "  2: 2 samples\n"
                              "    sample 0: 1000 frames, ping-pong loop 200 ... 1000, IMA ADPCM, 2000 bytes decoded\n"
                              "    sample 1: no data\n");

    const ProcessResult embedded = runProcess(programPath("trackplayer"), {"--info"});
    EXPECT_EQ(embedded.exitCode, 0);
    EXPECT_TRUE(std::regex_search(embedded.out, std::regex("^module: embedded module, [0-9]+ bytes\nchannels: ")))
        << embedded.out;

    // The same checks as for playing.
    const std::string image = readFileBytes(module);
    writeFileBytes(temp.path + "/cut.module", image.substr(0, 100));
    const ProcessResult refused =
        runProcess(programPath("trackplayer"), {"--module", temp.path + "/cut.module", "--info"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: " + temp.path + "/cut.module: file ends inside the header at byte 100\n");
}

// The status line under the banner shows the file, the playing position and
// a level per channel, updated in place; ESC stops and the terminal is as before.
TEST_F(TrackplayerOptions, StatusLineFollowsThePlayAndLeavesTheTerminalAsItWas) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    TerminalSession terminal(
        "cd '" + temp.path + "' && stty -a > before && LANG=C SDL_AUDIODRIVER=dummy '" + programPath("trackplayer") +
        "' --status --loops 0 --module test.module; stty -a > after; " + "echo finished; sleep 60");
    const std::regex status(
        R"(\ntest\.module  (\d+:\d\d\.\d)  order ([1-3])/3  pattern [01]  row +\d+  speed 3  tempo 125  \|([ .,:=+*#-]{2})\|\n)");
    std::smatch match;
    std::string screen;
    std::set<std::string> times;
    bool meterMoved = false;
    // Several distinct times on the one line, and some level shown.
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const std::string& s) {
            if (!std::regex_search(s, match, status)) return false;
            times.insert(match[1]);
            meterMoved = meterMoved || match[3] != "  ";
            return times.size() >= 3 && meterMoved;
        },
        30, screen))
        << screen;
    ASSERT_TRUE(terminal.typeAndWaitFor("Escape", "finished", screen)) << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(R"(tempo 125  \|.{2}\|\nfinished\n)"))) << screen;
    EXPECT_EQ(readFileBytes(temp.path + "/after"), readFileBytes(temp.path + "/before"));
}

// Left and Right move the module 5 s back and on, the status clock with them.
TEST_F(TrackplayerOptions, ArrowsSeekFiveSecondsEachWay) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    TerminalSession terminal("LANG=C SDL_AUDIODRIVER=dummy '" + programPath("trackplayer") +
                             "' --status; echo fin''ished; sleep 60");
    EXPECT_EQ(checkSeekKeys(terminal, std::regex(R"(\n(\d+:\d\d\.\d)  order )")), "");
}

}  // namespace
