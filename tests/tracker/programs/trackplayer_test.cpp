// Process tests of the real trackplayer: banner, offline render lengths,
// exit codes, and a run through the SDL2 device path (its disk driver) whose
// output must equal the offline render.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "AudioCheck.h"
#include "LoopingOutput.h"
#include "ModuleWriter.h"
#include "OptionCheck.h"
#include "Process.h"

namespace {

// Expected standard output of a run that plays the embedded module, compared whole in both the
// offline and the device test; it ends without a newline, so nothing may follow the last line.
const char* const Banner = "Song name:     Glass Orchard Lullaby\n"
                           "Composed by:   Telmund of Nightfold - 2005\n"
                           "Approx time:   2.06\n"
                           "Size in kb:    31.1\n"
                           "\n"
                           "\n"
                           "This is music from above\n"
                           "This is music from the sky\n"
                           "\n"
                           "Contact:       telmund@nightfold.example.org\n"
                           "Web:           https://nightfold.example.org/\n"
                           "\n"
                           "Nightfold - quiet music for loud machines";

// Frames per tick at 44100 Hz, as the player computes them.
long framesPerTick(int tempo) { return std::lrint(1000 / (tempo * double(0.4f)) * 44100 * double(0.001f)); }

// Two patterns of 16 and 8 rows at speed 3, tempo 125, played in the order
// 0 1 0; pattern 1 may set a new tempo on its first row.
std::vector<uint8_t> timingModule(int tempoInPatternOne) {
    // Two channels, speed 3, tempo 125; the banner check in PlaysItsFilesInTurn expects "2, 2
    // patterns, 1 instruments" from this module.
    ModuleWriter writer(2, 3, 125);
    const int first = writer.addPattern(16);
    const int second = writer.addPattern(8);
    InstrumentSpec instrument;
    // The only instrument and the only sample; RefusesBadFilesAndOptionsWithExitCode2 relies on
    // its data being the last 800 bytes of the built image.
    instrument.samples = {loopedSine(800, 0.2, 8000)};
    writer.addInstrument(instrument);
    writer.setCell(first, 0, 0, PatternCell{49, 1, 0, 0, 0});
    // Effect 15 with the tempo as its parameter sets that tempo from this row on; passing 0 writes
    // no effect at all, so the plain module keeps tempo 125 throughout.
    writer.setCell(second, 0, 1,
                   PatternCell{56, 1, 0, tempoInPatternOne ? uint8_t(15) : uint8_t(0), uint8_t(tempoInPatternOne)});
    writer.setOrder({uint8_t(first), uint8_t(second), uint8_t(first)}, 0);
    std::vector<uint8_t> image;
    writer.build(image);
    return image;
}

TEST(Trackplayer, RendersOnePassByDefaultAndTheGivenPassesOrSeconds) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const std::string plain = dir + "/plain.module", tempo = dir + "/tempo.module";
    writeFileBytes(plain, timingModule(0));
    writeFileBytes(tempo, timingModule(150));
    // framesPerTick(150) comes to 1000 / 60 ms * 44.1 = 735 frames per tick, against 882 at tempo
    // 125.
    const long at125 = framesPerTick(125), at150 = framesPerTick(150);
    ASSERT_EQ(at125, 882);
    struct Case {
        const char* name;
        std::string module;
        std::vector<std::string> extra;
        long frames;
    };
    // Worked lengths: one pass is 40 rows * 3 ticks * 882 = 105840 frames; the tempo case is 16 *
    // 3 * 882 + 24 * 3 * 735 = 42336 + 52920 = 95256; two passes are 211680; 1.5 s at 44100 Hz is
    // 66150.
    const Case cases[] = {
        {"one pass", plain, {}, (16 + 8 + 16) * 3 * at125},
        // The tempo set on pattern 1 lasts into the third order entry.
        {"tempo change", tempo, {}, 16 * 3 * at125 + (8 + 16) * 3 * at150},
        {"two passes", plain, {"--loops", "2"}, 2 * (16 + 8 + 16) * 3 * at125},
        {"seconds", plain, {"--seconds", "1.5"}, 66150},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--module", c.module, "--wav", dir + "/out.wav"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ProcessResult result = runProcess(programPath("trackplayer"), args);
        ASSERT_EQ(result.exitCode, 0) << c.name << ": " << result.err;
        const std::vector<int16_t> samples = readWavSamples(dir + "/out.wav");
        // The WAV is interleaved stereo, so the frame count is half the sample count.
        EXPECT_EQ(long(samples.size() / 2), c.frames) << c.name;
        bool audible = false;
        // A render of the right length that holds only zeros would still fail here.
        for (int16_t s : samples) audible = audible || s != 0;
        EXPECT_TRUE(audible) << c.name;
    }
}

