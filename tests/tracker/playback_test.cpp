// Measuring passes by running the sequencer alone, against mixing them.
#include <gtest/gtest.h>

#include <vector>

#include "Effects.h"
#include "ModuleLoader.h"
#include "ModuleWriter.h"
#include "Output.h"
#include "Playback.h"
#include "Sequencer.h"

namespace {

constexpr int GlobalVolume = 192;

// Flow and timing effects across two patterns in the order 0 1 0 1: a tempo
// change, a pattern break into row 2, a pattern delay, and a jump back to
// order 0 that ends the pass before the order list does.
std::vector<uint8_t> flowModule() {
    ModuleWriter writer(2, 3, 125);
    const int first = writer.addPattern(16);
    const int second = writer.addPattern(8);
    InstrumentSpec instrument;
    instrument.samples = {loopedSine(600, 0.3, 8000)};
    writer.addInstrument(instrument);
    writer.setCell(first, 0, 0, PatternCell{49, 1, 0, 0, 0});
    writer.setCell(first, 4, 1, PatternCell{61, 1, 0, EffectSpeedTempo, 150});
    writer.setCell(first, 12, 0, PatternCell{0, 0, 0, EffectPatternBreak, 2});
    writer.setCell(second, 3, 1, PatternCell{56, 1, 0, EffectExtended, 0xE2});
    writer.setCell(second, 7, 0, PatternCell{0, 0, 0, EffectPositionJump, 0});
    writer.setOrder({uint8_t(first), uint8_t(second), uint8_t(first), uint8_t(second)}, 0);
    std::vector<uint8_t> image;
    writer.build(image);
    return image;
}

// Mixes from where the module stands until `passes` passes are over.
std::vector<float> mixPasses(TrackerModule* module, int passes) {
    const int block = output_state.framesPerBlock;
    std::vector<float> mix;
    PassCounter counter{passes};
    for (;;) {
        const size_t at = mix.size();
        mix.resize(at + 2 * size_t(block), 0.0f);
        const int got = mix_frames(module, mix.data() + at, block, &counter);
        mix.resize(at + 2 * size_t(got));
        if (got < block) return mix;
    }
}

TEST(Playback, MeasuredPassesLastAsLongAsMixedOnesAndLeaveAFreshStart) {
    configure_output(44100);
    const std::vector<uint8_t> image = flowModule();
    ModuleError error;
    TrackerModule* module = load_module(image.data(), image.size(), &error);
    ASSERT_NE(module, nullptr) << error.what;
    for (const int passes : {1, 2, 3}) {
        SCOPED_TRACE(passes);
        clear_voices();
        start_sequencer(module, GlobalVolume);
        const std::vector<float> fresh = mixPasses(module, passes);
        // Measuring leaves the module as a fresh start does: the next mix
        // is the same.
        const uint64_t measured = measure_passes(module, GlobalVolume, passes, uint64_t(1) << 32);
        EXPECT_EQ(measured, fresh.size() / 2);
        EXPECT_TRUE(mixPasses(module, passes) == fresh);
    }
    // Cut at the limit.
    EXPECT_EQ(measure_passes(module, GlobalVolume, 3, 1000), 1000u);
    free_module(module);
}

}  // namespace
