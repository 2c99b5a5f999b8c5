// Engines: measured passes against rendered ones, seeking, and players that
// share nothing: two engines rendering side by side, and measuring that
// leaves what follows as it was.
#include <gtest/gtest.h>

#include <vector>

#include "CraftedModules.h"
#include "TrackerEngine.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

std::unique_ptr<TrackerEngine> load(const std::vector<uint8_t>& bytes) {
    ModuleError error;
    std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(bytes.data(), bytes.size(), &error);
    EXPECT_NE(engine, nullptr) << error.what << " at byte " << error.offset;
    return engine;
}

// Renders in calls of `chunk` frames until the music ends or `limit` frames.
std::vector<int16_t> render(TrackerEngine& engine, int chunk, size_t limit) {
    std::vector<int16_t> out;
    while (out.size() < 2 * limit) {
        const size_t at = out.size();
        out.resize(at + 2 * size_t(chunk));
        const int got = engine.render(out.data() + at, chunk);
        out.resize(at + 2 * size_t(got));
        if (got < chunk) break;
    }
    return out;
}

TEST(Engine, MeasuredPassesLastAsLongAsRenderedOnes) {
    const std::vector<uint8_t> image = flow_module_image();
    for (const int passes : {1, 2, 3}) {
        SCOPED_TRACE(passes);
        std::unique_ptr<TrackerEngine> engine = load(image);
        ASSERT_NE(engine, nullptr);
        const uint64_t measured = engine->length(passes, uint64_t(1) << 32);
        engine->set_passes(passes);
        const std::vector<int16_t> rendered = render(*engine, 1000, size_t(1) << 24);
        EXPECT_EQ(measured, rendered.size() / 2);
        int16_t after[2 * 10];
        EXPECT_EQ(engine->render(after, 10), 0);
    }
    // Cut at the limit.
    EXPECT_EQ(load(image)->length(3, 1000), 1000u);
}

// The frames follow the block grid whatever the calls' sizes, and a seek
// gives exactly what a render from the start gives there.
TEST(Engine, CallSizesAndSeeksGiveTheFramesOfOneRender) {
    const std::vector<uint8_t> image = flow_module_image();
    const std::vector<int16_t> whole = render(*load(image), 884, 40000);
    ASSERT_EQ(whole.size(), 2u * 40000 + 2 * (884 - 40000 % 884));
    const std::vector<int16_t> small = render(*load(image), 333, 40000);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), whole.begin()));
    for (const uint64_t at : {uint64_t(0), uint64_t(884 * 7), uint64_t(12345)}) {
        std::unique_ptr<TrackerEngine> engine = load(image);
        ASSERT_TRUE(engine->seek(at));
        const std::vector<int16_t> rest = render(*engine, 1000, 10000);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + long(2 * at))) << "from frame " << at;
    }
    std::unique_ptr<TrackerEngine> ending = load(image);
    ending->set_passes(1);
    EXPECT_FALSE(ending->seek(uint64_t(1) << 30));
}

// Two engines rendering in turns, in calls of different sizes, each get the
// render they get alone: two modules, and two players of one module (whose
// E5x changes a finetune for its own player only).
TEST(Engine, EnginesRenderingSideBySideGetTheirOwnRenders) {
    const std::vector<uint8_t> embedded(trackplayer_module, trackplayer_module + trackplayer_module_size);
    const std::vector<uint8_t> flow = flow_module_image();
    const std::vector<uint8_t> finetune = late_finetune_image();
    constexpr size_t Frames = 3 * 44100;
    struct Pair {
        const std::vector<uint8_t>& first;
        const std::vector<uint8_t>& second;
    };
    for (const Pair& pair : {Pair{embedded, flow}, Pair{finetune, finetune}}) {
        const std::vector<int16_t> alone1 = render(*load(pair.first), 884, Frames);
        const std::vector<int16_t> alone2 = render(*load(pair.second), 884, Frames);
        std::unique_ptr<TrackerEngine> one = load(pair.first);
        // The second plays the first's module itself when both are the same.
        std::unique_ptr<TrackerEngine> owner = &pair.first == &pair.second ? nullptr : load(pair.second);
        TrackerEngine two(owner ? owner->module() : one->module(), one->starting_global_volume());
        std::vector<int16_t> together1(2 * Frames), together2(2 * Frames);
        size_t done1 = 0, done2 = 0;
        for (int turn = 0; done1 < Frames || done2 < Frames; ++turn) {
            const size_t chunk1 = std::min<size_t>(Frames - done1, 500 + 137 * (turn % 5));
            const size_t chunk2 = std::min<size_t>(Frames - done2, 1500 - 211 * (turn % 3));
            done1 += size_t(one->render(together1.data() + 2 * done1, int(chunk1)));
            done2 += size_t(two.render(together2.data() + 2 * done2, int(chunk2)));
        }
        EXPECT_TRUE(std::equal(together1.begin(), together1.end(), alone1.begin()));
        EXPECT_TRUE(std::equal(together2.begin(), together2.end(), alone2.begin()));
    }
}

// E5x met while measuring a pass must not reach the render after it: the
// note before the E5x keeps its finetune of -108 in the first pass.
TEST(Engine, MeasuringLeavesTheRenderAsItWas) {
    const std::vector<uint8_t> image = late_finetune_image();
    const std::vector<int16_t> plain = render(*load(image), 884, 4 * 44100);
    std::unique_ptr<TrackerEngine> measured = load(image);
    EXPECT_GT(measured->length(2, uint64_t(1) << 30), 0u);
    EXPECT_EQ(render(*measured, 884, 4 * 44100), plain);

    // The finetune the E5x sets holds for the notes after it, so the second
    // pass is not the first again; a fresh start (a seek) is.
    const size_t pass = size_t(load(image)->length(1, uint64_t(1) << 30));
    ASSERT_LT(2 * pass, plain.size() / 2);
    EXPECT_FALSE(std::equal(plain.begin(), plain.begin() + long(2 * pass), plain.begin() + long(2 * pass)));
    ASSERT_TRUE(measured->seek(0));
    EXPECT_EQ(render(*measured, 884, 4 * 44100), plain);
}

}  // namespace
