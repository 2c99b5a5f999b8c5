// The reverb: parameter scalings, the first echoes of an impulse and the tail
// countdown that decides when the machine falls silent.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "MachineHarness.h"
#include "ReverbMachine.h"
#include "RuntimeRandom.h"

namespace {

constexpr uint8_t keep = 255;

TEST(ReverbMachine, TailLengthFromRoomSize) {
    struct Case {
        uint8_t room;
        int32_t tail;
    };
    for (const Case c : {Case{0, 29447}, Case{127, 60015}, Case{254, 492549}}) {
        const auto reverb = createMachine<ReverbMachine>({c.room, 127, 100, 64, 128});
        EXPECT_EQ(reverb->tailLength, c.tail) << int(c.room);
    }
}

TEST(ReverbMachine, DampingAndWidthScalings) {
    const auto reverb = createMachine<ReverbMachine>({127, 0, 128, 64, 128});
    EXPECT_NEAR(reverb->damping, -0.0015748, 1e-7);  // byte 0: slightly negative damping
    EXPECT_FLOAT_EQ(reverb->wetLevel, 3.0f);
    EXPECT_FLOAT_EQ(reverb->wet1, 3.0f);  // width byte 128: no cross-feed
    EXPECT_FLOAT_EQ(reverb->wet2, 0.0f);
    applyRow(*reverb, {keep, 1, keep, keep, 254});
    EXPECT_FLOAT_EQ(reverb->damping, 0.0f);
    EXPECT_LT(reverb->wet2, 0.0f);  // crossed channel in opposite polarity
    EXPECT_FLOAT_EQ(reverb->wet1 + reverb->wet2, 3.0f);
    // A dry-only change keeps wet1 and wet2; an empty row recomputes them unchanged.
    const float wet1 = reverb->wet1;
    applyRow(*reverb, {keep, keep, keep, 200, keep});
    applyRow(*reverb, {keep, keep, keep, keep, keep});
    EXPECT_EQ(reverb->wet1, wet1);
    EXPECT_FLOAT_EQ(reverb->dryLevel, 3.125f);
}

// An impulse reaches the output first through the shortest comb of each side
// (1116 frames left, 1139 right) and the four allpasses, which each pass -x at once.
TEST(ReverbMachine, FirstEchoOfAnImpulse) {
    const auto reverb = createMachine<ReverbMachine>({0, 1, 128, 0, 0});  // dry 0, width 0
    std::vector<float> input(2 * 1200, 0.0f);
    input[0] = 1000.0f;
    input[1] = 1000.0f;
    const std::vector<float> out = process(*reverb, input);
    const float mono = float(2000.0 * double(0.015f));  // stored in the comb line
    const double half = double(reverb->wet1);           // wet1 = wet2 = 1.5 at width 0
    for (int f = 0; f < 1116; ++f) ASSERT_EQ(out[2 * f], 0.0f) << f;
    EXPECT_EQ(out[2 * 1116], float(double(mono) * half));
    EXPECT_EQ(out[2 * 1116 + 1], float(double(mono) * half));  // left wet crossed into right
    EXPECT_EQ(out[2 * 1138 + 1], 0.0f);
    EXPECT_EQ(out[2 * 1139 + 1], float(double(mono) * half));  // the right side's shortest comb
    EXPECT_EQ(out[2 * 1139], float(double(mono) * half));      // crossed into the left
}

// After its input stops, the reverb renders tail calls while the countdown at
// entry is >= 0, that is T div 128 + 1 calls, then returns false and leaves the
// buffer untouched.
TEST(ReverbMachine, TailCountdownAndSilence) {
    struct Case {
        uint8_t room;
        bool inputFirst;
        int trueCalls;
    };
    const Case cases[] = {
        {0, true, 29447 / 128 + 1},
        {127, true, 60015 / 128 + 1},
        {0, false, 1},  // never any input: the countdown starts at 0
    };
    for (const Case& c : cases) {
        const auto reverb = createMachine<ReverbMachine>({c.room, 127, 100, 64, 128});
        float block[256];
        if (c.inputFirst) {
            for (float& s : block) s = 0.0f;  // silent input still reloads the countdown
            ASSERT_TRUE(reverb->work(block, 128, true));
        }
        int trueCalls = 0;
        while (reverb->work(block, 128, false)) ++trueCalls;
        EXPECT_EQ(trueCalls, c.trueCalls) << int(c.room);
        for (float& s : block) s = 7.0f;
        EXPECT_FALSE(reverb->work(block, 128, false));
        for (float s : block) ASSERT_EQ(s, 7.0f);
        // Input returns: the countdown is reloaded.
        EXPECT_TRUE(reverb->work(block, 128, true));
        EXPECT_EQ(reverb->tailCountdown, reverb->tailLength);
    }
}

// The reverb frame by frame, as the machine defines it, with the per-sample
// steps of its filters: the machine runs a stage at a time over each block.
class ReferenceReverb {
public:
    ReferenceReverb() {
        constexpr int32_t combLengths[] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
        constexpr int32_t allpassLengths[] = {556, 441, 341, 225};
        constexpr int32_t spread = 23;
        lines_.reserve(24);
        auto attach = [this](auto& filter, int32_t length) {
            lines_.emplace_back(size_t(length), 0.0f);
            filter.line = lines_.back().data();
            filter.length = length;
        };
        for (int c = 0; c < 8; ++c) {
            attach(combLeft_[c], combLengths[c]);
            attach(combRight_[c], combLengths[c] + spread);
        }
        for (int a = 0; a < 4; ++a) {
            attach(allpassLeft_[a], allpassLengths[a]);
            attach(allpassRight_[a], allpassLengths[a] + spread);
            allpassLeft_[a].feedback = allpassRight_[a].feedback = 0.5f;
        }
    }