TEST(Trackplayer, RendersTheEmbeddedModuleWithItsBannerTheSameEveryTime) {
    const TempDir temp;
    const std::string& dir = temp.path;
    const ProcessResult first = runProcess(programPath("trackplayer"), {"--wav", dir + "/a.wav"});
    const ProcessResult second = runProcess(programPath("trackplayer"), {"--wav", dir + "/b.wav"});
    ASSERT_EQ(first.exitCode, 0) << first.err;
    ASSERT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(first.out, Banner);
    const std::string a = readFileBytes(dir + "/a.wav");
    // More than a 44-byte header plus one second of 16-bit stereo (4 bytes a frame), so the
    // embedded module renders for over a second.
    EXPECT_GT(a.size(), 44u + 44100u * 4u);
    EXPECT_EQ(a, readFileBytes(dir + "/b.wav"));
}

TEST(Trackplayer, RefusesBadFilesAndOptionsWithExitCode2) {
    const TempDir temp;
    const std::string& dir = temp.path;
    std::vector<uint8_t> image = timingModule(0);
    const std::string truncated = dir + "/truncated.module", badCodec = dir + "/codec.module";
    // Cutting at 100 bytes ends the file inside its header, which the first error case expects at
    // byte 100.
    writeFileBytes(truncated, std::vector<uint8_t>(image.begin(), image.begin() + 100));
    std::vector<uint8_t> corrupt = image;
    // Counting back from the end past the 800 sample bytes and 11 more lands on the sample's block
    // header; its byte at offset 8 is the codec index that the error message reports.
    const size_t dataBlock = corrupt.size() - 800 - 11;  // the only sample is last, A-law: a byte per frame
    corrupt[dataBlock + 8] = 9;
    writeFileBytes(badCodec, corrupt);

    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{"--module", truncated, "--wav", dir + "/x.wav"},
         "error: " + truncated + ": file ends inside the header at byte 100\n"},
        {{"--module", badCodec, "--wav", dir + "/x.wav"},
         "error: " + badCodec + ": instrument 1 sample 0 codec index 9 above 5 at byte " +
             std::to_string(dataBlock + 8) + "\n"},
        {{"--module", dir + "/missing.module"}, "error: " + dir + "/missing.module: cannot read"},
        {{"--frobnicate"}, "trackplayer: unknown option '--frobnicate'\nUsage: trackplayer"},
        {{"--wav"}, "trackplayer: missing value after '--wav'"},
        {{"--out", dir + "/x.mp3"}, "trackplayer: --out " + dir + "/x.mp3: name a .wav, .flac, .ogg or .opus file"},
        {{"--wav", dir + "/x.wav", "--out", dir + "/x.flac"}, "trackplayer: --out and --wav exclude each other"},
        {{"--wav", dir + "/x.wav", "--loops", "-1"}, "trackplayer: --loops takes a whole number from 0 to 1000"},
        {{"--wav", dir + "/x.wav", "--seconds", "abc"}, "trackplayer: --seconds takes a time above 0"},
        {{"--wav", dir + "/x.wav", "--start", "1:60"}, "trackplayer: --start takes a time from 0"},
        {{"--wav", dir + "/x.wav", truncated, badCodec}, "trackplayer: a render takes one module"},
        {{"--wav=" + dir + "/x.wav", "--status=yes"}, "trackplayer: --status takes no value"},
    };
    // Each case must fail with exit code 2, and stderr must begin with the expected text; only a
    // prefix is compared, so usage text that follows does not matter.
    for (const Case& c : cases) {
        const ProcessResult result = runProcess(programPath("trackplayer"), c.args);
        EXPECT_EQ(result.exitCode, 2) << c.args[0];
        EXPECT_EQ(result.err.compare(0, c.error.size(), c.error), 0) << result.err;
    }
    struct stat info;
    // No case may leave x.wav behind, including the ones that name it and then fail on a later
    // option.
    EXPECT_NE(stat((dir + "/x.wav").c_str(), &info), 0);  // nothing written on failure

    // Each option is given with a sample value, or an empty one where the option takes none.
    expectHelpListsEveryOption("trackplayer", {{"--module", "x.module"},
                                               {"--loops", "3"},
                                               {"--out", "x.ogg"},
                                               {"--wav", "x.wav"},
                                               {"--force", ""},
                                               {"--seconds", "2.5"},
                                               {"--start", "1:10"},
                                               {"--info", ""},
                                               {"--status", ""},
                                               {"--quiet", ""},
                                               {"--device", "Speakers"},
                                               {"--list-devices", ""}});
}

