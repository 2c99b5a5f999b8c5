// The synthesizer programs' comforts as processes: rendering to every file
// format and to a pipe, failed writes, --seconds and --start against the full
// render, --info, the output devices, and the status line on a terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <regex>

#include "AudioCheck.h"
#include "Process.h"
#include "SongWriter.h"
#include "TerminalSession.h"

namespace {

// SDL's dummy driver: a device that consumes frames in real time, silently.
const std::map<std::string, std::string> dummyDevice = {{"SDL_AUDIODRIVER", "dummy"}};

std::string writeSong(const std::string& dir, const std::string& name, const std::vector<uint8_t>& blob) {
    const std::string path = dir + "/" + name;
    writeFileBytes(path, std::string(blob.begin(), blob.end()));
    return path;
}

// A noise burst every four ticks through an echo into the master, 48 ticks of
// 2756 frames (120 bpm, 8 ticks per beat): 3 seconds of sound whose machines
// carry state from tick to tick.
constexpr long songFrames = 48 * 2756;
std::vector<uint8_t> burstSong(uint32_t endTick = 48) {
    SongWriter writer(120, 8);
    const int burst = writer.addMachine(7, 1, {40, 3}, {255});
    const int echo = writer.addMachine(9);
    writer.connect(burst, echo, 1.0f);
    writer.connectMaster(echo, 0.7f, 0.6f);
    std::vector<SongWriter::Row> rows;
    for (int row = 0; row < 16; ++row) rows.push_back({{}, {uint8_t(row % 4 == 0 ? 200 : 255)}});
    const int pattern = writer.addPattern(burst, rows);
    const int track = writer.addTrack(burst);
    for (int tick = 0; tick < 48; tick += 16) writer.play(track, tick, pattern);
    writer.addTrack(0);
    writer.setEnd(endTick);
    return writer.build();
}

// A song that never ends during a test (about 3 hours).
std::vector<uint8_t> endlessSong() { return burstSong(100000); }

bool audible(const std::vector<int16_t>& samples) { return !measureSamples(samples).silent; }

uint32_t le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = value << 8 | uint8_t(bytes[at + size_t(i)]);
    return value;
}

class RenderOptions : public ::testing::Test {
protected:
    void SetUp() override {
        song = writeSong(temp.path, "burst.song", burstSong());
        const ProcessResult result =
            runProcess(programPath("synthplayer_one"), {"--song", song, "--wav", temp.path + "/full.wav"});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        full = readWavSamples(temp.path + "/full.wav");
        ASSERT_EQ(long(full.size()), 2 * songFrames);
        ASSERT_TRUE(audible(full));
    }

    TempDir temp;
    std::string song;
    std::vector<int16_t> full;  // the whole song, from --wav
};

TEST_F(RenderOptions, WritesEveryFormatThatReadsBack) {
    struct Case {
        std::string extension;
        int rate;
        bool exact;  // lossless: the samples of the WAV render
    };
    for (const Case& c : {Case{"wav", 44100, true}, Case{"flac", 44100, true}, Case{"WAV", 44100, true},
                          Case{"ogg", 44100, false}, Case{"opus", 48000, false}}) {
        SCOPED_TRACE(c.extension);
        const std::string path = temp.path + "/out." + c.extension;
        const ProcessResult result = runProcess(programPath("synthplayer_two"), {"--song", song, "--out", path});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        const DecodedSound sound = readSoundFile(path);
        ASSERT_TRUE(sound.ok);
        EXPECT_EQ(sound.channels, 2);
        EXPECT_EQ(sound.rate, c.rate);
        if (c.exact) {
            EXPECT_TRUE(sound.samples == full);
        } else {
            // Lossy: the same length (Opus resampled to 48000 Hz), and sound.
            const long frames = long(sound.samples.size() / 2);
            const long expected = std::lround(double(songFrames) * c.rate / 44100);
            EXPECT_LE(std::abs(frames - expected), 1) << frames << " frames";
            EXPECT_TRUE(audible(sound.samples));
        }
    }
    EXPECT_EQ(readFileBytes(temp.path + "/out.wav"), readFileBytes(temp.path + "/full.wav"));

    // A song without ticks: an empty FLAC file, but Opus cannot be empty.
    const std::string empty = writeSong(temp.path, "empty.song", burstSong(0));
    const ProcessResult flac =
        runProcess(programPath("synthplayer_one"), {"--song", empty, "--out", temp.path + "/e.flac"});
    EXPECT_EQ(flac.exitCode, 0) << flac.err;
    const DecodedSound nothing = readSoundFile(temp.path + "/e.flac");
    EXPECT_TRUE(nothing.ok);
    EXPECT_TRUE(nothing.samples.empty());
    const ProcessResult opus =
        runProcess(programPath("synthplayer_one"), {"--song", empty, "--out", temp.path + "/e.opus"});
    EXPECT_EQ(opus.exitCode, 1);
    EXPECT_EQ(opus.err, "error: " + temp.path + "/e.opus: an Opus file needs at least one frame\n");
    EXPECT_EQ(readFileBytes(temp.path + "/e.opus"), "");
}

