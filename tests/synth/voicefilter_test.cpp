// The synth voice filter: coefficient tables and each filter family on known input.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "LadderTable.h"
#include "RuntimeRandom.h"
#include "VoiceFilter.h"
#include "VoiceFilterTable.h"

namespace {

// The cookbook designs computed afresh in double precision from the step numbers.
BiquadCoefficients cookbook(int mode, int cutoffStep, int resonanceStep) {
    const double pi = 3.14159265358979323846;
    const double frequency = std::pow((cutoffStep + 1) / 128.0, 1.7) * 13000.0 + 30.0;
    const double omega = 2.0 * pi * frequency / 44100.0;
    const double s = std::sin(omega), k = std::cos(omega);
    double alpha;
    if (mode < 2) {
        const double g = (cutoffStep + 70) * resonanceStep / 197.0 / 127.0;
        alpha = s / (std::pow(g, 4) * 150.0 + 0.1);
    } else {
        const double g = resonanceStep / 127.0;
        alpha = s * std::sinh((std::pow(g, 4) * 4.0 + 0.1) * omega / s);
    }
    const double a0 = 1.0 + alpha;
    double b[3];
    switch (mode) {
    case 0: b[0] = (1 - k) / 2, b[1] = 1 - k, b[2] = (1 - k) / 2; break;
    case 1: b[0] = (1 + k) / 2, b[1] = -(1 + k), b[2] = (1 + k) / 2; break;
    case 2: b[0] = alpha, b[1] = 0, b[2] = -alpha; break;
    default: b[0] = 1, b[1] = -2 * k, b[2] = 1; break;
    }
    return {float(b[0] / a0), float(b[1] / a0), float(b[2] / a0), float(2 * k / a0), float(-(1 - alpha) / a0)};
}

TEST(VoiceFilterTable, EntriesMatchCookbook) {
    struct Case {
        int mode, cutoffStep, resonanceStep;
    };
    for (const Case c : {Case{0, 63, 64}, Case{0, 0, 0}, Case{1, 127, 127}, Case{1, 31, 10}, Case{2, 31, 100},
                         Case{2, 127, 0}, Case{3, 63, 127}, Case{3, 5, 50}}) {
        const BiquadCoefficients& got = VoiceFilterTable::mode(c.mode)[c.cutoffStep * 128 + c.resonanceStep];
        const BiquadCoefficients want = cookbook(c.mode, c.cutoffStep, c.resonanceStep);
        const float* g = &got.b0;
        const float* w = &want.b0;
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(g[i], w[i], 2e-5 * std::fabs(w[i]) + 1e-7)
                << "mode " << c.mode << " cutoff " << c.cutoffStep << " resonance " << c.resonanceStep
                << " coefficient " << i;
    }
}

TEST(LadderTable, Examples) {
    struct Case {
        int step;
        double scale, k, p;
    };
    for (const Case c : {Case{0, 3.99982, -1.0, 0.0}, Case{64, 1.862842, 0.102465, 0.551233},
                         Case{127, 1.172994, 0.769797, 0.884899}}) {
        const LadderCoefficients& got = LadderTable::at(c.step);
        EXPECT_NEAR(got.scale, c.scale, 1e-5) << c.step;
        EXPECT_NEAR(got.k, c.k, 1e-6) << c.step;
        EXPECT_NEAR(got.p, c.p, 1e-6) << c.step;
    }
}

std::vector<float> run(VoiceFilter& filter, std::vector<float> input, double cutoff, double resonance) {
    filter.process(input.data(), int(input.size()), cutoff, resonance);
    return input;
}

TEST(VoiceFilter, BiquadRunsTheTableEntryAndClampsSteps) {
    const std::vector<float> impulse = {1000.0f, 0.0f, 0.0f, 0.0f};
    VoiceFilter filter;
    filter.setMode(1);
    const BiquadCoefficients& c = VoiceFilterTable::mode(1)[127 * 128 + 0];
    // Impulse response of y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2.
    const std::vector<float> out = run(filter, impulse, 1.3, -0.2);
    const double y0 = 1000.0 * c.b0;
    const double y1 = 1000.0 * c.b1 + c.a1 * y0;
    EXPECT_FLOAT_EQ(out[0], float(y0));
    EXPECT_FLOAT_EQ(out[1], float(y1));
    // Cutoff 1.3 and resonance -0.2 clamp to steps 127 and 0: the same as 1.0 and 0.0.
    VoiceFilter reference;
    reference.setMode(1);
    EXPECT_EQ(run(reference, impulse, 1.0, 0.0), out);

    // A low-pass passes a constant input at unity gain once settled.
    VoiceFilter lowPass;
    const std::vector<float> settled = run(lowPass, std::vector<float>(4000, 1000.0f), 0.5, 0.3);
    EXPECT_NEAR(settled.back(), 1000.0f, 0.01f);
}

TEST(VoiceFilter, StateVariableClampsOnlyTheLowOutput) {
    // f = 1, q = 0 (damping 1.8) on a full-scale square wave: the low output is
    // held within +-32768, band and high run free.
    std::vector<float> input(64);
    for (int i = 0; i < 64; ++i) input[i] = (i / 2) % 2 ? 32767.0f : -32767.0f;
    auto peak = [&](int mode) {
        VoiceFilter filter;
        filter.setMode(mode);
        float largest = 0.0f;
        for (float y : run(filter, input, 1.7, 0.0)) largest = std::max(largest, std::fabs(y));
        return largest;
    };
    EXPECT_EQ(peak(4), 32768.0f);
    EXPECT_GT(peak(5), 32768.0f);
    EXPECT_GT(peak(6), 32768.0f);

    // First frames from cleared state, f = 0.5, q = 1 (damping 0.2).
    VoiceFilter filter;
    filter.setMode(6);
    const std::vector<float> band = run(filter, {100.0f, 0.0f}, 0.5, 1.0);
    // high = 100, band = 50; then low = 25, high = 0 - 0 - 0.2 * 50 = -10, band = 50 - 5.
    EXPECT_FLOAT_EQ(band[0], 50.0f);
    EXPECT_FLOAT_EQ(band[1], 45.0f);
}

TEST(VoiceFilter, LadderAtStepZeroHoldsItsSaturatedOutput) {
    VoiceFilter filter;
    filter.setMode(7);
    run(filter, std::vector<float>(256, 20000.0f), 0.5, 0.5);
    const double y4 = filter.memory()[4];
    ASSERT_NE(y4, 0.0);
    // Step 0: p = 0, k = -1, every stage keeps its value whatever the input.
    const std::vector<float> out = run(filter, {-30000.0f, 5.0f, 12345.0f}, 0.0, 0.5);
    const float expected = float((y4 - y4 * y4 * y4 * 0.1666666716337204) * 32768.0);
    for (float y : out) EXPECT_FLOAT_EQ(y, expected);
}

TEST(VoiceFilter, ModeChangeClearsStateAndSameModeKeepsIt) {
    VoiceFilter filter;
    filter.setMode(8);
    run(filter, std::vector<float>(100, 5000.0f), 0.8, 0.7);
    ASSERT_NE(filter.memory()[1], 0.0f);
    filter.setMode(8);
    EXPECT_NE(filter.memory()[1], 0.0f);
    // Switching to the high-pass starts from cleared state: y = x (1 - f^2).
    filter.setMode(9);
    const double f = 0.8 * 0.49000000953674316;
    const std::vector<float> out = run(filter, {1000.0f}, 0.8, 0.7);
    EXPECT_NEAR(out[0], 1000.0 * (1.0 - f * f), 1e-3);
    EXPECT_EQ(filter.currentMode(), 9);
}

TEST(VoiceFilter, TwoPoleStaysFiniteAtHighCutoff) {
    // Cutoff 2.04 and above would make f = 1 and the feedback infinite.
    VoiceFilter filter;
    filter.setMode(8);
    std::vector<float> input(4096);
    for (int i = 0; i < 4096; ++i) input[i] = (i / 7) % 2 ? 20000.0f : -20000.0f;
    for (double cutoff : {2.04, 3.0, 5.0})
        for (float y : run(filter, input, cutoff, 1.0)) ASSERT_TRUE(std::isfinite(y)) << cutoff;
}

// Several voices' filters at once give each voice the bits of its own
// process() calls: every mode, voice counts around the four lanes, blocks of
// whole vectors and odd lengths, cutoffs changing from block to block.
TEST(VoiceFilter, SeveralAtOnceGiveEachVoiceItsOwnBits) {
    RuntimeRandom random(11);
    for (int mode = 0; mode < 10; ++mode) {
        for (const int count : {1, 3, 4, 5, 8, 11}) {
            const size_t voices = static_cast<size_t>(count);
            std::vector<VoiceFilter> together(voices), alone(voices);
            for (int v = 0; v < count; ++v) {
                together[size_t(v)].setMode(mode);
                alone[size_t(v)].setMode(mode);
            }
            for (const int frames : {32, 16, 7, 128, 1, 30}) {
                std::vector<std::vector<float>> blocks(voices, std::vector<float>(static_cast<size_t>(frames)));
                std::vector<double> cutoffs(voices);
                const double resonance = (random.next() % 140) / 127.0;
                for (int v = 0; v < count; ++v) {
                    for (float& x : blocks[size_t(v)]) x = float(random.next() - 16384);
                    cutoffs[size_t(v)] = (random.next() % 150) / 127.0 - 0.05;
                }
                std::vector<std::vector<float>> expected = blocks;
                for (int v = 0; v < count; ++v)
                    alone[size_t(v)].process(expected[size_t(v)].data(), frames, cutoffs[size_t(v)], resonance);
                std::vector<VoiceFilter*> filters;
                std::vector<float*> buffers;
                for (int v = 0; v < count; ++v) {
                    filters.push_back(&together[size_t(v)]);
                    buffers.push_back(blocks[size_t(v)].data());
                }
                VoiceFilter::processSeveral(filters.data(), buffers.data(), cutoffs.data(), resonance, count, frames);
                ASSERT_EQ(blocks, expected) << "mode " << mode << ", " << count << " voices, " << frames << " frames";
            }
        }
    }
}

}  // namespace
