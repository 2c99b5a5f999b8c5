// Faults at run time in trackplayer: the sound server going away while the
// module plays, a disk that fills up under --wav, a termination signal during
// a render. Each time the program says what happened, exits as its README
// states, leaves no file that looks complete and puts the terminal back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Process.h"
#include "TestServices.h"

namespace {

const std::string bannerEnd = "Nightfold - quiet music for loud machines";

TEST(TrackplayerFaults, FullDiskDuringWavFailsAndLeavesNoFile) {
    SmallDisk disk(64 * 1024);
    if (!disk.problem().empty()) GTEST_SKIP() << disk.problem();
    const std::string wav = disk.path() + "/out.wav";
    const ProcessResult result = runProcess(programPath("trackplayer"), {"--wav", wav, "--seconds", "2"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.err, "error: " + wav + ": write failed: No space left on device\n");
    EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
}

TEST(TrackplayerFaults, TerminationSignalsGoToTheMainThreadThatWatchesForThem) {
    expectTerminationSignalsGoToTheMainThread("trackplayer", {}, bannerEnd);
}

TEST(TrackplayerFaults, TerminationSignalDuringWavStopsTheRenderAndLeavesNoFile) {
    const TempDir temp;
    const std::string wav = temp.path + "/out.wav";
    expectRenderStopsOnTermination("trackplayer", {"--wav", wav, "--seconds", "86400"}, wav);
}

// The sound server dies while the module plays: trackplayer says so and ends
// with exit code 1; with the server kept, it plays until ESC and returns 0.
TEST(TrackplayerFaults, SoundServerGoneWhilePlayingEndsWithAMessage) {
    const TempDir temp;
    for (const bool serverDies : {false, true}) {
        SCOPED_TRACE(serverDies ? "server killed" : "server kept");
        const std::string serverDir = temp.path + (serverDies ? "/killed" : "/kept");
        std::filesystem::create_directory(serverDir);
        const ServerPlay play = playIntoServer("trackplayer", {}, serverDir, bannerEnd, serverDies);
        if (!play.problem.empty()) GTEST_SKIP() << play.problem;
        EXPECT_EQ(play.result.exitCode, serverDies ? 1 : 0) << play.result.err;
        EXPECT_EQ(play.result.signal, 0);
        EXPECT_EQ(play.result.err, serverDies ? "error: the sound device went away while playing\n" : "");
    }
}

}  // namespace
