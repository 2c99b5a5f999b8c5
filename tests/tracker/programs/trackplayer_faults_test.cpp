// Faults at run time in trackplayer: the sound server going away while the
// module plays, a disk that fills up under --wav, a termination signal during
// a render. Each time the program says what happened, exits as its README
// states, leaves no file that looks complete and puts the terminal back.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Output.h"
#include "Process.h"
#include "TestServices.h"

namespace {

const std::string bannerEnd = "Nightfold - quiet music for loud machines";

void expectSameTerminal(const termios& before, const termios& after) {
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
}

TEST(TrackplayerFaults, FullDiskDuringWavFailsAndLeavesNoFile) {
    SmallDisk disk(64 * 1024);
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string wav = disk.path() + "/out.wav";
    const ProcessResult result = runProcess(programPath("trackplayer"), {"--wav", wav, "--seconds", "2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: " + wav + ": write failed: No space left on device\n");
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}

TEST(TrackplayerFaults, TerminationSignalDuringWavStopsTheRenderAndLeavesNoFile) {
    const TempDir temp;
    const std::string wav = temp.path + "/out.wav";
    ChildProcess child(programPath("trackplayer"), {"--wav", wav, "--seconds", "86400"}, {},
                       ChildProcess::Input::Terminal);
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

// The sound server dies while the module plays: trackplayer goes on, stops on
// ESC and returns the close result of a device that failed while playing;
// with the server kept, the same run returns 0.
TEST(TrackplayerFaults, SoundServerGoneWhilePlayingStillStopsOnEscWithTheFailedDeviceResult) {
    const TempDir temp;
    for (const bool serverDies : {false, true}) {
        SCOPED_TRACE(serverDies ? "server killed" : "server kept");
        const std::string serverDir = temp.path + (serverDies ? "/killed" : "/kept");
        std::filesystem::create_directory(serverDir);
        PulseServer server(serverDir);
        if (!server.problem().empty()) GTEST_SKIP() << server.problem();
        std::map<std::string, std::string> env = server.clientEnvironment();
        env["SDL_AUDIODRIVER"] = "pulseaudio";
        ChildProcess child(programPath("trackplayer"), {}, env, ChildProcess::Input::Terminal);
        termios before{};
        ASSERT_TRUE(child.terminalSettings(before));
        ASSERT_TRUE(child.waitForOutput(bannerEnd, 30));
        usleep(300 * 1000);  // the stream runs
        if (serverDies) server.kill();
        usleep(1000 * 1000);  // the device notices
        EXPECT_TRUE(child.running());
        child.write("\x1b");
        const ProcessResult result = child.wait(30);
        EXPECT_EQ(result.exitCode, serverDies ? NoDeviceCloseResult : 0) << result.err;
        EXPECT_EQ(result.signal, 0);
        termios after{};
        ASSERT_TRUE(child.terminalSettings(after));
        expectSameTerminal(before, after);
    }
}

}  // namespace
