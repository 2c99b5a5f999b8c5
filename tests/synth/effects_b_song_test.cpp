// Songs through the phaser, gate, compressor and filter-compressor: a test-only
// tone machine feeds the effect, whose pattern changes its bytes mid-song. The
// render repeats exactly, is not silent and differs from the dry tone.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AllMachines.h"
#include "Machine.h"
#include "RenderSong.h"
#include "SongWriter.h"

namespace {

// A known stereo signal: different sines on the two channels, always audible.
class TestToneMachine : public Machine {
public:
    bool work(float* buffer, int frames, bool) override {
        for (int i = 0; i < frames; ++i, ++frame) {
            buffer[2 * i] = float(8000 * std::sin(frame * 0.0627));
            buffer[2 * i + 1] = float(6000 * std::sin(frame * 0.094 + 1));
        }
        return true;
    }
    int64_t frame = 0;
};

// Type 1 has no machine class in the programs; the tests use it for the tone.
constexpr int toneType = 1;

const MachineKind toneKind{toneType, "TestToneMachine", []() -> Machine* { return new TestToneMachine; }, 0};
const MachineFactory& factoryWithTone() { return allMachinesWith(toneKind); }

constexpr int endTick = 8;
constexpr int framesPerTick = 2756;  // 120 beats per minute, 8 ticks per beat

// The tone through the effect (or straight to the master when `type` is 0).
std::vector<uint8_t> effectSong(int type, std::vector<uint8_t> initial, std::vector<uint8_t> row) {
    SongWriter w(120, 8);
    const int tone = w.addMachine(toneType);
    if (type == 0) {
        w.connectMaster(tone, 1.0f, 1.0f);
    } else {
        const int effect = w.addMachine(type, 0, initial);
        w.connect(tone, effect, 0.8f);
        w.connectMaster(effect, 1.0f, 1.0f);
        w.addPattern(effect, {{row, {}}, {{}, {}}});
        w.play(w.addTrack(effect), 3, 0);
    }
    w.setEnd(endTick);
    return w.build();
}

std::vector<int16_t> render(const std::vector<uint8_t>& blob) {
    LoadedSong loaded = loadSong(blob, factoryWithTone());
    EXPECT_TRUE(loaded.ok) << loaded.error.what;
    if (!loaded.ok) return {};
    return renderSong(loaded);
}

TEST(EffectSongs, RenderRepeatsExactlyAndChangesTheTone) {
    struct Case {
        int type;
        std::vector<uint8_t> initial, row;
    };
    const std::vector<Case> cases = {
        {11, {10, 120, 200, 150, 255}, {255, 255, 60, 255, 0}},
        {15, {100, 120}, {254, 40}},
        {17, {100, 5, 10, 60, 6}, {90, 255, 255, 255, 255}},
        {18, {0, 60, 80, 110, 8, 10, 5, 40, 4, 1}, {2, 255, 255, 255, 255, 255, 0, 0, 255, 0}},
        {18, {1, 90, 30, 100, 20, 0, 1, 255, 0, 1}, {4, 255, 255, 255, 255, 255, 0, 0, 255, 255}},
    };
    const std::vector<int16_t> dry = render(effectSong(0, {}, {}));
    ASSERT_EQ(dry.size(), size_t(2 * endTick * framesPerTick));
    for (const Case& c : cases) {
        const std::vector<uint8_t> blob = effectSong(c.type, c.initial, c.row);
        const std::vector<int16_t> first = render(blob);
        const std::vector<int16_t> second = render(blob);
        ASSERT_EQ(first.size(), dry.size()) << c.type;
        EXPECT_EQ(first, second) << c.type;
        EXPECT_NE(first, std::vector<int16_t>(first.size(), 0)) << c.type;
        EXPECT_NE(first, dry) << c.type;
    }
}

}  // namespace
