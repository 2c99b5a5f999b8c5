// Playing XM modules: which side panning is heard on in each format, the
// self-checking test modules whose channel pairs must render alike, and the
// last of 64 channels.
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
// file (the left side keeps 1/256 of it, as standard XM panning gives), on the
// left from a module image.
TEST(PanningReading, XmFilesHear255OnTheRightModuleImagesOnTheLeft) {
    const std::vector<uint8_t> file = panned_tone_xm();
    const std::unique_ptr<TrackerEngine> fromXm = TrackerEngine::load(file.data(), file.size());
    ASSERT_NE(fromXm, nullptr);
    EXPECT_EQ(fromXm->starting_global_volume(), XmStartingGlobalVolume);
    const Sides xmSides = render_sides(*fromXm, 4000);
    EXPECT_GT(xmSides.right, 0.0);
    EXPECT_NEAR(xmSides.left, xmSides.right / 256, xmSides.right / 2000);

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
            if (v % player.voicePairDistance == channel) {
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

// The self-checking test modules. libxm_volume_envelope.xm: channel 0 plays
// envelopes (interpolated points, sustain, key-off, fade-out, loops, Lxx
// beside a new instrument, delayed notes), channel 1 the same volumes written
// in its volume column; the two render alike, sample for sample, through a
// whole pass (their panning aside). (libxm_effect_memory.xm, listed as
// self-checking too, holds no such pair in this version of the file: its
// channel 1 plays the plain note while channel 0 slides, and openmpt123 and
// xmp render the two as differently as this player does. The comparison
// with openmpt123 holds it instead.)
// Channels 0 and 1 of a test module, each rendered alone through one pass.
struct ChannelPair {
    std::vector<float> first, second;
    std::vector<int> orders;  // of every frame
};
ChannelPair render_pair(const char* name) {
    ChannelPair pair;
    std::vector<int> secondOrders;
    pair.first = render_channel(xm_test_module(name), 0, pair.orders);
    pair.second = render_channel(xm_test_module(name), 1, secondOrders);
    EXPECT_EQ(pair.orders, secondOrders);
    EXPECT_FALSE(pair.orders.empty());
    return pair;
}

TEST(XmSelfCheck, VolumeEnvelopePairRendersAlike) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    const ChannelPair pair = render_pair("libxm_volume_envelope.xm");
    const std::vector<float>& envelope = pair.first;
    const std::vector<float>& column = pair.second;
    ASSERT_EQ(envelope.size(), column.size());
    EXPECT_EQ(pair.orders.back(), 4);  // every order played
    size_t differing = 0;
    double power = 0;
    for (size_t i = 0; i < envelope.size(); ++i) {
        differing += envelope[i] != column[i];
        power += double(envelope[i]) * envelope[i];
    }
    EXPECT_GT(envelope.size(), 44100u * 20);
    EXPECT_GT(power, 0.0);
    EXPECT_EQ(differing, 0u) << "of " << envelope.size() << " frames";
}

// libxm_sample_ping_pong.xm: channel 0 plays a forward loop that holds the
// frames of channel 1's ping-pong loop there and back, each end frame twice.
// This player turns a ping-pong loop at its end position instead, as the
// reference replayer (openmpt123) does, so the pair differs around the turns
// only: about 28 dB under the signal (openmpt123's pair: 29.9 dB).
TEST(XmSelfCheck, PingPongPairDiffersOnlyAroundTheTurns) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    const ChannelPair pair = render_pair("libxm_sample_ping_pong.xm");
    const std::vector<float>& unrolled = pair.first;
    const std::vector<float>& turning = pair.second;
    ASSERT_EQ(unrolled.size(), turning.size());
    double power = 0, difference = 0;
    for (size_t i = 0; i < unrolled.size(); ++i) {
        power += double(unrolled[i]) * unrolled[i];
        difference += double(unrolled[i] - turning[i]) * (unrolled[i] - turning[i]);
    }
    EXPECT_GT(power, 0.0);
    EXPECT_GT(10 * std::log10(power / difference), 25.0);
}

// Two notes, then two more on the same channels `first` and `second` of an XM
// file of `channels` channels; the second pair moves each channel to the
// other voice of its pair while the first fades out.
std::vector<uint8_t> four_note_xm(int channels, int first, int second) {
    XmWriter writer;
    writer.channels = uint16_t(channels);
    const int pattern = writer.addPattern(8);
    XmSampleSpec square;
    for (int i = 0; i < 64; ++i) square.frames.push_back(int16_t(i < 32 ? 9000 : -9000));
    square.sixteenBit = true;
    square.loopBits = 1;
    square.loopLength = 64;
    XmInstrumentSpec instrument;
    instrument.samples = {square};
    writer.instruments = {instrument};
    writer.cell(pattern, 0, first) = PatternCell{49, 1, 0, 0, 0};
    writer.cell(pattern, 0, second) = PatternCell{56, 1, 0x10 + 0x30, 0, 0};
    writer.cell(pattern, 4, first) = PatternCell{52, 1, 0, 0, 0};
    writer.cell(pattern, 4, second) = PatternCell{61, 1, 0x10 + 0x20, 0, 0};
    return writer.build();
}

// The last of 64 channels plays, on its own pair of voices: notes on channels
// 1 and 64 render exactly as the same notes on channels 1 and 2 of a
// two-channel file (the voices mix in the same order), and the levels show
// those two channels alone, after the second notes too.
TEST(XmChannels, SixtyFourChannelsPlayTheFirstAndTheLast) {
    const std::vector<uint8_t> wideFile = four_note_xm(64, 0, 63);
    const std::vector<uint8_t> narrowFile = four_note_xm(2, 0, 1);
    const std::unique_ptr<TrackerEngine> wide = TrackerEngine::load(wideFile.data(), wideFile.size());
    const std::unique_ptr<TrackerEngine> narrow = TrackerEngine::load(narrowFile.data(), narrowFile.size());
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    EXPECT_EQ(wide->module().header.channelCount, 64);

    // 6 rows of 6 ticks of 882 frames: the second notes play from row 4.
    constexpr int Frames = 6 * 6 * 882;
    std::vector<int16_t> wideOut(2 * size_t(Frames)), narrowOut(2 * size_t(Frames));
    ASSERT_EQ(wide->render(wideOut.data(), Frames), Frames);
    ASSERT_EQ(narrow->render(narrowOut.data(), Frames), Frames);
    EXPECT_EQ(wideOut, narrowOut);
    double power = 0;
    for (int16_t v : wideOut) power += double(v) * v;
    EXPECT_GT(power, 0.0);

    uint8_t levels[MaxModuleChannels];
    std::fill(std::begin(levels), std::end(levels), uint8_t(99));
    wide->channel_levels(levels);
    for (int c = 0; c < 64; ++c) {
        if (c == 0 || c == 63) EXPECT_GT(levels[c], 0) << "channel " << c + 1;
        else EXPECT_EQ(levels[c], 0) << "channel " << c + 1;
    }
}

}  // namespace
