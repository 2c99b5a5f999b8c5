// The synthesizer programs as processes: banners, exit codes, song files
// from disk, offline rendering, the ESC key and the termination signals.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <regex>

#include "AllMachines.h"
#include "OptionCheck.h"
#include "Process.h"
#include "RenderSong.h"
#include "SongWriter.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;
extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

const std::string bannerOne = "\n\t|------------------------------------------|\n"
                              "\t|             \"Shore of Embers\"            |\n"
                              "\t|          Made by Vemlant^Quilmar         |\n"
                              "\t|          for Lanternfeast 20005          |\n"
                              "\t|       32kb executable music compo        |\n"
                              "\t|                                          |\n"
                              "\t|           using Zarmod by Tavo           |\n"
                              "\t|------------------------------------------|\n"
                              "\n\tPress ESC to quit.\n";

const std::string bannerTwo = "\n           [ Velvet-Harbor ]          \n"
                              "          Pellam ^ Moonquarter              \n\n"
                              "               19k .exe song              \n\n"
                              "          (moonquarter.example.org)         \n";

const std::string escape = "\x1b";

// SDL's dummy driver: a device that consumes frames in real time, silently.
const std::map<std::string, std::string> dummyDevice = {{"SDL_AUDIODRIVER", "dummy"}};

std::string noDeviceNote(const std::string& program) {
    return program + ": no audio device found; --wav FILE renders the song to a file\n";
}

std::string writeSong(const std::string& dir, const std::string& name, const std::vector<uint8_t>& blob) {
    const std::string path = dir + "/" + name;
    writeFileBytes(path, std::string(blob.begin(), blob.end()));
    return path;
}

// A master-only song: silent, but every path of the programs runs with it.
std::vector<uint8_t> emptySong(int beatsPerMinute, int ticksPerBeat, uint32_t endTick) {
    SongWriter song(beatsPerMinute, ticksPerBeat);
    song.addTrack(0);
    song.setEnd(endTick);
    return song.build();
}

// A song long enough never to end during a test (139 bpm, 4 ticks per beat:
// 4758 frames per tick, about 3 hours).
std::vector<uint8_t> endlessSong() { return emptySong(139, 4, 100000); }

uint32_t le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
           uint32_t(uint8_t(bytes[at + 2])) << 16 | uint32_t(uint8_t(bytes[at + 3])) << 24;
}
uint16_t le16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8);
}

// Checks the canonical 44-byte header of a 44100 Hz 16-bit stereo file and
// returns the frame count it announces (or -1).
long long wavFrames(const std::string& bytes) {
    if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
        bytes.compare(36, 4, "data") != 0)
        return -1;
    if (le32(bytes, 4) != bytes.size() - 8 || le32(bytes, 16) != 16 || le16(bytes, 20) != 1 || le16(bytes, 22) != 2 ||
        le32(bytes, 24) != 44100 || le32(bytes, 28) != 176400 || le16(bytes, 32) != 4 || le16(bytes, 34) != 16 ||
        le32(bytes, 40) != bytes.size() - 44)
        return -1;
    return (long long)(bytes.size() - 44) / 4;
}

TEST(SynthProgram, PrintsTheBannerAfterStartingTheDeviceAndStopsOnEsc) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string endsInPreRender = writeSong(dir, "short.song", emptySong(139, 4, 2));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        std::string input;
        std::string banner;
    };
    const std::vector<Case> cases = {
        {"synthplayer_one", {}, escape, bannerOne},
        {"synthplayer_two", {}, escape, bannerTwo},
        // Two ESC bytes in a row: the first stood alone.
        {"synthplayer_one", {}, escape + escape, bannerOne},
        // The song's end comes while the ring is pre-rendered, before the
        // device starts: the process ends before any banner line.
        {"synthplayer_one", {"--song", endsInPreRender}, "", ""},
        {"synthplayer_two", {"--song", endsInPreRender}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + (c.args.empty() ? "" : " " + c.args[1]));
        const ProcessResult result = runProcess(programPath(c.program), c.args, c.input, 60, dummyDevice);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, c.banner);
        EXPECT_EQ(result.err, "");
    }
}