    // One work() call with the machine's working values.
    bool work(const ReverbMachine& machine, float* buffer, int frames, bool hasInput) {
        if (hasInput) {
            countdown_ = machine.tailLength;
        } else {
            if (countdown_ < 0) return false;
            countdown_ -= frames;
        }
        for (CombFilter* comb : {combLeft_, combRight_}) {
            for (int c = 0; c < 8; ++c) {
                comb[c].feedback = machine.roomSize;
                comb[c].damp1 = machine.damping;
                comb[c].damp2 = float(1.0 - double(machine.damping));
            }
        }
        for (int f = 0; f < frames; ++f) {
            const double inLeft = hasInput ? double(buffer[2 * f]) : 0.0;
            const double inRight = hasInput ? double(buffer[2 * f + 1]) : 0.0;
            const double x = (inLeft + inRight) * double(0.015f);
            double outLeft = 0.0;
            double outRight = 0.0;
            for (int c = 0; c < 8; ++c) {
                outLeft += combLeft_[c].step(x);
                outRight += combRight_[c].step(x);
            }
            for (int a = 0; a < 4; ++a) {
                outLeft = allpassLeft_[a].step(outLeft);
                outRight = allpassRight_[a].step(outRight);
            }
            buffer[2 * f] = float(outLeft * machine.wet1 + inLeft * machine.dryLevel + outRight * machine.wet2);
            buffer[2 * f + 1] = float(outRight * machine.wet1 + inRight * machine.dryLevel + outLeft * machine.wet2);
        }
        return true;
    }

private:
    std::vector<std::vector<float>> lines_;
    CombFilter combLeft_[8], combRight_[8];
    AllpassFilter allpassLeft_[4], allpassRight_[4];
    int32_t countdown_ = 0;
};

// Blocks of every length up to 128 and longer, with and without input,
// settings changing between them: the same bits as the frame-by-frame steps,
// in the plain build of the blocks and, where the processor has AVX, the wide.
class ReverbBuilds : public testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(ReverbMachine, ReverbBuilds, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Wide" : "Narrow"; });

TEST_P(ReverbBuilds, BlocksGiveTheBitsOfTheFrameByFrameSteps) {
    if (GetParam() && !ReverbMachine::wideSupported()) GTEST_SKIP() << "this processor has no AVX";
    const auto reverb = createMachine<ReverbMachine>({200, 50, 128, 100, 128});
    reverb->wide = GetParam();
    ReferenceReverb reference;
    RuntimeRandom random(7);
    std::vector<float> block(2 * 300), expected(2 * 300);
    for (int call = 0; call < 3000; ++call) {
        if (call % 97 == 0) {
            applyRow(*reverb, {uint8_t(random.next() % 255), uint8_t(random.next() % 255), uint8_t(random.next() % 255),
                               uint8_t(random.next() % 255), uint8_t(random.next() % 255)});
        }
        const int frames = call % 50 == 0 ? 300 : 1 + random.next() % 128;
        const bool hasInput = (call / 200) % 3 != 2;
        for (int i = 0; i < 2 * frames; ++i) block[size_t(i)] = float(random.next() - 16384) * 0.5f;
        // An exact zero, a negative zero and a denormal now and then.
        block[0] = call % 7 == 0 ? -0.0f : call % 11 == 0 ? 1e-40f : block[0];
        expected = block;
        const bool rendered = reference.work(*reverb, expected.data(), frames, hasInput);
        ASSERT_EQ(reverb->work(block.data(), frames, hasInput), rendered) << call;
        for (int i = 0; i < 2 * frames; ++i)
            ASSERT_EQ(std::bit_cast<uint32_t>(block[size_t(i)]), std::bit_cast<uint32_t>(expected[size_t(i)]))
                << "call " << call << ", sample " << i;
    }
}

TEST(ReverbMachine, TailCarriesTheReverberation) {
    const auto reverb = createMachine<ReverbMachine>({200, 50, 128, 0, 128});
    std::vector<float> block(256, 3000.0f);
    reverb->work(block.data(), 128, true);
    double energy = 0.0;
    for (int call = 0; call < 20; ++call) {
        ASSERT_TRUE(reverb->work(block.data(), 128, false));
        for (float s : block) energy += double(s) * s;
    }
    EXPECT_GT(energy, 0.0);
    for (float s : block) EXPECT_TRUE(std::isfinite(s));
}

}  // namespace
