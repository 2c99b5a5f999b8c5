// The filtered clipper: the six treatments, the folding against the repeated
// reflection it replaces, the byte mappings and calls without input.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "ClipperMachine.h"
#include "MachineHarness.h"
#include "RuntimeRandom.h"

namespace {

constexpr uint8_t keep = 255;
using Limits = ClipperMachine::Limits;

Limits limits(double upper, double lower) { return {upper, lower, 2.0 * (upper - lower)}; }

double above(int mode, double y, const Limits& l) {
    switch (mode) {
    case 1: return ClipperMachine::treatAbove<1>(y, l);
    case 2: return ClipperMachine::treatAbove<2>(y, l);
    case 3: return ClipperMachine::treatAbove<3>(y, l);
    case 4: return ClipperMachine::treatAbove<4>(y, l);
    case 5: return ClipperMachine::treatAbove<5>(y, l);
    default: return ClipperMachine::treatAbove<0>(y, l);
    }
}
double below(int mode, double y, const Limits& l) {
    switch (mode) {
    case 1: return ClipperMachine::treatBelow<1>(y, l);
    case 2: return ClipperMachine::treatBelow<2>(y, l);
    case 3: return ClipperMachine::treatBelow<3>(y, l);
    case 4: return ClipperMachine::treatBelow<4>(y, l);
    case 5: return ClipperMachine::treatBelow<5>(y, l);
    default: return ClipperMachine::treatBelow<0>(y, l);
    }
}

TEST(ClipperMachine, TreatmentExamples) {
    struct Case {
        int mode;
        bool upper;
        double y;
        double u, l;
        double expected;
    };
    const Case cases[] = {
        {0, true, 5000, 1000, -1000, 1000},
        {0, false, -5000, 1000, -1000, -1000},
        {1, true, 5000, 1000, -1000, 0},
        {2, true, 1500, 1000, -2000, 500},      // 1.5 U -> 0.5 U
        {2, false, -3000, 1000, -2000, -1000},  // 1.5 L -> 0.5 L
        {3, true, 5000.4, 1000, -1000, 4096},
        {3, false, -5000.4, 1000, -1000, -8192},
        {4, true, 3000, 1000, -1000, 1000 + 2000.0 / 6.0},  // 3 U -> 1.333 U
        {4, false, -3000, 1000, -1000, -1000 - 2000.0 / 6.0},
        {5, true, 4500, 1000, -1000, 500},  // 4500 -> -2500 -> 500
        {5, false, -4500, 1000, -1000, -500},
        {5, true, 1000 + 4000 * 7 + 250, 1000, -1000, 750},
    };
    for (const Case& c : cases) {
        const Limits l = limits(c.u, c.l);
        const double got = c.upper ? above(c.mode, c.y, l) : below(c.mode, c.y, l);
        EXPECT_DOUBLE_EQ(got, c.expected) << "mode " << c.mode << " y " << c.y;
    }
}

TEST(ClipperMachine, QuantisationKeepsTheLow32Bits) {
    struct Case {
        double y;
        double expected;
    };
    const Case cases[] = {
        {5000.4, 4096},     {-5000.4, -8192},    {4096, 4096},        {4095.5, 4096},  // ties to even: 4096
        {4094.5, 0},        {-1, -4096},         {-4096, -4096},      {-4097, -8192}, {3e9, -1294970880},
        {-3e9, 1294966784}, {1e19, -1981284352}, {-1e19, 1981284352}, {1e30, 0},      {INFINITY, 0},
        {NAN, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(ClipperMachine::quantised(c.y), c.expected) << c.y;
}

// The treatment as originally described: one reflection at a time until the
// value lies between the thresholds. Returns NaN when it has not finished
// within `maxSteps` reflections.
double reflectStepByStep(double y, double u, double l, bool fromAbove, long maxSteps = 100000) {
    for (long step = 0; step < maxSteps; ++step) {
        if (fromAbove) {
            y = u - (y - u);
            if (y < l) y = l + (l - y);
            if (y <= u) return y;
        } else {
            y = l + (l - y);
            if (y > u) y = u - (y - u);
            if (y >= l) return y;
        }
    }
    return NAN;
}

// Folding computes the reflected value directly. Within one period of the
// threshold it is bit for bit the value of the repeated reflection; further out
// the repeated reflection rounds once per step, and the two agree within that.
TEST(ClipperMachine, FoldingMatchesRepeatedReflection) {
    const double thresholdPairs[][2] = {
        {1000.0, -1000.0},
        {103.58966, -32768.0},    // bytes 0 and 200
        {155042.39, -103.58966},  // bytes 254 and 0
        {32768.0 * 0.7498942093324559, -4096.0 * 1.18},
    };
    uint64_t seed = 88172645463325252ull;
    auto random = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return double(seed >> 11) / 9007199254740992.0;  // 0 ... 1
    };
    int exactCases = 0;
    for (const auto& pair : thresholdPairs) {
        const double u = pair[0], l = pair[1];
        const Limits lim = limits(u, l);
        const double period = lim.period, width = u - l;
        std::vector<double> excesses = {DBL_MIN,      1e-12,         0.5,
                                        1.0,          width - 1e-9,  width,
                                        width + 1e-9, period - 1e-9, std::nextafter(period, 0.0),
                                        period,       period + 1e-9};
        for (int k = 1; k <= 6; ++k) {
            excesses.push_back(k * period);
            excesses.push_back(k * period + 1e-7);
            excesses.push_back(k * period - 1e-7);
            excesses.push_back(k * period + width);
        }
        for (int i = 0; i < 2000; ++i) excesses.push_back(random() * period);
        for (int i = 0; i < 2000; ++i) excesses.push_back(random() * 1000.0 * period);
        for (double excess : excesses) {
            for (bool fromAbove : {true, false}) {
                const double y = fromAbove ? u + excess : l - excess;
                if (!(fromAbove ? y > u : y < l)) continue;
                const double direct = fromAbove ? above(5, y, lim) : below(5, y, lim);
                const double stepped = reflectStepByStep(y, u, l, fromAbove);
                ASSERT_FALSE(std::isnan(stepped));
                ASSERT_GE(direct, l);
                ASSERT_LE(direct, u);
                if ((fromAbove ? y - u : l - y) < period) {
                    ASSERT_EQ(direct, stepped) << "y " << y << " between " << l << " and " << u;
                    ++exactCases;
                } else {
                    ASSERT_NEAR(direct, stepped, 1e-11 * std::fabs(y)) << "y " << y;
                }
            }
        }
    }
    EXPECT_GT(exactCases, 8000);
}

// Far beyond the thresholds, where one reflection no longer changes the value
// and the repeated reflection would never end, the folded value stays inside.
TEST(ClipperMachine, FoldingHugeValuesStaysBetweenTheThresholds) {
    const Limits lim = limits(1000.0, -1000.0);
    for (double y : {1e15, 1e17, 1e20, 1e300, DBL_MAX}) {
        const double up = above(5, y, lim), down = below(5, -y, lim);
        EXPECT_GE(up, -1000.0) << y;
        EXPECT_LE(up, 1000.0) << y;
        EXPECT_GE(down, -1000.0) << y;
        EXPECT_LE(down, 1000.0) << y;
    }
}

// Thresholds never set (both 0): folding has nothing to fold into and the
// sample goes to the threshold, 0, as clamping takes it.
TEST(ClipperMachine, FoldingWithoutThresholds) {
    const auto clipper = createMachine<ClipperMachine>({32, keep, keep, 5, 5, 254, 0, 0, 64});
    std::vector<float> input(2 * 64, 5000.0f);
    for (size_t i = 1; i < input.size(); i += 2) input[i] = -5000.0f;
    const std::vector<float> out = process(*clipper, input);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], input[i] * std::pow(10.0, -3.2), 1e-3) << i;
}

