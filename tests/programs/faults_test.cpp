// Faults at run time in the synthesizer programs: the sound server going away
// while a song plays, a disk that fills up under --wav, a termination signal
// during a render. Each time the program says what happened, exits as its
// README states, leaves no file that looks complete and puts the terminal back.
#include <gtest/gtest.h>

#include <filesystem>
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
TEST(SynthFaults, TerminationSignalsGoToTheMainThreadThatWatchesForThem) {
    expectTerminationSignalsGoToTheMainThread("synthplayer_one", {}, "Press ESC to quit.\n");
}

TEST(SynthFaults, TerminationSignalDuringWavStopsTheRenderAndLeavesNoFile) {
    const TempDir temp;
    const std::string song = writeSong(temp.path, 1000000);  // about 17 hours
    for (const std::string& program : programs) {
        SCOPED_TRACE(program);
        const std::string wav = temp.path + "/" + program + ".wav";
        expectRenderStopsOnTermination(program, {"--song", song, "--wav", wav}, wav);
    }
}

// The sound server dies while a song plays: the program says so, ends with
// exit code 1 and restores the terminal.
TEST(SynthFaults, SoundServerGoneWhilePlayingEndsWithAMessage) {
    const TempDir temp;
    const std::string song = writeSong(temp.path, 1000000);
    for (size_t p = 0; p < programs.size(); ++p) {
        SCOPED_TRACE(programs[p]);
        const std::string serverDir = temp.path + "/" + programs[p];
        std::filesystem::create_directory(serverDir);
        const ServerPlay play = playIntoServer(programs[p], {"--song", song}, serverDir, bannerEnd[p], true);
        if (!play.problem.empty()) GTEST_SKIP() << play.problem;
        EXPECT_EQ(play.result.exitCode, 1) << play.result.err;
        EXPECT_EQ(play.result.signal, 0);
        EXPECT_EQ(play.result.err, "error: the sound device went away while playing\n");
    }
}

}  // namespace
