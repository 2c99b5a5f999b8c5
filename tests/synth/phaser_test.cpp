// The phaser: mix rule of bytes 2 and 4, the oscillator period, left-only
// phasing through six unit-gain allpass stages, and silence without input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "PhaserMachine.h"

namespace {

void applyBytes(PhaserMachine& phaser, std::vector<uint8_t> bytes) {
    phaser.globalParams = bytes.data();
    phaser.tick();
}

PhaserMachine makePhaser(std::vector<uint8_t> bytes) {
    PhaserMachine phaser;
    SongClock clock;
    phaser.init(nullptr, clock);
    applyBytes(phaser, std::move(bytes));
    return phaser;
}

TEST(PhaserMachine, MixComesFromByteTwoWhenByteFourIsSet) {
    struct Case {
        std::vector<uint8_t> bytes;
        float expectedMix;
    };
    const float unchanged = 1.0f;  // the mix init() sets
    const std::vector<Case> cases = {
        {{255, 255, 127, 255, 0}, float(127 * double(0.003935547f))},    // 0.4998
        {{255, 255, 127, 255, 254}, float(127 * double(0.003935547f))},  // byte 4's value is irrelevant
        {{255, 255, 0, 255, 9}, 0.0f},
        {{255, 255, 200, 255, 255}, unchanged},                        // byte 4 = 255 keeps the mix
        {{255, 255, 255, 255, 1}, float(255 * double(0.003935547f))},  // byte 2 = 255 still gives the mix
    };
    for (const Case& c : cases) {
        PhaserMachine phaser = makePhaser(c.bytes);
        EXPECT_EQ(phaser.mix, c.expectedMix) << int(c.bytes[2]) << " " << int(c.bytes[4]);
    }
    EXPECT_NEAR(makePhaser({255, 255, 127, 255, 0}).mix, 0.4998, 1e-4);
    EXPECT_NEAR(makePhaser({255, 255, 255, 254, 255}).feedback, 0.999997, 1e-6);
}

TEST(PhaserMachine, WithoutInputIsSilentAndFrozen) {
    PhaserMachine phaser = makePhaser({10, 100, 200, 128, 255});
    std::vector<float> buffer(64, 0.0f);
    for (int i = 0; i < 32; ++i) buffer[2 * i] = buffer[2 * i + 1] = float(1000 * (i % 5));
    ASSERT_TRUE(phaser.work(buffer.data(), 32, true));
    const PhaserMachine before = phaser;
    std::vector<float> held = buffer;
    EXPECT_FALSE(phaser.work(buffer.data(), 32, false));
    EXPECT_EQ(buffer, held);
    EXPECT_EQ(phaser.phase, before.phase);
    EXPECT_EQ(phaser.lastOutput, before.lastOutput);
    for (int s = 0; s < 6; ++s) EXPECT_EQ(phaser.stageStates[s], before.stageStates[s]);
}

TEST(PhaserMachine, PhaseWrapsAtItsOwnPeriodAtBlockStart) {
    // Byte 2 = 0 stops the oscillator (byte 4 = 255 keeps the mix).
    struct Case {
        float phase;
        float expected;
    };
    const std::vector<Case> cases = {
        {6.3f, float(double(6.3f) - 6.2864)},
        {6.2864f, 6.2864f},  // the float lies just below the double period
        {6.2832f, 6.2832f},  // past 2 pi, short of 6.2864: not reduced
        {1.0f, 1.0f},
    };
    for (const Case& c : cases) {
        PhaserMachine phaser = makePhaser({255, 255, 0, 255, 255});
        phaser.phase = c.phase;
        float frame[2] = {1, 1};
        phaser.work(frame, 1, true);
        EXPECT_EQ(phaser.phase, c.expected) << c.phase;
    }
}

TEST(PhaserMachine, RightOnlyInputPassesTheRightChannelUnchanged) {
    PhaserMachine phaser = makePhaser({20, 200, 254, 200, 255});
    std::vector<float> buffer(2 * 128);
    for (int block = 0; block < 8; ++block) {
        std::vector<float> input(2 * 128, 0.0f);
        for (int i = 0; i < 128; ++i) input[2 * i + 1] = float(20000 * std::sin(0.05 * (block * 128 + i)));
        buffer = input;
        ASSERT_TRUE(phaser.work(buffer.data(), 128, true));
        EXPECT_EQ(buffer, input);
    }
}

TEST(PhaserMachine, LeftOnlyInputGivesThePhasedSignalOnBothChannels) {
    // Equal sweep ends hold c fixed; no feedback; mix 1 from init. The right
    // channel is then exactly the six-stage allpass response: unit gain and six
    // times the phase of (-a + z^-1) / (1 - a z^-1).
    const int sweepByte = 100;
    PhaserMachine phaser = makePhaser({uint8_t(sweepByte), uint8_t(sweepByte), 255, 0, 255});
    const double c = float(sweepByte * double(0.00073115644f));
    const double a = float((1 - c) / (1 + c));
    const double omega = 2 * M_PI * 1000 / 44100;
    const std::complex<double> z1 = std::polar(1.0, -omega);
    const double stagePhase = std::arg((-a + z1) / (1.0 - a * z1));
    const double amplitude = 10000;
    const int frames = 4096;
    std::vector<float> buffer(2 * frames, 0.0f);
    for (int i = 0; i < frames; ++i) buffer[2 * i] = float(amplitude * std::sin(omega * i));
    const std::vector<float> input = buffer;
    for (int start = 0; start < frames; start += 128) phaser.work(buffer.data() + 2 * start, 128, true);
    for (int i = 2048; i < frames; ++i) {
        const double expected = amplitude * std::sin(omega * i + 6 * stagePhase);
        ASSERT_NEAR(buffer[2 * i + 1], expected, 0.05) << i;
        ASSERT_NEAR(buffer[2 * i], double(input[2 * i]) + buffer[2 * i + 1], 0.01) << i;
    }
}

TEST(PhaserMachine, ZeroMixPassesInputUnchangedWhileTheStagesRun) {
    PhaserMachine phaser = makePhaser({20, 200, 0, 128, 3});
    ASSERT_EQ(phaser.mix, 0.0f);
    std::vector<float> buffer(2 * 128);
    for (int i = 0; i < 256; ++i) buffer[i] = float((i * 7919) % 20001 - 10000);
    const std::vector<float> input = buffer;
    ASSERT_TRUE(phaser.work(buffer.data(), 128, true));
    EXPECT_EQ(buffer, input);
    EXPECT_NE(phaser.lastOutput, 0.0f);
}

}  // namespace
