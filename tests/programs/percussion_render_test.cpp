// The percussion machines in the real programs: a small song per machine type
// rendered with --wav twice gives the same sound, and not silence; the second
// program, which does not link the pitch-sweep drum, refuses type 6.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CraftedSongs.h"
#include "Process.h"

namespace {

constexpr size_t wavHeaderBytes = 44;

TEST(PercussionRender, EachMachineRendersTheSameSoundTwice) {
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const PercussionSong& song : percussionSongs()) {
        const std::string songPath = dir + "/" + std::to_string(song.type) + ".song";
        writeFileBytes(songPath, song.blob);
        std::vector<std::string> programs = {"synthplayer_one"};
        if (song.inSecondProgram) programs.push_back("synthplayer_two");
        for (const std::string& program : programs) {
            std::string renders[2];
            for (int run = 0; run < 2; ++run) {
                const std::string wav =
                    dir + "/" + program + "-" + std::to_string(song.type) + "-" + std::to_string(run) + ".wav";
                const ProcessResult result = runProcess(programPath(program), {"--song", songPath, "--wav", wav});
                ASSERT_EQ(result.exitCode, 0) << song.name << " in " << program << ": " << result.err;
                renders[run] = readFileBytes(wav);
            }
            // 32 ticks of 2756 frames, 4 bytes each.
            ASSERT_EQ(renders[0].size(), wavHeaderBytes + 32u * 2756u * 4u) << song.name << " in " << program;
            EXPECT_EQ(renders[0], renders[1]) << song.name << " in " << program;
            bool silent = true;
            for (size_t i = wavHeaderBytes; i < renders[0].size() && silent; ++i) silent = renders[0][i] == 0;
            EXPECT_FALSE(silent) << song.name << " in " << program;
        }
    }
}

TEST(PercussionRender, SecondProgramRefusesThePitchSweepDrum) {
    const TempDir temp;
    const std::string songPath = temp.path + "/sweep.song";
    writeFileBytes(songPath, percussionSongs()[2].blob);
    const ProcessResult result =
        runProcess(programPath("synthplayer_two"), {"--song", songPath, "--wav", temp.path + "/sweep.wav"});
    EXPECT_EQ(result.exitCode, 2);
    EXPECT_EQ(result.out, "Error machine 6\n");
    EXPECT_EQ(result.err,
              "synthplayer_two: machine type 6 (sweepdrum) is not in this program; synthplayer_one has it\n");
}

}  // namespace
