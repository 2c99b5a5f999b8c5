// The real programs render songs with the phaser, gate, compressor and
// filter-compressor to WAV files, identically on two runs, and refuse the
// types they do not link with the machine-type error.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "CraftedSongs.h"
#include "Process.h"

namespace {

// Pairs a program with one dynamics effect, so each effect is rendered by the program expected to
// load it.
struct ProgramCase {
    const char* program;
    EffectCase effect;
};

TEST(EffectsRender, WavIsIdenticalOnTwoRuns) {
    // The first three dynamics effects go to synthplayer_one and the fourth to synthplayer_two.
    const std::vector<ProgramCase> cases = {
        {"synthplayer_one", dynamicsEffects()[0]},
        {"synthplayer_one", dynamicsEffects()[1]},
        {"synthplayer_one", dynamicsEffects()[2]},
        {"synthplayer_two", dynamicsEffects()[3]},
    };
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const ProgramCase& c : cases) {
        const int type = c.effect.type;
        const std::string song = dir + "/type" + std::to_string(type) + ".song";
        writeFileBytes(song, dynamicsEffectSong(c.effect));
        // Each run writes its own WAV path, so a second run that writes nothing can't pass by
        // rereading the first run's file.
        std::string renders[2];
        for (int run = 0; run < 2; ++run) {
            const std::string wav = dir + "/type" + std::to_string(type) + "_" + std::to_string(run) + ".wav";
            const ProcessResult result = runProcess(programPath(c.program), {"--song", song, "--wav", wav});
            EXPECT_EQ(result.exitCode, 0) << type << ": " << result.err;
            renders[run] = readFileBytes(wav);
        }
        // The render must be longer than 6 × 2756 frames of 4 bytes each, that is more than 66,144
        // bytes.
        EXPECT_GT(renders[0].size(), size_t(6 * 2756 * 4)) << type;
        EXPECT_EQ(renders[0], renders[1]) << type;
    }
}

// The error line, and on standard error which program has the type; no
// file, exit code 2.
TEST(EffectsRender, TypesAProgramDoesNotLinkGiveTheMachineError) {
    struct Case {
        const char* program;
        int type;
        std::string meaning;
    };
    // Only type 12 is named by no program, so its message names no other player.
    const std::vector<Case> cases = {
        {"synthplayer_one", 18, "machine type 18 (filtercompressor) is not in this program; synthplayer_two has it"},
        {"synthplayer_two", 11, "machine type 11 (phaser) is not in this program; synthplayer_one has it"},
        {"synthplayer_two", 15, "machine type 15 (gate) is not in this program; synthplayer_one has it"},
        {"synthplayer_two", 17, "machine type 17 (compressor) is not in this program; synthplayer_one has it"},
        {"synthplayer_one", 12, "machine type 12 is not in this program; no player here has it"},
    };
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.type));
        const std::string song = dir + "/type" + std::to_string(c.type) + ".song";
        // Only the type is set and the other two members are left empty, since the program should
        // stop at the machine type.
        writeFileBytes(song, dynamicsEffectSong({c.type, {}, {}}));
        // Every case names the same unused.wav, so a file left by one case also fails the check in
        // every later case.
        const ProcessResult result = runProcess(programPath(c.program), {"--song", song, "--wav", dir + "/unused.wav"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "Error machine " + std::to_string(c.type) + "\n");
        EXPECT_EQ(result.err, std::string(c.program) + ": " + c.meaning + "\n");
        // Checked after the exit, so the program must not have created the file at any point in
        // its run.
        EXPECT_FALSE(std::filesystem::exists(dir + "/unused.wav"));
    }
}

}  // namespace
