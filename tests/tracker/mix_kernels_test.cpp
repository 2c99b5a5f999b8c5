// The mixer's inner loops: the division by 255 without a division, and the
// AVX2 set against the baseline set on the same inputs, to the bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "MixKernels.h"

namespace {

// xorshift64*: the same numbers on every run.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    int below(int n) { return int(next() % uint64_t(n)); }
    double unit() { return double(next() >> 11) * 0x1p-53; }
};

uint64_t bits(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The same floats to the bit (a NaN or a negative zero would show too).
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0);
}

TEST(MixKernels, FusedDivisionBy255RoundsAsTheDivision) {
    Random random{0x9E3779B97F4A7C15ull};
    std::vector<double> values = {0.0, -0.0, 1.0, 255.0, 127.5, 0x1p52, 0x1p53 - 1, -3.0e-300, 1.0e300};
    // The quotients nearest a rounding boundary: significands M with
    // 2M = +-1 (mod 255), whose quotient lies 1/510 of a unit in the last
    // place from a half-way point.
    for (int k = 0; k < 2000; ++k) {
        const uint64_t base = (uint64_t(1) << 52) + (random.next() & ((uint64_t(1) << 52) - 1));
        for (uint64_t residue : {127u, 128u}) {
            const uint64_t m = base - base % 255 + residue;
            const double x = std::ldexp(double(m), random.below(200) - 100);
            values.push_back(x);
            values.push_back(-x);
        }
    }
    // What the mixer divides: an interpolated sample (a multiple of 2^-31
    // below 2^16) times an integer gain up to 382 or a fractional one.
    for (int k = 0; k < 200000; ++k) {
        const double a = random.below(65536) - 32768;
        const double b = random.below(65536) - 32768;
        const double t = double(random.next() >> 33) * 0x1p-31;
        const double s = a + t * (b - a);
        values.push_back(s * double(random.below(383)));
        values.push_back(s * (random.unit() * 400.0));
    }
    for (int k = 0; k < 200000; ++k) values.push_back(std::ldexp(random.unit() + 0.5, random.below(1200) - 600));
    for (double x : values) ASSERT_EQ(bits(divide_by_255_fused(x)), bits(x / 255.0)) << std::hexfloat << x;
}

// One kernel call's inputs, drawn at random: a sample, a position and step
// (backward as well) that stay inside it, gains and a prefilled buffer.
struct KernelCase {
    std::vector<int16_t> data;
    std::vector<float> out;
    uint64_t position;
    int64_t step;
    int frames;
    double leftGain, rightGain, leftIncrement, rightIncrement;
    double leftStart, rightStart;  // where a ramp starts

    explicit KernelCase(Random& random) {
        frames = random.below(8) == 0 ? random.below(600) : random.below(40);
        const bool wide = random.below(4) == 0;
        const uint64_t magnitude = wide ? random.next() >> 29 : random.next() >> 31;  // below 8 or 2 frames
        step = random.below(2) ? int64_t(magnitude) : -int64_t(magnitude);
        const uint64_t span = ((magnitude >> 32) + 1) * uint64_t(frames + 1) + 2;
        data.resize(2 * span + 64);
        for (int16_t& v : data) v = int16_t(random.below(65536) - 32768);
        position = ((span + random.below(16)) << 32) | (random.next() & 0xFFFFFFFF);
        out.resize(2 * size_t(frames));
        for (float& v : out) v = float(random.unit() * 2e5 - 1e5);
        const bool integral = random.below(2) == 0;
        leftGain = integral ? random.below(383) : random.unit() * 382.0;
        rightGain = integral ? random.below(383) : random.unit() * 382.0;
        leftIncrement = random.below(8) == 0 ? 0.0 : double(float((random.unit() - 0.5) / 128.0));
        rightIncrement = random.below(8) == 0 ? 0.0 : double(float((random.unit() - 0.5) / 128.0));
        // Ramps from silence, from a gain in 255ths or in 65280ths (as the
        // mixer starts them), whose additions may all be exact or not.
        const auto start = [&](double gain) {
            const int kind = random.below(3);
            return kind == 0 ? 0.0 : kind == 1 ? gain / 255.0 : gain / 256.0 / 255.0;
        };
        leftStart = start(leftGain);
        rightStart = start(rightGain);
    }
};

TEST(MixKernels, Avx2SetMatchesTheBaselineToTheBit) {
    const MixKernels* avx2 = avx2_mix_kernels();
    if (!avx2) GTEST_SKIP() << "this processor has no AVX2 or FMA";
    const MixKernels& baseline = baseline_mix_kernels();
    Random random{12345};
    for (int c = 0; c < 20000; ++c) {
        KernelCase input(random);
        SCOPED_TRACE(testing::Message() << "case " << c << ", " << input.frames << " frames, step " << input.step);

        std::vector<float> expected = input.out;
        std::vector<float> got = input.out;
        uint64_t expectedPosition = input.position;
        uint64_t gotPosition = input.position;
        baseline.steady(expected.data(), input.frames, input.data.data(), expectedPosition, input.step, input.leftGain,
                        input.rightGain);
        avx2->steady(got.data(), input.frames, input.data.data(), gotPosition, input.step, input.leftGain,
                     input.rightGain);
        ASSERT_TRUE(same_bits(expected, got)) << "steady";
        ASSERT_EQ(gotPosition, expectedPosition) << "steady";

        expected = got = input.out;
        expectedPosition = gotPosition = input.position;
        double expectedGains[2] = {input.leftStart, input.rightStart};
        double gotGains[2] = {expectedGains[0], expectedGains[1]};
        baseline.ramped(expected.data(), input.frames, input.data.data(), expectedPosition, input.step,
                        expectedGains[0], expectedGains[1], input.leftIncrement, input.rightIncrement);
        avx2->ramped(got.data(), input.frames, input.data.data(), gotPosition, input.step, gotGains[0], gotGains[1],
                     input.leftIncrement, input.rightIncrement);
        ASSERT_TRUE(same_bits(expected, got)) << "ramped";
        ASSERT_EQ(gotPosition, expectedPosition) << "ramped";
        ASSERT_EQ(bits(gotGains[0]), bits(expectedGains[0])) << "ramped";
        ASSERT_EQ(bits(gotGains[1]), bits(expectedGains[1])) << "ramped";
    }
}

}  // namespace
