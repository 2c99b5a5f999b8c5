// The tick gate: its cycle of samplesPerTick + 1 frames, the open length, the
// ramp, and gating whatever the buffer holds when there is no input.
#include <gtest/gtest.h>

#include <vector>

#include "GateMachine.h"

namespace {

class GateTest : public testing::Test {
protected:
    // The tick length the gates of a test see.
    SongClock clock;

    GateMachine makeGate(uint8_t rampByte, uint8_t openByte) {
        GateMachine gate;
        gate.init(nullptr, clock);
        const uint8_t bytes[2] = {rampByte, openByte};
        gate.globalParams = bytes;
        gate.tick();
        return gate;
    }

    // The gains the gate applies to `frames` frames of ones, in blocks of 128.
    static std::vector<float> gains(GateMachine& gate, int frames, bool hasInput = true) {
        std::vector<float> out;
        for (int start = 0; start < frames; start += 128) {
            const int n = std::min(128, frames - start);
            std::vector<float> buffer(2 * size_t(n), 1.0f);
            EXPECT_TRUE(gate.work(buffer.data(), n, hasInput));
            for (int i = 0; i < n; ++i) {
                EXPECT_EQ(buffer[2 * i], buffer[2 * i + 1]);
                out.push_back(buffer[2 * i]);
            }
        }
        return out;
    }
};

TEST_F(GateTest, ByteScales) {
    const GateMachine widest = makeGate(254, 254);
    EXPECT_EQ(widest.rampRate, 8192.0f);  // step exactly 1
    EXPECT_EQ(widest.openLength, 2048.0f);
    const GateMachine narrowest = makeGate(0, 0);
    EXPECT_EQ(narrowest.rampRate, 1.0f);
    EXPECT_EQ(narrowest.openLength, 1.0f);
    EXPECT_EQ(makeGate(255, 1).rampRate, 0.0f);  // 255 keeps the constructor's 0
}

TEST_F(GateTest, RampByte254JumpsWithinOneFrameEveryCycle) {
    clock.samplesPerTick = 10;            // cycle of 11 frames
    GateMachine gate = makeGate(254, 1);  // open 9.059 -> 9 frames
    const std::vector<float> out = gains(gate, 300);
    for (int i = 0; i < 300; ++i) ASSERT_EQ(out[size_t(i)], (i % 11) < 9 ? 1.0f : 0.0f) << i;
}

TEST_F(GateTest, OpenLengthOfTickLengthPlusOneStaysOpen) {
    // Open 9 frames: with a tick of 8 frames (cycle 9) the target never drops;
    // with a tick of 9 frames (cycle 10) it drops for one frame per cycle.
    clock.samplesPerTick = 8;
    GateMachine open = makeGate(0, 1);  // step 1 / 8192
    const std::vector<float> out = gains(open, 10000);
    for (int i = 0; i < 10000; ++i) ASSERT_EQ(out[size_t(i)], i < 8191 ? float((i + 1) / 8192.0) : 1.0f) << i;

    clock.samplesPerTick = 9;
    GateMachine closing = makeGate(0, 1);
    const std::vector<float> dips = gains(closing, 30);
    EXPECT_EQ(dips[8], float(9 / 8192.0));
    EXPECT_EQ(dips[9], float(8 / 8192.0));  // counter 9: target 0
    EXPECT_EQ(dips[10], float(9 / 8192.0));
}

TEST_F(GateTest, WithoutInputGatesTheHeldBufferAndReturnsTrue) {
    clock.samplesPerTick = 4;
    GateMachine gate = makeGate(254, 0);  // open 1 frame of every 5
    const std::vector<float> out = gains(gate, 10, false);
    EXPECT_EQ(out, (std::vector<float>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
}

}  // namespace
