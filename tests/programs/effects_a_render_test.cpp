// Songs through the echo, chorus, reverb, equalizer and clipper: rendered in
// process from a test tone, and by the real programs, which must load them.
#include <gtest/gtest.h>

#include "CraftedSongs.h"
#include "Process.h"
#include "RenderSong.h"

namespace {

constexpr int framesPerTick = 5512;  // 120 beats per minute, 4 ticks per beat
constexpr int songTicks = 16;
constexpr int toneFrames = clickToneFrames;  // the tone stops halfway

// Once their input stops, the echo and the reverb tail go on; the others fall silent.
bool soundsAfterInput(const EffectCase& effect) { return effect.type == 9 || effect.type == 14; }

double energy(const std::vector<int16_t>& samples, size_t fromFrame, size_t toFrame) {
    double sum = 0.0;
    for (size_t i = 2 * fromFrame; i < 2 * toFrame && i < samples.size(); ++i) sum += double(samples[i]) * samples[i];
    return sum;
}

TEST(EffectsRender, ToneThroughEachEffectRendersTheSameTwice) {
    for (const EffectCase& effect : delayAndToneEffects()) {
        SCOPED_TRACE("machine type " + std::to_string(effect.type));
        LoadedSong first = loadSong(delayAndToneEffectSong(effect, true), machinesWithClickTone());
        ASSERT_TRUE(first.ok) << first.error.what;
        const std::vector<int16_t> a = renderSong(first);
        LoadedSong second = loadSong(delayAndToneEffectSong(effect, true), machinesWithClickTone());
        ASSERT_TRUE(second.ok);
        const std::vector<int16_t> b = renderSong(second);
        ASSERT_EQ(a.size(), size_t(2 * songTicks * framesPerTick));
        EXPECT_EQ(a, b);
        EXPECT_GT(energy(a, 0, toneFrames), 0.0);
        // Once the tone stops, the echo and the reverb tail go on; the others fall silent.
        const double after = energy(a, toneFrames + 128, toneFrames + 4096);
        if (soundsAfterInput(effect)) {
            EXPECT_GT(after, 0.0);
        } else {
            EXPECT_EQ(after, 0.0);
        }
    }
}

// Each effect alone (no source) loads and renders in every program that links
// it, the same file twice; synthplayer_two has no chorus.
TEST(EffectsRender, ProgramsLoadTheirEffects) {
    const TempDir temp;
    const std::string& dir = temp.path;
    for (const EffectCase& effect : delayAndToneEffects()) {
        const std::string songPath = dir + "/effect" + std::to_string(effect.type) + ".song";
        const std::vector<uint8_t> blob = delayAndToneEffectSong(effect, false);
        writeFileBytes(songPath, blob);
        for (const char* program : {"synthplayer_one", "synthplayer_two"}) {
            SCOPED_TRACE(std::string(program) + " type " + std::to_string(effect.type));
            const std::string wav1 = dir + "/" + program + std::to_string(effect.type) + "a.wav";
            const std::string wav2 = dir + "/" + program + std::to_string(effect.type) + "b.wav";
            const ProcessResult r1 = runProcess(programPath(program), {"--song", songPath, "--wav", wav1});
            if (effect.type == 10 && std::string(program) == "synthplayer_two") {
                EXPECT_EQ(r1.exitCode, 2);
                EXPECT_EQ(r1.out, "Error machine 10\n");
                continue;
            }
            EXPECT_EQ(r1.exitCode, 0) << r1.err;
            const ProcessResult r2 = runProcess(programPath(program), {"--song", songPath, "--wav", wav2});
            EXPECT_EQ(r2.exitCode, 0) << r2.err;
            const std::string bytes = readFileBytes(wav1);
            EXPECT_EQ(bytes.size(), 44u + 4u * songTicks * framesPerTick);
            EXPECT_EQ(bytes, readFileBytes(wav2));
        }
    }
}

}  // namespace
