// The shelving equalizer: band gains measured on sines, the corner fix-up and
// calls without input.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "EqualizerMachine.h"
#include "MachineHarness.h"
#include "RuntimeRandom.h"

namespace {

constexpr uint8_t keep = 255;

std::vector<float> sine(double hertz, int frames, double amplitude = 1000.0) {
    std::vector<float> out(2 * size_t(frames));
    for (int f = 0; f < frames; ++f) {
        const float v = float(amplitude * std::sin(2 * M_PI * hertz * f / 44100.0));
        out[2 * size_t(f)] = v;
        out[2 * size_t(f) + 1] = v;
    }
    return out;
}

// Gain in dB of `out` over `in`, from the RMS of the second half (past the settling).
double gainDecibels(const std::vector<float>& in, const std::vector<float>& out, int channel) {
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t i = in.size() / 2 + size_t(channel); i < in.size(); i += 2) {
        inEnergy += double(in[i]) * in[i];
        outEnergy += double(out[i]) * out[i];
    }
    return 10.0 * std::log10(outEnergy / inEnergy);
}

// Bytes 254 / 127 / 0 with corners at 73 Hz (byte 1) and 16 kHz (byte 254):
// +32 dB far below, 0 dB in the middle, -32 dB far above.
TEST(EqualizerMachine, BandGainsMeasuredOnSines) {
    struct Case {
        double hertz;
        double decibels;
    };
    for (const Case c : {Case{5, 32.0}, Case{1000, 0.0}, Case{22000, -32.0}}) {
        const auto equalizer = createMachine<EqualizerMachine>({254, 127, 0, 1, 254});
        const std::vector<float> in = sine(c.hertz, 2 * 44100);
        const std::vector<float> out = process(*equalizer, in);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR(gainDecibels(in, out, channel), c.decibels, 0.05) << c.hertz;
    }
}

TEST(EqualizerMachine, MiddleBytesAreFlat) {
    const auto equalizer = createMachine<EqualizerMachine>({127, 127, 127, keep, keep});
    EXPECT_NEAR(equalizer->middleBand, -6e-9, 1e-9);
    for (double hertz : {30.0, 500.0, 3000.0, 15000.0}) {
        const std::vector<float> in = sine(hertz, 8192);
        const std::vector<float> out = process(*equalizer, in);
        for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-3) << hertz << " " << i;
    }
}

// Three equal bands: both shelves flat, the overall gain alone at every frequency.
TEST(EqualizerMachine, EqualBandsGiveTheOverallGain) {
    for (double hertz : {20.0, 1000.0, 21000.0}) {
        const auto equalizer = createMachine<EqualizerMachine>({254, 254, 254, keep, keep});
        const std::vector<float> in = sine(hertz, 44100, 10.0);
        const std::vector<float> out = process(*equalizer, in);
        EXPECT_NEAR(gainDecibels(in, out, 1), 32.0, 0.001) << hertz;
    }
}

TEST(EqualizerMachine, HighCornerKeptAboveTheLowCorner) {
    const auto equalizer = createMachine<EqualizerMachine>({keep, keep, keep, 100, 100});
    EXPECT_EQ(equalizer->highCorner, float(double(equalizer->lowCorner) + 0.01));
    applyRow(*equalizer, {keep, keep, keep, keep, 99});
    EXPECT_EQ(equalizer->highCorner, float(double(equalizer->lowCorner) + 0.01));
    applyRow(*equalizer, {keep, keep, keep, 0, keep});  // 10 Hz: the high corner stays where it is
    EXPECT_NEAR(equalizer->lowCorner, 10 * 2 * M_PI / 44100, 1e-9);
    EXPECT_GT(equalizer->highCorner, 0.01f);
}

// A call without input does not move the histories.
TEST(EqualizerMachine, CallWithoutInputChangesNothing) {
    const std::vector<uint8_t> bytes = {200, 100, 50, 20, 150};
    const auto interrupted = createMachine<EqualizerMachine>(bytes);
    const auto straight = createMachine<EqualizerMachine>(bytes);
    expectCallWithoutInputChangesNothing(*interrupted, *straight, sine(300, 128), sine(700, 128));
}

// Both channels run side by side in the machine: the same bits as the
// direct-form-I steps taken channel by channel, whatever the settings.
TEST(EqualizerMachine, ChannelsSideBySideGiveTheBitsOfTheSteps) {
    struct History {
        float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    };
    auto step = [](const EqualizerMachine::Shelf& k, History& h, double x) {
        const double y = k.b0 * x + k.b1 * double(h.x1) + k.b2 * double(h.x2) + k.feedback1 * double(h.y1) +
                         k.feedback2 * double(h.y2);
        h = {float(x), h.x1, float(y), h.y1};
        return y;
    };
    const auto equalizer = createMachine<EqualizerMachine>({200, 100, 50, 20, 150});
    History low[2], high[2];
    RuntimeRandom random(3);
    std::vector<float> block(2 * 128);
    for (int call = 0; call < 400; ++call) {
        if (call % 37 == 0) {
            applyRow(*equalizer,
                     {uint8_t(random.next() % 256), uint8_t(random.next() % 256), uint8_t(random.next() % 256),
                      uint8_t(random.next() % 256), uint8_t(random.next() % 256)});
        }
        const int frames = 1 + random.next() % 128;
        for (int i = 0; i < 2 * frames; ++i) block[size_t(i)] = float(random.next() - 16384);
        std::vector<float> expected = block;
        for (int i = 0; i < 2 * frames; ++i) {
            const int c = i % 2;
            expected[size_t(i)] =
                float(step(equalizer->high, high[c], step(equalizer->low, low[c], expected[size_t(i)])) *
                      double(equalizer->overallGain));
        }
        ASSERT_TRUE(equalizer->work(block.data(), frames, true));
        for (int i = 0; i < 2 * frames; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(block[size_t(i)]), std::bit_cast<uint32_t>(expected[size_t(i)]))
                << "call " << call << ", sample " << i;
    }
}

}  // namespace