// Without a device nothing plays. On a terminal: the banner and a one-line
// note, then the program waits for ESC. Where no one can press ESC (standard
// input not a terminal) or with --seconds: the note alone and exit code 1 at
// once. SDL's ALSA driver on a configuration without a card also shows that
// ALSA's own error messages stay off standard error.
TEST(SynthProgram, WithoutADeviceSaysSoAndWaitsForEscOnlyOnATerminal) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string alsaConfig = dir + "/asound.conf";
    writeFileBytes(alsaConfig, "pcm.!default { type hw card 99 }\nctl.!default { type hw card 99 }\n");
    const std::vector<std::map<std::string, std::string>> environments = {
        {{"SDL_AUDIODRIVER", "no-such-driver"}},
        {{"SDL_AUDIODRIVER", "alsa"}, {"ALSA_CONFIG_PATH", alsaConfig}},
    };
    for (const auto& env : environments) {
        SCOPED_TRACE(env.at("SDL_AUDIODRIVER"));
        for (const auto& [program, banner] :
             {std::pair{"synthplayer_one", bannerOne}, {"synthplayer_two", bannerTwo}}) {
            SCOPED_TRACE(program);
            for (const std::vector<std::string>& args :
                 {std::vector<std::string>{}, std::vector<std::string>{"--seconds", "5"}}) {
                const ProcessResult result = runProcess(programPath(program), args, escape, 60, env);
                EXPECT_EQ(result.exitCode, 1);
                EXPECT_EQ(result.out, "");
                EXPECT_EQ(result.err, noDeviceNote(program));
            }
            ChildProcess child(programPath(program), {}, env, ChildProcess::Input::Terminal);
            ASSERT_TRUE(child.waitForOutput(banner, 30));
            usleep(200 * 1000);
            EXPECT_TRUE(child.running());
            child.write(escape);
            const ProcessResult result = child.wait(30);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.err, noDeviceNote(program));
        }
    }
}

// Several song files play in turn: each under a line naming it, a file that
// cannot be read passed over (exit code 2 at the end), n and p move on and
// back.
TEST(SynthProgram, PlaysItsSongsInTurn) {
    const TempDir temp;
    const std::string first = writeSong(temp.path, "first.song", endlessSong());
    const std::string second = writeSong(temp.path, "second.song", endlessSong());
    const std::string missing = temp.path + "/missing.song";
    const auto fileLine = [](const std::string& path) { return "File:          " + path + "\n"; };

    const ProcessResult list =
        runProcess(programPath("synthplayer_one"), {first, missing, "--seconds", "0.2", second}, "", 60, dummyDevice);
    EXPECT_EQ(list.exitCode, 2);
    EXPECT_EQ(list.out, bannerOne + fileLine(first) + fileLine(second));
    EXPECT_EQ(list.err, "error: " + missing + ": cannot read: No such file or directory\n");

    ChildProcess child(programPath("synthplayer_one"), {first, second}, dummyDevice, ChildProcess::Input::Terminal);
    ASSERT_TRUE(child.waitForOutput(fileLine(first), 30));
    child.write("n");
    ASSERT_TRUE(child.waitForOutput(fileLine(first) + fileLine(second), 30));
    child.write("p");
    ASSERT_TRUE(child.waitForOutput(fileLine(second) + fileLine(first), 30));
    child.write("q");
    const ProcessResult stopped = child.wait(30);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

// The error line on standard output as always, what it means on standard
// error, no file, and exit code 2.
TEST(SynthProgram, MachineTypeWithoutAClassPrintsTheErrorLineAndExitsTwo) {
    const TempDir temp;
    const std::string& dir = temp.path;
    SongWriter writer(139, 4);
    const int unknown = writer.addMachine(3);
    writer.connectMaster(unknown, 1.0f, 1.0f);
    writer.addTrack(0);
    writer.setEnd(16);
    const std::string song = writeSong(dir, "type3.song", writer.build());
    for (const std::string program : {"synthplayer_one", "synthplayer_two"}) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(program + (offline ? " --wav" : ""));
            std::vector<std::string> args = {"--song", song};
            if (offline) args.insert(args.end(), {"--wav", dir + "/out.wav"});
            const ProcessResult result = runProcess(programPath(program), args, escape, 60, dummyDevice);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.out, "Error machine 3\n");
            EXPECT_EQ(result.err, program + ": machine type 3 is not in this program; no player here has it\n");
            EXPECT_FALSE(std::filesystem::exists(dir + "/out.wav"));
        }
    }
}