TEST_F(RenderOptions, StreamsAWavOfUnknownLengthToAPipe) {
    // runProcess reads standard output through a pipe.
    const ProcessResult result = runProcess(programPath("synthplayer_one"), {"--song", song, "--out", "-"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const std::string& bytes = result.out;
    ASSERT_EQ(bytes.size(), 44 + full.size() * 2);
    EXPECT_EQ(bytes.compare(0, 4, "RIFF"), 0);
    EXPECT_EQ(le32(bytes, 4), 0xFFFFFFFFu);
    EXPECT_EQ(bytes.compare(8, 8, "WAVEfmt "), 0);
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le32(bytes, 20), 0x00020001u);  // PCM, 2 channels
    EXPECT_EQ(le32(bytes, 24), 44100u);
    EXPECT_EQ(le32(bytes, 28), 176400u);
    EXPECT_EQ(le32(bytes, 32), 0x00100004u);  // block of 4 bytes, 16 bits
    EXPECT_EQ(bytes.compare(36, 4, "data"), 0);
    EXPECT_EQ(le32(bytes, 40), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(bytes.data() + 44, full.data(), full.size() * 2), 0);
}

// Whatever stops a write (no such directory, a full disk: here a file size
// limit), no file is left behind, neither the target nor a temporary.
TEST_F(RenderOptions, AFailedWriteLeavesNoFile) {
    const std::string out = temp.path + "/out";
    std::filesystem::create_directory(out);
    const ProcessResult missing =
        runProcess(programPath("synthplayer_one"), {"--song", song, "--out", out + "/absent/x.flac"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err.rfind("error: " + out + "/absent/x.flac: cannot create: No such file or directory", 0), 0u)
        << missing.err;

    for (const std::string name : {"x.wav", "x.flac", "x.ogg"}) {
        SCOPED_TRACE(name);
        // 16 KiB: the render needs about 500.
        const ProcessResult full =
            runProcess("/bin/sh", {"-c", "ulimit -f 16; trap '' XFSZ; exec \"$0\" --song \"$1\" --out \"$2\"",
                                   programPath("synthplayer_one"), song, out + "/" + name});
        EXPECT_EQ(full.exitCode, 1);
        EXPECT_NE(full.err.find("error: " + out + "/" + name + ": write failed"), std::string::npos) << full.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(out));
}

TEST_F(RenderOptions, SecondsAndStartGiveTheMatchingStretchOfTheFullRender) {
    struct Case {
        std::vector<std::string> args;
        long first, count;  // frames of the full render
    };
    const Case cases[] = {
        {{"--seconds", "0.5"}, 0, 22050},
        {{"--start", "0.25"}, 11025, songFrames - 11025},
        {{"--start", "1.0001"}, 44104, songFrames - 44104},  // within a chunk
        {{"--start", "0.25", "--seconds", "1"}, 11025, 44100},
        {{"--start", "2.5", "--seconds", "5"}, 110250, songFrames - 110250},  // the song ends first
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--song", song, "--wav", temp.path + "/part.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const ProcessResult result = runProcess(programPath("synthplayer_one"), args);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::vector<int16_t> part = readWavSamples(temp.path + "/part.wav");
        ASSERT_EQ(long(part.size()), 2 * c.count);
        EXPECT_TRUE(std::equal(part.begin(), part.end(), full.begin() + 2 * c.first));
    }
    // A start beyond the end leaves nothing to write, and no file.
    const std::string late = temp.path + "/late.flac";
    const ProcessResult result =
        runProcess(programPath("synthplayer_one"), {"--song", song, "--out", late, "--start", "10"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: " + late + ": nothing to write: the song ends before the start\n");
    EXPECT_EQ(readFileBytes(late), "");
}

// Live, --seconds ends playback by itself (no ESC comes), also after --start;
// a start beyond the song's end says so and ends at once.
TEST_F(RenderOptions, LiveSecondsEndPlaybackByThemselves) {
    const std::string endless = writeSong(temp.path, "endless.song", endlessSong());
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{"--seconds", "0.3"}, std::vector<std::string>{"--start", "2", "--seconds", "0.3"}}) {
        std::vector<std::string> args = {"--song", endless};
        args.insert(args.end(), extra.begin(), extra.end());
        SCOPED_TRACE(extra[0]);
        const ProcessResult result = runProcess(programPath("synthplayer_two"), args, "", 60, dummyDevice);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_FALSE(result.timedOut);
        EXPECT_NE(result.out.find("Pellam ^ Moonquarter"), std::string::npos);
    }
    const ProcessResult past =
        runProcess(programPath("synthplayer_one"), {"--song", song, "--start", "4"}, "", 60, dummyDevice);
    EXPECT_EQ(past.exitCode, 0);
    EXPECT_EQ(past.out, "");
    EXPECT_EQ(past.err, "synthplayer_one: the song ends before 0:04.0\n");
}

TEST_F(RenderOptions, InfoDescribesTheSongWithoutPlayingIt) {
    SongWriter writer(139, 4);
    const int sweep = writer.addMachine(6, 2);
    const int unknown = writer.addMachine(3);
    const int reverb = writer.addMachine(14);
    writer.connect(sweep, reverb, 0.5f);
    writer.connect(unknown, reverb, 0.25f);
    writer.connectMaster(reverb, 1.0f, 0.8f);
    writer.connectMaster(sweep, 0.5f, 0.5f);
    const int pattern = writer.addPattern(sweep, std::vector<SongWriter::Row>(16));
    writer.addPattern(sweep, std::vector<SongWriter::Row>(8));
    const int track = writer.addTrack(sweep);
    writer.play(track, 32, pattern);
    writer.play(track, 0, pattern);
    writer.addEvent(track, 100, 1);
    writer.addTrack(0);
    writer.setEnd(200);
    const std::string path = writeSong(temp.path, "crafted.song", writer.build());
    const std::string size = std::to_string(readFileBytes(path).size());

    const ProcessResult result = runProcess(programPath("synthplayer_two"), {"--song", path, "--info"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "song: " + path + ", " + size +
                  " bytes\n"
                  "tempo: 139 bpm, 4 ticks per beat, 4758 frames per tick\n"
                  "end tick: 200, length 0:21.5 (at the starting tempo)\n"
                  "machines: 4\n"
                  "  0: master (type 0), 0 patterns of 0 rows, inputs: 3 (left 1, right 0.8) 1 (left 0.5, right 0.5)\n"
                  "  1: sweepdrum (type 6, no class in this program), 2 tracks, 2 patterns of 24 rows\n"
                  "  2: unnamed (type 3, no class in this program), 0 patterns of 0 rows\n"
                  "  3: reverb (type 14), 0 patterns of 0 rows, inputs: 1 (0.5) 2 (0.25)\n"
                  "sequence: 2 tracks, 3 events\n"
                  "  0: machine 1 track 0, 3 events, ticks 0 ... 100\n"
                  "  1: machine 0 track 0, 0 events\n");

    const ProcessResult embedded = runProcess(programPath("synthplayer_one"), {"--info"});
    EXPECT_EQ(embedded.exitCode, 0);
    EXPECT_TRUE(std::regex_search(embedded.out, std::regex("^song: embedded song, [0-9]+ bytes\ntempo: ")))
        << embedded.out;

    // The same checks as for playing.
    const std::string broken = writeSong(temp.path, "broken.song", {1, 2, 3});
    const ProcessResult refused = runProcess(programPath("synthplayer_one"), {"--song", broken, "--info"});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err.rfind("error: " + broken + ": song ends early", 0), 0u) << refused.err;
}

TEST_F(RenderOptions, ListsTheOutputDevicesAndPlaysOnTheOneNamed) {
    const ProcessResult list = runProcess(programPath("synthplayer_one"), {"--list-devices"}, "", 60, dummyDevice);
    ASSERT_EQ(list.exitCode, 0) << list.err;
    ASSERT_FALSE(list.out.empty());
    const std::string first = list.out.substr(0, list.out.find('\n'));

    const ProcessResult named = runProcess(
        programPath("synthplayer_one"), {"--song", song, "--device", first, "--seconds", "0.2"}, "", 60, dummyDevice);
    EXPECT_EQ(named.exitCode, 0) << named.err;
    EXPECT_NE(named.out.find("Press ESC to quit."), std::string::npos);

    const ProcessResult absent =
        runProcess(programPath("synthplayer_one"), {"--song", song, "--device", "no such device"}, "", 60, dummyDevice);
    EXPECT_EQ(absent.exitCode, 1);
    EXPECT_EQ(absent.out, "");
    EXPECT_EQ(absent.err, "error: cannot open the output device 'no such device' (--list-devices lists them)\n");
}

// The status line updates in place under the banner while the song plays;
// ESC stops it and the terminal's settings are as before.
TEST(StatusLine, ShowsTheSongTimeAndTickAndLeavesTheTerminalAsItWas) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    const TempDir temp;
    const std::string song = writeSong(temp.path, "endless.song", endlessSong());
    TerminalSession terminal("cd '" + temp.path + "' && stty -a > before && SDL_AUDIODRIVER=dummy '" +
                             programPath("synthplayer_one") + "' --status --song endless.song; stty -a > after; " +
                             "echo finished; sleep 60");
    // The file's name, then the time and the tick.
    const std::regex status(R"(\nendless\.song  (\d+:\d\d\.\d) / 1:44:09\.4   tick (\d+) / 100000\n)");
    auto statusTime = [&](const std::string& screen) {
        std::smatch match;
        return std::regex_search(screen, match, status) ? match[1].str() : std::string();
    };
    std::string screen;
    ASSERT_TRUE(terminal.waitForScreen([&](const std::string& s) { return !statusTime(s).empty(); }, 30, screen))
        << screen;
    EXPECT_NE(screen.find("Press ESC to quit.\n"), std::string::npos) << screen;
    const std::string firstTime = statusTime(screen);
    // The same line, a later time: rewritten in place, not appended.
    ASSERT_TRUE(terminal.waitForScreen(
        [&](const std::string& s) { return !statusTime(s).empty() && statusTime(s) != firstTime; }, 30, screen))
        << screen;
    EXPECT_EQ(screen.find("tick "), screen.rfind("tick ")) << screen;

    terminal.sendKeys("Escape");
    ASSERT_TRUE(terminal.waitForScreen([](const std::string& s) { return s.find("finished") != std::string::npos; }, 30,
                                       screen))
        << screen;
    EXPECT_TRUE(std::regex_search(screen, std::regex(R"(tick \d+ / 100000\nfinished\n)"))) << screen;
    EXPECT_EQ(readFileBytes(temp.path + "/after"), readFileBytes(temp.path + "/before"));
}

// On a terminal a render shows its progress on standard error, ending at all
// of the song (elsewhere it stays silent: see the empty standard errors above).
TEST(Progress, ShowsOnATerminal) {
    if (TerminalSession::tmuxPath().empty()) GTEST_SKIP() << "tmux is not installed";
    const TempDir temp;
    writeSong(temp.path, "burst.song", burstSong());
    TerminalSession terminal("cd '" + temp.path + "' && '" + programPath("synthplayer_one") +
                             "' --song burst.song --out burst.flac; echo finished; sleep 60");
    std::string screen;
    ASSERT_TRUE(terminal.waitForScreen([](const std::string& s) { return s.find("finished") != std::string::npos; }, 30,
                                       screen))
        << screen;
    EXPECT_TRUE(
        std::regex_search(screen, std::regex(R"((^|\n)100%  0:02\.9 / 0:02\.9  [0-9.]+x real time\nfinished\n)")))
        << screen;
}

}  // namespace