// Constant input +20000 left, -20000 right; high-pass off (byte 0 lets the
// signal through), low-pass settled, 0 dB drive, thresholds +-3276.8 (byte 120),
// processed level 0 dB, dry -64 dB. The upper treatment comes first; the lower
// one then sees its result.
TEST(ClipperMachine, ModeBytesOnBothChannels) {
    const double u = 3276.8, l = -3276.8, y = 20000.0;
    const double dry = std::pow(10.0, -3.2) * y;
    struct Case {
        uint8_t upperMode, lowerMode;
        double left, right;  // processed part
    };
    const Case cases[] = {
        {0, 0, u, l},
        {7, 200, u, l},  // other values clamp
        {1, 1, 0, 0},
        {2, 0, l, l},                            // 2u - y lies below l: clamped there
        {2, 2, 2 * l - (2 * u - y), 2 * l + y},  // the lower reflection may pass u
        {3, 3, 16384, -20480},
        {4, 4, u + (y - u) / (2 * y / u), l - (l + y) / (-2 * y / l)},
        {5, 5, u - (y - u - 2 * (u - l)), -(u - (y - u - 2 * (u - l)))},
    };
    for (const Case& c : cases) {
        const auto clipper = createMachine<ClipperMachine>({32, 120, 120, c.upperMode, c.lowerMode, 254, 0, 0, 64});
        std::vector<float> input(2 * 512);
        for (size_t i = 0; i < input.size(); i += 2) {
            input[i] = float(y);
            input[i + 1] = float(-y);
        }
        const std::vector<float> out = process(*clipper, input);
        EXPECT_NEAR(out[2 * 511], c.left + dry, 0.05) << int(c.upperMode) << "/" << int(c.lowerMode);
        EXPECT_NEAR(out[2 * 511 + 1], c.right - dry, 0.05) << int(c.upperMode) << "/" << int(c.lowerMode);
    }
}