TEST(SynthProgram, RefusesBrokenSongFilesNamingTheProblemAndItsOffset) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::vector<uint8_t> good = emptySong(139, 4, 16);
    const std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));

    SongWriter cycle(139, 4);
    const int first = cycle.addMachine(14);
    const int second = cycle.addMachine(14);
    cycle.connect(first, second, 1.0f);
    cycle.connect(second, first, 1.0f);
    cycle.connectMaster(second, 1.0f, 1.0f);
    cycle.addTrack(0);
    cycle.setEnd(16);

    struct Case {
        std::string name;
        std::vector<uint8_t> blob;
        std::string what;
    };
    const std::vector<Case> cases = {
        {"truncated.song", truncated, "song ends early"},
        {"cyclic.song", cycle.build(), "closes a cycle"},
    };
    for (const Case& c : cases) {
        const std::string path = writeSong(dir, c.name, c.blob);
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(c.name + (offline ? " --wav" : ""));
            std::vector<std::string> args = {"--song", path};
            if (offline) args.insert(args.end(), {"--wav", dir + "/out.wav"});
            const ProcessResult result = runProcess(programPath("synthplayer_one"), args, escape, 60, dummyDevice);
            EXPECT_EQ(result.exitCode, 2);
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(std::regex_match(result.err, std::regex("error: " + path + ": [^\n]+ at byte [0-9]+\n")))
                << result.err;
            EXPECT_NE(result.err.find(c.what), std::string::npos) << result.err;
            EXPECT_EQ(readFileBytes(dir + "/out.wav"), "");
        }
    }
    const ProcessResult missing =
        runProcess(programPath("synthplayer_two"), {"--song", dir + "/absent.song"}, escape, 60, dummyDevice);
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.rfind("error: " + dir + "/absent.song: cannot read", 0), 0u) << missing.err;
}

// --wav renders every frame from tick 0 to the end tick: end tick x
// samplesPerTick frames behind a 44-byte header, the same bytes on every run.
TEST(SynthProgram, WavRenderHasEveryFrameOfTheSongAndRepeatsExactly) {
    const TempDir temp;
    const std::string& dir = temp.path;
    struct Case {
        std::string program;
        int beatsPerMinute, ticksPerBeat;
        uint32_t endTick;
        long long frames;
    };
    const std::vector<Case> cases = {
        {"synthplayer_one", 139, 4, 3, 3 * 4758},
        {"synthplayer_two", 120, 8, 5, 5 * 2756},
        {"synthplayer_one", 100, 3, 7, 7 * 8820},
        {"synthplayer_two", 139, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program + " end tick " + std::to_string(c.endTick));
        const std::string song = writeSong(dir, "song", emptySong(c.beatsPerMinute, c.ticksPerBeat, c.endTick));
        const ProcessResult result =
            runProcess(programPath(c.program), {"--song", song, "--wav", dir + "/out.wav"}, "", 60, dummyDevice);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(wavFrames(readFileBytes(dir + "/out.wav")), c.frames);
    }

    // The embedded songs, twice each.
    struct Embedded {
        std::string program;
        const unsigned char* blob;
        unsigned size;
    };
    for (const Embedded& e : {Embedded{"synthplayer_one", synthplayer_one_song, synthplayer_one_song_size},
                              Embedded{"synthplayer_two", synthplayer_two_song, synthplayer_two_song_size}}) {
        SCOPED_TRACE(e.program);
        LoadedSong loaded = loadSong(std::vector<uint8_t>(e.blob, e.blob + e.size), allMachines);
        ASSERT_TRUE(loaded.ok) << loaded.error.what;
        const long long frames = (long long)loaded.loaded->lengthFrames();
        std::string renders[2];
        for (std::string& render : renders) {
            const std::string path = dir + "/" + e.program + ".wav";
            const ProcessResult result = runProcess(programPath(e.program), {"--wav", path}, "", 120);
            EXPECT_EQ(result.exitCode, 0);
            EXPECT_EQ(result.out, "");
            render = readFileBytes(path);
            std::remove(path.c_str());
        }
        EXPECT_EQ(wavFrames(renders[0]), frames);
        EXPECT_TRUE(renders[0] == renders[1]);
    }
}

TEST(SynthProgram, CommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::string err;  // expected at the start of standard error
    };
    const std::vector<Case> cases = {
        {{"--loud"}, "synthplayer_one: unknown option '--loud'\nUsage: synthplayer_one [options] [SONG...]\n"},
        {{"-o", "x.wav", "a.song", "b.song"},
         "synthplayer_one: a render takes one song\nUsage: synthplayer_one [options] [SONG...]\n"},
        {{"--wav=x.wav", "--song", "a.song", "b.song"}, "synthplayer_one: a render takes one song\n"},
        {{"--wav"}, "synthplayer_one: missing value after '--wav'\nUsage: synthplayer_one [options] [SONG...]\n"},
        {{"-o"}, "synthplayer_one: missing value after '-o'\n"},
        {{"-x"}, "synthplayer_one: unknown option '-x'\n"},
        {{"--quiet=yes"}, "synthplayer_one: --quiet takes no value\n"},
        {{"--song"}, "synthplayer_one: missing value after '--song'\n"},
        {{"--seconds", "0"},
         "synthplayer_one: --seconds takes a time above 0 and at most 86400 seconds (S, M:SS or "
         "H:MM:SS)\n"},
        {{"--start=-1"}, "synthplayer_one: --start takes a time from 0 to 86400 seconds (S, M:SS or H:MM:SS)\n"},
        {{"--start", "1:2:3:4"}, "synthplayer_one: --start takes a time from 0"},
        {{"--start", "1:75"}, "synthplayer_one: --start takes a time from 0"},
        {{"--start", "24:00:01"}, "synthplayer_one: --start takes a time from 0"},
        {{"--out", "song.mp3"}, "synthplayer_one: --out song.mp3: name a .wav, .flac, .ogg or .opus file"},
        {{"--out", "a.wav", "--wav", "b.wav"}, "synthplayer_one: --out and --wav exclude each other\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        const ProcessResult result = runProcess(programPath("synthplayer_one"), c.args, escape, 60, dummyDevice);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.substr(0, c.err.size()), c.err);
    }
    const std::vector<AcceptedOption> accepted = {
        {"--song", "x.song"},     {"--out", "x.flac"}, {"--wav", "x.wav"}, {"--seconds", "2.5"},
        {"--start", "1:02:03.5"}, {"--info", ""},      {"--status", ""},   {"--device", "Speakers"},
        {"--list-devices", ""},   {"--force", ""},     {"--quiet", ""},
    };
    for (const std::string program : {"synthplayer_one", "synthplayer_two"})
        expectHelpListsEveryOption(program, accepted);
    const ProcessResult shortHelp = runProcess(programPath("synthplayer_two"), {"-h"});
    EXPECT_EQ(shortHelp.out.rfind("Usage: synthplayer_two [options] [SONG...]\n", 0), 0u);
}