// Files that are not modules are named for what they are, with what to do
// instead, and refused with exit code 2.
TEST(Trackplayer, SaysWhatAFileIsWhenItIsNoModule) {
    const TempDir temp;
    const std::string path = temp.path + "/given";
    // Builds a zero-filled file of the given size with the tag at the given offset; the MOD case
    // puts its tag at offset 1080, the IT, WAV and Ogg cases at the start.
    auto tagged = [](size_t size, size_t at, const std::string& tag) {
        std::string bytes(size, '\0');
        bytes.replace(at, tag.size(), tag);
        return bytes;
    };
    struct Case {
        std::string kind;
        std::string bytes;
        std::string message;  // after "error: FILE: "
    };
    const std::vector<Case> cases = {
        {"empty", "", "the file is empty"},
        {"module source", "channels 4\nspeed 6\n",
         "this is module source text: compile it with modc " + path + " OUT, then play OUT"},
        {"song source", "tempo 125 4\nend 64\n",
         "this is song source text: compile it with songc " + path +
             " OUT, then play OUT with synthplayer_one or synthplayer_two"},
        {"MOD", tagged(2000, 1080, "8CHN"),
         "this is an Amiga MOD module, which these players do not play: a tracker can save it as XM for trackplayer"},
        {"IT", tagged(300, 0, "IMPM"),
         "this is an IT module, which these players do not play: a tracker can save it as XM for trackplayer"},
        {"WAV", tagged(100, 0, std::string("RIFF\x24\0\0\0WAVEfmt ", 16)),
         "this is a WAV sound file, not a module: play it with a sound player"},
        {"Ogg", tagged(100, 0, "OggS"), "this is an Ogg sound file, not a module: play it with a sound player"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        writeFileBytes(path, c.bytes);
        // With --info the refusal must print nothing to stdout, and the whole of stderr is the
        // single error line.
        const ProcessResult result = runProcess(programPath("trackplayer"), {path, "--info"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "error: " + path + ": " + c.message + "\n");
    }
}

// Files play one after the other, once each by default; one that does not
// load is passed over (exit code 2 at the end). On a terminal n goes to the
// next file and q stops.
TEST(Trackplayer, PlaysItsFilesInTurn) {
    const TempDir temp;
    const std::string first = temp.path + "/first.module", second = temp.path + "/second.module",
                      broken = temp.path + "/broken.module";
    writeFileBytes(first, timingModule(0));
    writeFileBytes(second, timingModule(150));
    const std::vector<uint8_t> image = timingModule(0);
    writeFileBytes(broken, std::vector<uint8_t>(image.begin(), image.begin() + 100));
    // SDL's dummy driver lets the player open a device and play with no sound hardware.
    const std::map<std::string, std::string> dummy = {{"SDL_AUDIODRIVER", "dummy"}};

    // One file with no options plays once, prints its banner and exits with 0.
    const ProcessResult once = runProcess(programPath("trackplayer"), {first}, "", 60, dummy);
    EXPECT_EQ(once.exitCode, 0) << once.err;
    EXPECT_EQ(once.out, "File:          " + first + "\nChannels:      2, 2 patterns, 1 instruments\n");

    // The broken file in the middle is reported and skipped, the other two still play in order,
    // and the run still ends with exit code 2; "--" ends the options, so the file after it is
    // still taken as a file.
    const ProcessResult list =
        runProcess(programPath("trackplayer"), {first, broken, "--seconds", "0.2", "--", second}, "", 60, dummy);
    EXPECT_EQ(list.exitCode, 2);
    EXPECT_EQ(list.err, "error: " + broken + ": file ends inside the header at byte 100\n");
    const size_t firstBanner = list.out.find("File:          " + first + "\n");
    const size_t secondBanner = list.out.find("File:          " + second + "\n");
    EXPECT_NE(firstBanner, std::string::npos) << list.out;
    EXPECT_NE(secondBanner, std::string::npos) << list.out;
    EXPECT_LT(firstBanner, secondBanner);

    // A terminal as standard input is what makes the player read the n, p and q keys; the ordered
    // waits check that each key takes effect before the next one is sent.
    ChildProcess child(programPath("trackplayer"), {"--loops", "0", first, second}, dummy,
                       ChildProcess::Input::Terminal);
    ASSERT_TRUE(child.waitForOutput("File:          " + first, 30));
    child.write("n");
    ASSERT_TRUE(child.waitForOutput("File:          " + second, 30));
    // Back to the first: its banner again, after a blank line.
    child.write("p");
    ASSERT_TRUE(child.waitForOutput("\n\nFile:          " + first, 30));
    child.write("q");
    const ProcessResult stopped = child.wait(30);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
}

// Starts trackplayer on the SDL disk driver with a pipe as its standard input,
// waits until the device has written `bytes` bytes, then sends ESC.
struct DeviceRun {
    // Stays -1 when the pipe cannot be made, when the child has to be killed, or when it does not
    // exit normally.
    int exitCode = -1;
    std::string out;
};

// The child gets the pipe's read end as stdin and a file as stdout, selects SDL's disk driver
// writing to audioFile, and runs trackplayer with no arguments, so it plays the embedded module.
// The parent polls the size of audioFile, sends ESC, waits up to 30 s and reads the captured
// stdout.
DeviceRun playThroughDiskDevice(const std::string& dir, const std::string& audioFile, size_t bytes) {
    DeviceRun run;
    int in[2];
    if (pipe(in)) return run;
    const std::string outPath = dir + "/stdout.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        // Output goes to a file rather than a pipe, so the parent never has to drain it while it
        // waits.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        close(out);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", audioFile.c_str(), 1);
        const std::string program = programPath("trackplayer");
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails; 127 then shows up as a nonzero exit code.
        _exit(127);
    }
    // The parent keeps only the write end, which is where ESC is sent from.
    close(in[0]);
    // Waits for the device's progress (at most a minute), not for a time.
    for (int i = 0; i < 3000; ++i) {
        struct stat info;
        if (stat(audioFile.c_str(), &info) == 0 && size_t(info.st_size) >= bytes) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const char escape = 0x1b;
    // If ESC cannot be delivered, SIGTERM stops the child instead, and the caller's exit-code
    // check then fails.
    if (write(in[1], &escape, 1) != 1) kill(pid, SIGTERM);
    close(in[1]);
    int status = 0;
    // Up to 1500 polls of 20 ms, that is 30 s, for the child to exit after ESC.
    for (int i = 0; i < 1500 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still running after that: the child is killed and reaped, and the run is returned with exit
    // code -1.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFileBytes(outPath);
    return run;
}

// Index of the first nonzero sample, or samples.size() when every sample is zero.
size_t firstSound(const std::vector<int16_t>& samples) {
    size_t i = 0;
    while (i < samples.size() && samples[i] == 0) ++i;
    return i;
}

// True when the platform layer opens SDL's disk driver (it does once its SDL2
// output exists; the device tests need it and its ESC key).
bool diskDeviceOpens(const std::string& dir) {
    const std::string probeFile = dir + "/probe.raw";
    // Set in the test process itself so that LoopingOutput sees them, and unset right after so
    // that later child processes do not inherit the disk driver.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", probeFile.c_str(), 1);
    platform::LoopingOutput probe;
    const bool opened = probe.open(44100);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    return opened;
}

// Without a device: on a terminal the banner shows and the program waits for
// ESC; where no one can press it (standard input not a terminal) or with
// --seconds it ends at once. Exit code 1 either way.
TEST(Trackplayer, WithoutADeviceWaitsForEscOnlyOnATerminal) {
    // A driver name SDL does not know, so no device opens.
    const std::map<std::string, std::string> noDevice = {{"SDL_AUDIODRIVER", "no-such-driver"}};
    const std::string note = "trackplayer: no audio device found; --wav FILE renders the module to a file\n";
    // Without a terminal on stdin, both with no options and with --seconds 5, the player must exit
    // at once with code 1 and nothing on stdout.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"--seconds", "5"}}) {
        const ProcessResult result = runProcess(programPath("trackplayer"), args, "", 60, noDevice);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, note);
    }
    // With a terminal the banner is printed, and 200 ms later the player is still waiting.
    ChildProcess child(programPath("trackplayer"), {}, noDevice, ChildProcess::Input::Terminal);
    ASSERT_TRUE(child.waitForOutput("quiet music for loud machines", 30));
    usleep(200 * 1000);
    EXPECT_TRUE(child.running());
    child.write("\x1b");
    const ProcessResult result = child.wait(30);
    EXPECT_EQ(result.exitCode, 1);
    // After ESC the note follows a newline, which ends the banner's last line.
    EXPECT_EQ(result.err, "\n" + note);
}

TEST(Trackplayer, PlaysThroughTheDeviceWhatItRendersOffline) {
    const TempDir temp;
    const std::string& dir = temp.path;
    if (!diskDeviceOpens(dir))
        GTEST_SKIP() << "no SDL disk audio device: LoopingOutput::open fails under SDL_AUDIODRIVER=disk";

    const ProcessResult offline = runProcess(programPath("trackplayer"), {"--wav", dir + "/offline.wav"});
    ASSERT_EQ(offline.exitCode, 0) << offline.err;
    const std::vector<int16_t> rendered = readWavSamples(dir + "/offline.wav");

    // About two seconds through the device.
    const std::string audioFile = dir + "/device.raw";
    // 2 s * 44100 frames * 4 bytes per 16-bit stereo frame = 352800 bytes written to the device
    // file before ESC.
    const DeviceRun run = playThroughDiskDevice(dir, audioFile, 2 * 44100 * 4);
    ASSERT_EQ(run.exitCode, 0) << "trackplayer did not end normally after ESC";
    EXPECT_EQ(run.out, Banner);

    const std::string raw = readFileBytes(audioFile);
    // The device file holds raw 16-bit samples; halving the byte count drops an odd trailing byte.
    std::vector<int16_t> played(raw.size() / 2);
    std::memcpy(played.data(), raw.data(), played.size() * 2);
    // The device may write silence before playback starts; after ESC it loops
    // the last ring for a moment. Compare from the first sound to a ring before the end.
    const size_t playedStart = firstSound(played), renderedStart = firstSound(rendered);
    // 5304 frames of two channels, the length of the ring that the device repeats after ESC.
    const size_t ringSamples = 5304 * 2;
    // There must be more than two rings of sound after the first nonzero sample, so that the
    // compared span is not empty.
    ASSERT_GT(played.size(), playedStart + 2 * ringSamples);
    // The last ring is left out, since after ESC the device repeats it rather than playing new
    // audio.
    const size_t count = played.size() - playedStart - ringSamples;
    ASSERT_LE(renderedStart + count, rendered.size());
    // Both starts must fall on the same channel of the interleaved frames, or the comparison would
    // pair left samples with right ones.
    EXPECT_EQ(renderedStart % 2, playedStart % 2);
    EXPECT_EQ(std::memcmp(played.data() + playedStart, rendered.data() + renderedStart, count * 2), 0)
        << count / 2 << " frames compared";
}

}  // namespace
