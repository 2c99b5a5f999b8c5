// The stereo chorus: the read index at extreme settings, delays, feedback and
// signed levels on impulses, the denormal read and calls without input.
#include <gtest/gtest.h>

#include <cmath>

#include "ChorusMachine.h"
#include "MachineHarness.h"

namespace {

constexpr uint8_t keep = 255;

// Over a whole oscillator cycle, every write position and the extreme base
// delay and depth bytes, the read index stays inside the line and spans the
// range the settings give it (as offsets behind the write position).
TEST(ChorusMachine, ReadIndexStaysInsideTheLine) {
    struct Case {
        uint8_t baseByte, depthByte;
        int nearest, farthest;  // frames behind the write position, 2048 = the write position itself
    };
    const Case cases[] = {
        {254, 254, 1, 2048},                    // base 1024, depth 1023
        {254, 0, 1024, 1025}, {0, 0, 1, 2048},  // base 0: the write position or the one before
        {0, 254, 1, 2048},    {1, 254, 1, 8},   // base 4, depth 3
        {128, 254, 1, 1032},                    // base 516, depth 515
    };
    for (const Case& c : cases) {
        const auto chorus = createMachine<ChorusMachine>({c.baseByte, c.depthByte, keep, keep, keep, keep, keep, keep});
        int nearest = 4096, farthest = -4096;
        for (int32_t write = 0; write < ChorusMachine::lineLength; write += 89) {
            for (int step = 0; step <= 4096; ++step) {
                const double sine = std::sin(2 * M_PI * step / 4096.0) * (1.0 + 1e-12);
                const int32_t index = ChorusMachine::readIndex(chorus->depth, sine, chorus->baseDelay, write);
                ASSERT_GE(index, 0);
                ASSERT_LT(index, ChorusMachine::lineLength);
                int behind = (write - index + ChorusMachine::lineLength) % ChorusMachine::lineLength;
                if (behind == 0) behind = ChorusMachine::lineLength;
                nearest = std::min(nearest, behind);
                farthest = std::max(farthest, behind);
            }
        }
        EXPECT_EQ(nearest, c.nearest) << int(c.baseByte) << "/" << int(c.depthByte);
        EXPECT_EQ(farthest, c.farthest) << int(c.baseByte) << "/" << int(c.depthByte);
    }
}

// Rate 0 holds the oscillator at sin(0) = 0, so the read point sits exactly
// base delay frames back. An impulse at frame 0 reappears there, and again with
// the feedback gain after each further base delay.
TEST(ChorusMachine, ImpulseThroughDelayFeedbackAndLevels) {
    struct Case {
        std::vector<uint8_t> bytes;  // base, depth, rate, feedback left, phase, feedback right, wet, dry
        int delay;
        double dry, wet, feedback;
    };
    const Case cases[] = {
        {{127, 0, 0, 150, 0, 150, 127, 254}, 512, 0.0, 1.0, 0.5},  // wet only
        {{127, 0, 0, 100, 0, 100, 254, 127}, 512, 1.0, 0.0, 0.0},  // dry only
        {{127, 0, 0, 50, 0, 50, 0, 0}, 512, -1.0, -1.0, -0.5},     // inverted, negative feedback
        {{0, 0, 0, 100, 0, 100, 127, 254}, 2048, 0.0, 1.0, 0.0},   // base 0: the sample a lap earlier
    };
    for (const Case& c : cases) {
        const auto chorus = createMachine<ChorusMachine>(c.bytes);
        std::vector<float> input(2 * 4200, 0.0f);
        input[0] = 1000.0f;
        input[1] = -500.0f;
        const std::vector<float> out = process(*chorus, input);
        for (int channel = 0; channel < 2; ++channel) {
            const double impulse = input[size_t(channel)];
            const float first = float(impulse * c.wet);
            const float second = float(double(float(impulse * c.feedback)) * c.wet);
            EXPECT_EQ(out[size_t(channel)], float(impulse * c.dry));
            EXPECT_EQ(out[2 * size_t(c.delay) + size_t(channel)], first) << c.delay;
            if (2 * c.delay < 4200) {
                EXPECT_EQ(out[4 * size_t(c.delay) + size_t(channel)], second) << c.delay;
            }
            double others = 0.0;  // nothing between the repeats
            for (int f = 1; f < 4200; ++f)
                if (f % c.delay != 0) others += std::fabs(out[2 * size_t(f) + size_t(channel)]);
            EXPECT_EQ(others, 0.0);
        }
    }
}

TEST(ChorusMachine, DenormalsReadAsZero) {
    for (float value : {1e-40f, -1e-40f, 1e-30f}) {
        const auto chorus = createMachine<ChorusMachine>({127, 0, 0, 100, 0, 100, 127, 254});
        std::vector<float> input(2 * 600, 0.0f);
        input[0] = value;
        const std::vector<float> out = process(*chorus, input);
        EXPECT_EQ(out[2 * 512], std::fpclassify(value) == FP_SUBNORMAL ? 0.0f : value) << value;
    }
}

// Phase byte 0 modulates both channels alike; another phase gives different channels.
TEST(ChorusMachine, StereoPhaseOffset) {
    for (uint8_t phase : {uint8_t(0), uint8_t(128)}) {
        const auto chorus = createMachine<ChorusMachine>({200, 254, 254, 100, phase, 100, 127, 254});
        std::vector<float> input(2 * 44100);
        for (int f = 0; f < 44100; ++f) input[2 * size_t(f)] = input[2 * size_t(f) + 1] = float(f % 101) * 50.0f;
        const std::vector<float> out = process(*chorus, input);
        int differing = 0;
        for (int f = 0; f < 44100; ++f) differing += out[2 * size_t(f)] != out[2 * size_t(f) + 1];
        if (phase == 0) {
            EXPECT_EQ(differing, 0);
        } else {
            EXPECT_GT(differing, 30000);
        }
    }
}

// The phase advances one increment per frame with input and wraps at 2 pi.
TEST(ChorusMachine, PhaseAdvancesWithTheFrames) {
    const auto chorus = createMachine<ChorusMachine>({200, 254, 254, 180, 40, 20, 200, 100});
    EXPECT_EQ(chorus->increment, 32768 * double(3.0e-9f));  // 0.69 Hz
    std::vector<float> block(256, 100.0f);
    double phase = 0.0;
    for (int call = 0; call < 3000; ++call) {
        chorus->work(block.data(), 128, true);
        for (int f = 0; f < 128; ++f) {
            phase += chorus->increment;
            if (phase >= double(6.2831855f)) phase -= double(6.2831855f);
        }
    }
    EXPECT_EQ(chorus->phase, phase);
    EXPECT_LT(chorus->phase, 6.2831855);
    EXPECT_EQ(chorus->writePosition, 3000 * 128 % 2048);
}

// A call without input moves neither the lines, nor the write position, nor the phase.
TEST(ChorusMachine, CallWithoutInputChangesNothing) {
    const std::vector<uint8_t> bytes = {60, 254, 254, 180, 40, 20, 200, 100};
    const auto interrupted = createMachine<ChorusMachine>(bytes);
    const auto straight = createMachine<ChorusMachine>(bytes);
    std::vector<float> first(2 * 2048), second(2 * 2048);
    for (size_t i = 0; i < first.size(); ++i) {
        first[i] = float(i % 37) * 300.0f;
        second[i] = float(i % 53) * -200.0f;
    }
    expectCallWithoutInputChangesNothing(*interrupted, *straight, first, second);
}

}  // namespace