// The machine runs both channels side by side where it can: every pair of
// treatments gives the bits of the per-frame rule, channel by channel, on
// loud noise that crosses both thresholds, with settings changing.
TEST(ClipperMachine, EveryTreatmentPairGivesTheBitsOfThePerFrameRule) {
    struct Smoother {
        float s1 = 0.0f, s2 = 0.0f;
        double step(double k, double x) {
            s1 = float(k * x + (1.0 - k) * s1);
            s2 = float((1.0 - k) * s2 + k * s1);
            return s2;
        }
    };
    RuntimeRandom random(5);
    for (int upperMode = 0; upperMode < 6; ++upperMode) {
        for (int lowerMode = 0; lowerMode < 6; ++lowerMode) {
            const auto clipper =
                createMachine<ClipperMachine>({40, 190, 185, uint8_t(upperMode), uint8_t(lowerMode), 200, 30, 60, 64});
            Smoother high[2], low[2];
            std::vector<float> block(2 * 128);
            for (int call = 0; call < 40; ++call) {
                if (call % 13 == 12)
                    applyRow(*clipper,
                             {uint8_t(random.next() % 80), uint8_t(150 + random.next() % 60),
                              uint8_t(150 + random.next() % 60), keep, keep, uint8_t(random.next() % 255),
                              uint8_t(random.next() % 255), uint8_t(random.next() % 80), uint8_t(random.next() % 80)});
                const int frames = 1 + random.next() % 128;
                for (int i = 0; i < 2 * frames; ++i) block[size_t(i)] = float((random.next() - 16384) * 2);
                std::vector<float> expected = block;
                const Limits l = limits(clipper->upperThreshold, clipper->lowerThreshold);
                const bool folds = l.upper > l.lower;
                for (int i = 0; i < 2 * frames; ++i) {
                    const int c = i % 2;
                    const double in = expected[size_t(i)];
                    double y = in - high[c].step(clipper->highPassCoefficient, in);
                    y = low[c].step(clipper->lowPassCoefficient, y) * clipper->drive;
                    if (y > l.upper) y = above(upperMode == 5 && !folds ? 0 : upperMode, y, l);
                    if (y < l.lower) y = below(lowerMode == 5 && !folds ? 0 : lowerMode, y, l);
                    expected[size_t(i)] = float(y * clipper->processedLevel + in * clipper->dryLevel);
                }
                ASSERT_TRUE(clipper->work(block.data(), frames, true));
                for (int i = 0; i < 2 * frames; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(block[size_t(i)]), std::bit_cast<uint32_t>(expected[size_t(i)]))
                        << upperMode << "/" << lowerMode << " call " << call << " sample " << i;
            }
        }
    }
}

TEST(ClipperMachine, CoefficientBytes) {
    struct Case {
        uint8_t v;
        float k;
    };
    for (const Case c : {Case{0, 0.0f}, Case{64, 0.0633f}, Case{127, 0.2493f}, Case{254, 0.9970f}}) {
        const auto clipper = createMachine<ClipperMachine>({keep, keep, keep, keep, keep, c.v, c.v, keep, keep});
        EXPECT_NEAR(clipper->lowPassCoefficient, c.k, 5e-5) << int(c.v);
        EXPECT_EQ(clipper->highPassCoefficient, clipper->lowPassCoefficient);
    }
    const auto clipper = createMachine<ClipperMachine>({0, 0, 254, keep, keep, keep, keep, keep, keep});
    EXPECT_NEAR(clipper->upperThreshold, 103.6, 0.05);
    EXPECT_NEAR(clipper->lowerThreshold, -155042, 1.0);
    EXPECT_NEAR(clipper->drive, std::pow(10.0, -1.6), 1e-15);
}

// Low-pass byte 0 freezes the low-pass: with silent input afterwards the
// processed signal holds its last value.
TEST(ClipperMachine, LowPassByteZeroFreezes) {
    const auto clipper = createMachine<ClipperMachine>({32, 254, 0, keep, keep, 50, 0, 64, 64});
    std::vector<float> ramp(2 * 128);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 10.0f;
    process(*clipper, ramp);
    applyRow(*clipper, {keep, keep, keep, keep, keep, 0, keep, keep, keep});
    const std::vector<float> out = process(*clipper, std::vector<float>(2 * 128, 0.0f));
    EXPECT_NE(out[0], 0.0f);
    for (size_t i = 2; i < out.size(); ++i) ASSERT_EQ(out[i], out[i % 2]) << i;
}

TEST(ClipperMachine, CallWithoutInputChangesNothing) {
    const std::vector<uint8_t> bytes = {60, 150, 150, 5, 2, 100, 30, 10, 64};
    const auto interrupted = createMachine<ClipperMachine>(bytes);
    const auto straight = createMachine<ClipperMachine>(bytes);
    std::vector<float> first(256), second(256);
    for (size_t i = 0; i < 256; ++i) {
        first[i] = float(std::sin(double(i) * 0.3) * 20000.0);
        second[i] = float(std::sin(double(i) * 0.7) * 20000.0);
    }
    expectCallWithoutInputChangesNothing(*interrupted, *straight, first, second);
}

}  // namespace
