// Playing XM modules: which side panning is heard on in each format, and the
// self-checking test modules whose channel pairs must render alike.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CraftedModules.h"
#include "FileBytes.h"
#include "TrackerEngine.h"
#include "XmReader.h"

namespace {

// Left and right sums of the absolute values of a render.
struct Sides {
    double left = 0;
    double right = 0;
};

Sides render_sides(TrackerEngine& engine, int frames) {
    std::vector<int16_t> out(size_t(frames) * 2);
    engine.render(out.data(), frames);
    Sides sides;
    for (int i = 0; i < frames; ++i) {
        sides.left += std::abs(out[2 * size_t(i)]);
        sides.right += std::abs(out[2 * size_t(i) + 1]);
    }
    return sides;
}

// A note on a sample panned fully to 255: heard on the right from an XM
// file, on the left from a module image.
TEST(PanningReading, XmFilesHear255OnTheRightModuleImagesOnTheLeft) {
    const std::vector<uint8_t> file = panned_tone_xm();
    const std::unique_ptr<TrackerEngine> fromXm = TrackerEngine::load(file.data(), file.size());
    ASSERT_NE(fromXm, nullptr);
    EXPECT_EQ(fromXm->starting_global_volume(), XmStartingGlobalVolume);
    const Sides xmSides = render_sides(*fromXm, 4000);
    EXPECT_EQ(xmSides.left, 0.0);
    EXPECT_GT(xmSides.right, 0.0);

    const std::vector<uint8_t> image = panned_tone_image();
    const std::unique_ptr<TrackerEngine> fromImage = TrackerEngine::load(image.data(), image.size());
    ASSERT_NE(fromImage, nullptr);
    EXPECT_EQ(fromImage->module().panningReading, PanningHighIsLeft);
    EXPECT_EQ(fromImage->starting_global_volume(), ImageStartingGlobalVolume);
    const Sides imageSides = render_sides(*fromImage, 4000);
    EXPECT_GT(imageSides.left, 0.0);
    EXPECT_EQ(imageSides.right, 0.0);
}

// Renders one channel alone, tick by tick, through one pass of the order
// list, both sides at the voice's volume, so that the pairs' panning (1 and 255, not exact
// mirrors) plays no part. Returns the left side; `orders` gets the order
// position of every frame.
std::vector<float> render_channel(const std::string& file, int channel, std::vector<int>& orders) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform::readFileBytes(file.c_str(), bytes));
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(bytes.data(), bytes.size());
    EXPECT_NE(engine, nullptr);
    if (!engine) return {};
    TrackerPlayer player(engine->module(), XmStartingGlobalVolume, TestRate);
    std::vector<float> left;
    orders.clear();
    for (;;) {
        if (player.tick == 0 && player.pendingOrder >= 0 && player.pendingOrder <= player.orderPosition)
            break;  // the next row starts a second pass
        on_tick(player);
        for (int v = 0; v < VoiceCount; ++v) {
            Voice& voice = player.voices[v];
            if (v % 32 == channel) {
                voice.leftGain = voice.rightGain = voice.volume;
            } else {
                voice.leftGain = voice.rightGain = voice.currentLeftGain = voice.currentRightGain = 0;
                voice.rampFramesLeft = 0;
            }
        }
        std::vector<float> mix(size_t(player.framesPerTick) * 2, 0.0f);
        mix_voices(player.voices, mix.data(), player.framesPerTick, player.output.rampLength);
        for (int i = 0; i < player.framesPerTick; ++i) {
            left.push_back(mix[2 * size_t(i)]);
            orders.push_back(player.orderPosition);
        }
    }
    return left;
}

// libxm_volume_envelope.xm: channel 0 plays envelopes, channel 1 the same
// volumes written in its volume column. Orders 0 and 1 (interpolated points,
// sustain, key-off, fade-out, points between ticks) render identically. Orders
// 2 to 4 take rules this player plays differently on purpose: an envelope loop
// is taken even after key-off when its end is the sustain point (the loop test
// comes first), an Lxx beside a new instrument moves the envelope after the
// instrument reset, and a delayed note (EDx) shows the unstepped envelope on
// its first tick.
TEST(XmSelfCheck, VolumeEnvelopePairsRenderAlikeWhereThePlayerAgrees) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    const std::string file = xm_test_module("libxm_volume_envelope.xm");
    std::vector<int> orders0, orders1;
    const std::vector<float> envelope = render_channel(file, 0, orders0);
    const std::vector<float> column = render_channel(file, 1, orders1);
    ASSERT_EQ(envelope.size(), column.size());
    ASSERT_EQ(orders0, orders1);
    size_t compared = 0, differing = 0;
    double power = 0;
    for (size_t i = 0; i < envelope.size(); ++i) {
        if (orders0[i] > 1) break;
        ++compared;
        differing += envelope[i] != column[i];
        power += double(envelope[i]) * envelope[i];
    }
    EXPECT_GT(compared, 44100u * 20);
    EXPECT_GT(power, 0.0);
    EXPECT_EQ(differing, 0u) << "of " << compared << " frames";
}

}  // namespace