// SIGINT, SIGTERM and SIGHUP count as ESC: playback stops in order and the
// program returns 0 (a signal's default action would end it with the signal).
TEST(SynthProgram, TerminationSignalsStopPlaybackInOrder) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string song = writeSong(dir, "endless.song", endlessSong());
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(number));
        ChildProcess child(programPath("synthplayer_one"), {"--song", song}, dummyDevice);
        ASSERT_TRUE(child.waitForOutput("Press ESC to quit.\n", 30));
        child.signal(number);
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, bannerOne);
        EXPECT_EQ(result.err, "");
    }
}

// Escape sequences (arrow keys, Alt-x) begin with ESC but are not a press;
// the end of input stops only the reading, not playback.
TEST(SynthProgram, OnlyALoneEscStopsPlayback) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string song = writeSong(dir, "endless.song", endlessSong());
    for (const auto input : {ChildProcess::Input::Pipe, ChildProcess::Input::Terminal}) {
        SCOPED_TRACE(input == ChildProcess::Input::Pipe ? "pipe" : "terminal");
        ChildProcess child(programPath("synthplayer_one"), {"--song", song}, dummyDevice, input);
        ASSERT_TRUE(child.waitForOutput("Press ESC to quit.\n", 30));
        child.write("\x1b[A");  // arrow up
        child.write("\x1b"
                    "x");       // Alt-x
        child.write("\x1bOB");  // arrow down in application mode
        usleep(300 * 1000);
        EXPECT_TRUE(child.running());
        child.write(escape);
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, bannerOne);
    }

    // A pipe that ends without ESC: the song plays to its end (about a second
    // after the banner) and the program ends by itself.
    const std::string shortSong = writeSong(dir, "short.song", emptySong(139, 4, 16));
    const ProcessResult result = runProcess(programPath("synthplayer_one"), {"--song", shortSong}, "", 60, dummyDevice);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, bannerOne);
}

// On a terminal the program switches to non-canonical, no-echo input with
// signals kept, and every way out puts the terminal back as it was.
TEST(SynthProgram, RestoresTheTerminalOnEveryWayOut) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string endless = writeSong(dir, "endless.song", endlessSong());
    const std::string ending = writeSong(dir, "ending.song", emptySong(139, 4, 24));
    struct Case {
        std::string name;
        std::string song;
        std::string keys;  // typed once the key mode is on
        int signal;        // sent once the key mode is on
    };
    const std::vector<Case> cases = {
        {"ESC", endless, escape, 0},       {"q", endless, "q", 0},          {"Ctrl-C", endless, "\x03", 0},
        {"SIGTERM", endless, "", SIGTERM}, {"SIGHUP", endless, "", SIGHUP}, {"song end", ending, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChildProcess child(programPath("synthplayer_one"), {"--song", c.song}, dummyDevice,
                           ChildProcess::Input::Terminal);
        termios before{};
        ASSERT_TRUE(child.terminalSettings(before));
        ASSERT_TRUE(child.waitForOutput("Press ESC to quit.\n", 30));
        termios during{};
        for (int i = 0; i < 500 && child.terminalSettings(during) && (during.c_lflag & ICANON); ++i) usleep(10000);
        EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(ISIG));
        child.write(c.keys);
        if (c.signal) child.signal(c.signal);
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, bannerOne);
        termios after{};
        ASSERT_TRUE(child.terminalSettings(after));
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
        EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    }
}

}  // namespace
