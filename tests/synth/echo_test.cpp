// The stereo echo: delay positions in free and synchronised mode, the input
// offset, the zero delay and rendering without input.
#include <gtest/gtest.h>

#include "EchoMachine.h"
#include "MachineHarness.h"

namespace {

constexpr uint8_t keep = 255;

int leftDelay(const EchoMachine& echo) { return echo.leftWritePosition - echo.readPosition; }
int rightDelay(const EchoMachine& echo) { return echo.rightWritePosition - echo.readPosition; }

TEST(EchoMachine, DelaysFromTheTimeBytes) {
    struct Case {
        int32_t samplesPerTick;
        std::vector<uint8_t> bytes;
        int left;
        int right;
        int read;
    };
    const Case cases[] = {
        {0, {keep, keep, keep, keep, keep, keep}, 16537, 11025, 63455},  // as init leaves it
        {0, {254, keep, keep, keep, keep, keep}, 66148, 44099, 13844},
        {0, {0, keep, keep, keep, keep, keep}, 0, 0, 79992},
        {0, {10, keep, keep, keep, 1, 6}, 0, 0, 79992},  // synchronised while loading: T = 0
        {2756, {10, keep, keep, keep, 1, 3}, 24804, 16536, 79992 - 24804},
        {5512, {10, keep, keep, keep, 1, 6}, 79992, 46920, 0},  // T = 66144: the read position clamps
        // T = 203200: the right write position would fall below 0 and is held there too.
        {16934, {10, keep, keep, keep, 1, 6}, 79992, 0, 0},
        {2646000, {10, keep, keep, keep, 1, 254}, 79992, 0, 0},
    };
    for (const Case& c : cases) {
        const auto echo = createMachine<EchoMachine>(c.bytes, c.samplesPerTick);
        EXPECT_EQ(leftDelay(*echo), c.left) << int(c.bytes[0]) << " " << c.samplesPerTick;
        EXPECT_EQ(rightDelay(*echo), c.right) << int(c.bytes[0]) << " " << c.samplesPerTick;
        EXPECT_EQ(echo->readPosition, c.read);
        EXPECT_GE(echo->rightWritePosition, 0);
    }
}

TEST(EchoMachine, PositionsMoveOnlyWithATimeByte) {
    const auto echo = createMachine<EchoMachine>({100, keep, keep, keep, keep, keep}, 5512);
    const int left = leftDelay(*echo);
    applyRow(*echo, {keep, keep, keep, keep, 1, 2});  // mode and sync length alone
    EXPECT_EQ(leftDelay(*echo), left);
    applyRow(*echo, {0, keep, keep, keep, keep, keep});  // the time byte applies the synchronised delay
    EXPECT_EQ(rightDelay(*echo), 2 * 2 * 5512);
    EXPECT_EQ(echo->delayTime, 22048.0f);
    applyRow(*echo, {0, keep, keep, keep, 7, keep});  // another mode: positions stay
    EXPECT_EQ(rightDelay(*echo), 22048);
}

// Byte 0 = 254: an impulse comes back after 66148 frames on the left and 44099
// on the right; every input sample carries the +1.0 offset into the lines.
TEST(EchoMachine, ImpulseReturnsAfterTheDelays) {
    const auto echo = createMachine<EchoMachine>({254, 0, 254, 254, 0, keep});  // feedback 0, dry = wet = 1
    std::vector<float> input(2 * 70000, 0.0f);
    input[0] = 1000.0f;
    input[1] = 1000.0f;
    const std::vector<float> out = process(*echo, input);
    const float dry = float(254 * 1.007874 / 256);
    EXPECT_FLOAT_EQ(out[0], 1001.0f * dry);
    EXPECT_FLOAT_EQ(out[2], 1.0f * dry);  // the offset alone
    EXPECT_FLOAT_EQ(out[2 * 44098 + 1], 1.0f * dry);
    EXPECT_FLOAT_EQ(out[2 * 44099 + 1], 1001.0f * dry + 1.0f * dry);
    EXPECT_FLOAT_EQ(out[2 * 44100 + 1], 2.0f * dry);
    EXPECT_FLOAT_EQ(out[2 * 66147], 1.0f * dry);
    EXPECT_FLOAT_EQ(out[2 * 66148], 1001.0f * dry + 1.0f * dry);
}

// T = 0: each line feeds back the value written 80000 frames earlier, and the
// output reads the value just written: wet * (e + fb * old) + dry * e.
TEST(EchoMachine, ZeroDelayReadsTheValueJustWritten) {
    const auto echo = createMachine<EchoMachine>({0, 128, 127, 254, keep, keep});
    const double fb = 0.5, dry = float(127 * 1.007874) / 256.0, wet = float(254 * 1.007874) / 256.0;
    std::vector<float> input(2 * 80002);
    for (size_t i = 0; i < input.size(); ++i) input[i] = float(i % 7) * 100.0f;
    const std::vector<float> out = process(*echo, input);
    for (size_t i : {size_t(0), size_t(1), size_t(555), size_t(2 * 79999 + 1)}) {
        const double e = input[i] + 1.0;
        EXPECT_EQ(out[i], float(wet * float(e) + dry * e)) << i;
    }
    for (size_t i : {size_t(2 * 80000), size_t(2 * 80001 + 1)}) {  // one lap later: old = previous lap
        const double e = input[i] + 1.0;
        const float old = float(input[i - 160000] + 1.0);
        EXPECT_EQ(out[i], float(wet * float(e + fb * old) + dry * e)) << i;
    }
}

TEST(EchoMachine, AlwaysRendersAndReturnsTrue) {
    const auto echo = createMachine<EchoMachine>({keep, keep, keep, keep, keep, keep});
    float block[256];
    for (float& s : block) s = 123.0f;
    EXPECT_TRUE(echo->work(block, 128, false));  // no input: no offset, the echo alone
    for (float s : block) ASSERT_EQ(s, 0.0f);
    for (float& s : block) s = 0.0f;
    EXPECT_TRUE(echo->work(block, 128, true));  // a silent input still carries the offset
    for (float s : block) ASSERT_EQ(s, 1.0f);   // dry 1.0
    // The offsets return after 11025 frames on the right (call 86, frame 17) at wet 0.5.
    for (int call = 1; call < 86; ++call) EXPECT_TRUE(echo->work(block, 128, false));
    EXPECT_TRUE(echo->work(block, 128, false));
    EXPECT_EQ(block[2 * 16 + 1], 0.0f);
    EXPECT_EQ(block[2 * 17 + 1], 0.5f);
}

}  // namespace
