// Faults at run time in the synthesizer programs: the sound server going away
// while a song plays, a disk that fills up under --wav, a termination signal
// during a render. Each time the program says what happened, exits as its
// README states, leaves no file that looks complete and puts the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Process.h"
#include "SongWriter.h"
#include "TestServices.h"

namespace {

const std::vector<std::string> programs = {"synthplayer_one", "synthplayer_two"};
// The last line of each program's banner, printed once the device runs.
const std::string bannerEnd[] = {"Press ESC to quit.\n", "(moonquarter.example.org)         \n"};

// A silent song (the master alone) of `endTick` ticks of 2756 frames.
std::string writeSong(const std::string& dir, uint32_t endTick) {
    SongWriter song(120, 8);
    song.addTrack(0);
    song.setEnd(endTick);
    const std::string path = dir + "/song" + std::to_string(endTick) + ".song";
    writeFileBytes(path, song.build());
    return path;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
    return names;
}

// The terminal modes a test compares before and after a run.
void expectSameTerminal(const termios& before, const termios& after) {
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

// A disk that fills up during --wav: a clear error, exit code 1, and neither
// the file nor its unfinished temporary left behind.
TEST(SynthFaults, FullDiskDuringWavFailsAndLeavesNoFile) {
    SmallDisk disk(64 * 1024);
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const TempDir temp;
    const std::string song = writeSong(temp.path, 40);  // 441 KB of frames
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string wav = disk.path() + "/out.wav";
        const ProcessResult result = runProcess(programPath(program), {"--song", song, "--wav", wav});
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.err, "error: " + wav + ": write failed: No space left on device\n");
        EXPECT_EQ(filesIn(disk.path()), std::vector<std::string>{});
    }
}

// SIGTERM in the middle of a render stops it: exit code 1, a note, no file.
TEST(SynthFaults, TerminationSignalDuringWavStopsTheRenderAndLeavesNoFile) {
    const TempDir temp;
    const std::string song = writeSong(temp.path, 1000000);  // about 17 hours
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string wav = temp.path + "/" + program + ".wav";
        ChildProcess child(programPath(program), {"--song", song, "--wav", wav}, {}, ChildProcess::Input::Terminal);
        termios before{};
        ASSERT_TRUE(child.terminalSettings(before));
        waitForUnfinishedFile(child, wav, 1 << 20);
        ASSERT_TRUE(child.running());
        child.signal(SIGTERM);
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_EQ(result.signal, 0);
        EXPECT_NE(result.err.find("stopped: " + wav + " not written\n"), std::string::npos) << result.err;
        EXPECT_FALSE(std::filesystem::exists(wav));
        EXPECT_EQ(unfinishedFile(wav), "");
        termios after{};
        ASSERT_TRUE(child.terminalSettings(after));
        expectSameTerminal(before, after);
    }
}

// The sound server dies while a song plays: the program goes on (the device
// keeps time without sound), still stops on ESC with exit code 0 and restores
// the terminal.
TEST(SynthFaults, SoundServerGoneWhilePlayingStillStopsOnEsc) {
    const TempDir temp;
    const std::string song = writeSong(temp.path, 1000000);
    for (size_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE(programs[p]);
        const std::string serverDir = temp.path + "/" + programs[p];
        std::filesystem::create_directory(serverDir);
        PulseServer server(serverDir);
        if (!server.problem().empty()) GTEST_SKIP() << server.problem();
        std::map<std::string, std::string> env = server.clientEnvironment();
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        ChildProcess child(programPath(programs[p]), {"--song", song}, env, ChildProcess::Input::Terminal);
        termios before{};
        ASSERT_TRUE(child.terminalSettings(before));
        ASSERT_TRUE(child.waitForOutput(bannerEnd[p], 30));
        usleep(300 * 1000);  // the stream runs
        server.kill();
        usleep(1000 * 1000);  // the device notices
        EXPECT_TRUE(child.running());
        child.write("\x1b");
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.signal, 0);
        termios after{};
        ASSERT_TRUE(child.terminalSettings(after));
        expectSameTerminal(before, after);
    }
}

}  // namespace
