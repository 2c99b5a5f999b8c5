// The filter-compressor: the shared coefficient table (checked through the
// filters' responses), mode selection and state clearing, table steps, the
// attack/release byte rule, the three dynamics modes and the knee.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>
#include <vector>

#include "FilterCompressorMachine.h"

namespace {

// Parameter bytes: all "no change", with attack and release 0 (keep) unless given.
std::vector<uint8_t> bytes(std::initializer_list<std::pair<int, int>> set) {
    std::vector<uint8_t> b(10, 255);
    b[6] = b[7] = 0;
    for (auto [index, value] : set) b[size_t(index)] = uint8_t(value);
    return b;
}

void applyBytes(FilterCompressorMachine& machine, std::vector<uint8_t> b) {
    machine.globalParams = b.data();
    machine.tick();
}

std::unique_ptr<FilterCompressorMachine> makeMachine(std::vector<uint8_t> b) {
    auto machine = std::make_unique<FilterCompressorMachine>();
    SongClock clock;
    machine->init(nullptr, clock);
    applyBytes(*machine, std::move(b));
    return machine;
}

// Stereo noise-like test signal, different on each channel.
std::vector<float> testSignal(int frames, double amplitude = 12000) {
    std::vector<float> out(2 * size_t(frames));
    uint32_t state = 12345;
    for (float& v : out) {
        state = state * 1664525u + 1013904223u;
        v = float(amplitude * (double(state >> 8) / double(1 << 24) * 2 - 1));
    }
    return out;
}

std::vector<float> run(FilterCompressorMachine& machine, std::vector<float> buffer) {
    const int frames = int(buffer.size() / 2);
    for (int start = 0; start < frames; start += 128)
        EXPECT_TRUE(machine.work(buffer.data() + 2 * start, std::min(128, frames - start), true));
    return buffer;
}

double magnitude(const FilterCoefficientTable::Entry& e, double hz) {
    const std::complex<double> z1 = std::polar(1.0, -2 * M_PI * hz / 44100), z2 = z1 * z1;
    return std::abs((double(e.b0) + double(e.b1) * z1 + double(e.b2) * z2) /
                    (1.0 - double(e.a1) * z1 - double(e.a2) * z2));
}

TEST(FilterCoefficientTable, ResponsesAtTheCutoff) {
    // Cutoff steps 0, 63, 127 lie at 30.79, 2326 and 18639 Hz. With alpha = sin / Q
    // the low- and high-pass gain at the cutoff is Q / 2; band-pass passes it with
    // unit gain and the notch removes it.
    struct Case {
        int mode, cutoffStep, resonanceStep;
        double hz, expected, tolerance;
    };
    const std::vector<Case> cases = {
        {0, 0, 127, 30.79, 29.7 / 2, 0.02},     // Q 29.7
        {0, 127, 127, 18639, 155.9 / 2, 0.01},  // Q 155.9
        {0, 63, 0, 2326.0, 0.1 / 2, 0.001},     // Q 0.1
        {1, 63, 0, 2326.0, 0.1 / 2, 0.001},    {1, 127, 127, 18639, 155.9 / 2, 0.01},
        {2, 63, 0, 2326.0, 1.0, 0.001},        {2, 63, 127, 2326.0, 1.0, 0.001},
        {3, 63, 64, 2326.0, 0.0, 0.001},       {0, 63, 64, 0.0, 1.0, 0.001},  // low-pass: unit gain at DC
        {1, 63, 64, 22050.0, 1.0, 0.001},                                     // high-pass: unit gain at Nyquist
        {1, 63, 64, 0.0, 0.0, 0.001},
    };
    const FilterCoefficientTable& table = FilterCoefficientTable::shared();
    for (const Case& c : cases) {
        const FilterCoefficientTable::Entry& e = table.mode(c.mode)[c.cutoffStep * 128 + c.resonanceStep];
        const double measured = magnitude(e, c.hz);
        EXPECT_NEAR(measured, c.expected, std::max(c.tolerance, c.expected * c.tolerance))
            << c.mode << " " << c.cutoffStep << " " << c.resonanceStep;
    }
    for (const FilterCoefficientTable::Entry& e : table.entries)
        ASSERT_TRUE(std::isfinite(e.b0) && std::isfinite(e.b1) && std::isfinite(e.b2) && std::isfinite(e.a1) &&
                    std::isfinite(e.a2));
}

TEST(FilterCompressorMachine, SharesOneTable) {
    auto first = makeMachine(bytes({}));
    auto second = makeMachine(bytes({{0, 2}}));
    EXPECT_EQ(first->table, &FilterCoefficientTable::shared());
    EXPECT_EQ(second->table, first->table);
    EXPECT_EQ(first->currentModeTable, first->table->mode(0));
    EXPECT_EQ(second->currentModeTable, first->table->mode(2));
}

TEST(FilterCompressorMachine, ModeSelectionClearsStatesOnlyOnChange) {
    auto machine = makeMachine(bytes({{0, 0}, {1, 60}, {2, 90}, {9, 0}}));
    const std::vector<float> signal = testSignal(128);
    run(*machine, signal);
    const float left0 = machine->leftState[0], right1 = machine->rightState[1];
    ASSERT_NE(left0, 0.0f);
    applyBytes(*machine, bytes({{0, 0}}));  // the same mode: states kept
    EXPECT_EQ(machine->leftState[0], left0);
    EXPECT_EQ(machine->rightState[1], right1);

    struct Step {
        int modeByte;
        int expectedTableMode;
    };
    // 4 and above: no filtering, the mode table stays; any change clears.
    for (const Step& step : std::vector<Step>{{1, 1}, {4, 1}, {200, 1}, {3, 3}}) {
        run(*machine, signal);
        applyBytes(*machine, bytes({{0, step.modeByte}}));
        EXPECT_EQ(machine->filterMode, step.modeByte);
        EXPECT_EQ(machine->currentModeTable, machine->table->mode(step.expectedTableMode));
        for (float s : {machine->leftState[0], machine->leftState[1], machine->rightState[0], machine->rightState[1]})
            EXPECT_EQ(s, 0.0f) << step.modeByte;
    }
}

TEST(FilterCompressorMachine, CutoffAndResonanceStepsHoldAt127) {
    const std::vector<float> signal = testSignal(512);
    auto render = [&](int cutoffByte, int resonanceByte) {
        auto machine = makeMachine(bytes({{0, 0}, {1, cutoffByte}, {2, resonanceByte}, {9, 0}}));
        return run(*machine, signal);
    };
    EXPECT_EQ(render(200, 30), render(127, 30));
    EXPECT_EQ(render(254, 30), render(127, 30));
    EXPECT_NE(render(126, 30), render(127, 30));
    EXPECT_EQ(render(40, 254), render(40, 127));
    EXPECT_NE(render(40, 126), render(40, 127));
}

TEST(FilterCompressorMachine, AttackAndReleaseBytes) {
    struct Case {
        int byte;
        double expected;
    };
    const std::vector<Case> cases = {
        {1, 0.4935}, {255, 0.0026642}, {10, 1 - std::exp(-3 / 44.1)}, {254, 1 - std::exp(-3 / (254 * 4.41))}};
    for (const Case& c : cases) {
        auto machine = makeMachine(bytes({{6, c.byte}, {7, c.byte}}));
        EXPECT_NEAR(machine->attack, c.expected, 1e-4 * c.expected) << c.byte;
        EXPECT_NEAR(machine->release, c.expected, 1e-4 * c.expected) << c.byte;
        // Byte 0 keeps the coefficient.
        applyBytes(*machine, bytes({}));
        EXPECT_NEAR(machine->attack, c.expected, 1e-4 * c.expected);
    }
    // Only ever 0: the coefficient stays 0 and the envelope never moves.
    auto still = makeMachine(bytes({{0, 4}, {9, 0}}));
    run(*still, testSignal(256));
    EXPECT_EQ(still->envelope, 1.0);
}

TEST(FilterCompressorMachine, NoFilterModePassesInputUnchanged) {
    const std::vector<float> signal = testSignal(300);
    struct Case {
        int modeByte, dynamicsByte;
    };
    // No filtering with the filtered signal as output, or any filter with the
    // input-unchanged dynamics mode.
    for (const Case& c : std::vector<Case>{{4, 0}, {254, 0}, {0, 2}, {2, 254}}) {
        auto machine = makeMachine(bytes({{0, c.modeByte}, {1, 20}, {2, 100}, {6, 1}, {7, 50}, {9, c.dynamicsByte}}));
        EXPECT_EQ(run(*machine, signal), signal) << c.modeByte << " " << c.dynamicsByte;
    }
}

TEST(FilterCompressorMachine, LongCallsMatchBlocksOf128) {
    const std::vector<float> signal = testSignal(300);
    const std::vector<uint8_t> settings =
        bytes({{0, 0}, {1, 50}, {2, 80}, {3, 100}, {4, 10}, {5, 20}, {6, 5}, {7, 50}, {8, 3}, {9, 1}});
    auto blocks = makeMachine(settings);
    auto whole = makeMachine(settings);
    std::vector<float> buffer = signal;
    ASSERT_TRUE(whole->work(buffer.data(), 300, true));
    EXPECT_EQ(buffer, run(*blocks, signal));
}

// The gain mode 1 applies to one frame at a given envelope (attack and release
// 0 hold the envelope; no filtering, so the detector level is the input's).
double gainAt(FilterCompressorMachine& machine, double envelope) {
    machine.envelope = envelope;
    float frame[2] = {1000.0f, -1000.0f};
    EXPECT_TRUE(machine.work(frame, 1, true));
    return double(frame[0]) / 1000.0;
}

TEST(FilterCompressorMachine, CompressorGainCurve) {
    // Threshold -12 dB, ratio 0.5, knee +-1 (natural log), output gain +6 dB.
    auto machine = makeMachine(bytes({{0, 4}, {3, 104}, {4, 10}, {5, 10}, {8, 6}, {9, 1}}));
    const double t = machine->threshold, g = machine->outputGain, r = 0.5;
    ASSERT_NEAR(t, std::pow(10.0, -12 / 20.0), 1e-12);
    ASSERT_EQ(machine->ratio, r);
    EXPECT_NEAR(gainAt(*machine, t * std::exp(-1.5)), g, 1e-6 * g);                           // below the knee
    EXPECT_NEAR(gainAt(*machine, t * std::exp(2.0)), g * std::exp(2.0 * r - 2.0), 1e-6 * g);  // above
    // The knee meets both lines with no step.
    EXPECT_NEAR(gainAt(*machine, t * std::exp(-1.0) * 1.0000001), g, 1e-5 * g);
    EXPECT_NEAR(gainAt(*machine, t * std::exp(1.0) * 0.9999999), g * std::exp(r - 1.0), 1e-5 * g);
    // Inside it: y = (A l + B) l + C, with l = 0 giving C.
    EXPECT_NEAR(gainAt(*machine, t), g * std::exp((1.0 * r - 1.0) * 0.25), 1e-6 * g);
    // Below the 1e-6 floor the envelope is raised and G applies.
    EXPECT_NEAR(gainAt(*machine, 1e-9), g, 1e-6 * g);
    EXPECT_EQ(machine->envelope, 1e-6);
}

TEST(FilterCompressorMachine, RatioOneGivesTheOutputGainAtEveryLevel) {
    auto machine = makeMachine(bytes({{0, 4}, {3, 100}, {4, 0}, {5, 30}, {8, 12}, {9, 1}}));
    for (double envelope : {1e-7, 1e-3, 0.01, 0.05, 0.2, 1.0, 30.0})
        EXPECT_NEAR(gainAt(*machine, envelope), machine->outputGain, 1e-6 * machine->outputGain) << envelope;
}

TEST(FilterCompressorMachine, KneeZeroGivesFiniteGainsAtEveryThreshold) {
    // Without a knee the curve is G below T and (envelope / T)^R above it, also
    // where envelope * (1 / T) rounds below 1 at envelope = T.
    for (int thresholdByte = 0; thresholdByte <= 254; ++thresholdByte) {
        for (int ratioByte : {0, 10, 254}) {
            auto machine = makeMachine(bytes({{0, 4}, {3, thresholdByte}, {4, ratioByte}, {5, 0}, {8, 0}, {9, 1}}));
            const double t = machine->threshold, r = machine->ratio;
            ASSERT_NEAR(gainAt(*machine, t), 1.0, 1e-9) << thresholdByte;
            ASSERT_NEAR(gainAt(*machine, t * 0.5), 1.0, 1e-9);
            ASSERT_NEAR(gainAt(*machine, t * 4), std::pow(4.0, r - 1), 1e-6) << thresholdByte;
        }
    }
}

TEST(FilterCompressorMachine, BlockWithoutInputDecaysTheEnvelope) {
    auto machine = makeMachine(bytes({{0, 4}, {3, 128}, {6, 1}, {7, 10}, {8, 6}, {9, 1}}));
    std::vector<float> buffer(256, 7.0f);
    EXPECT_FALSE(machine->work(buffer.data(), 128, false));
    EXPECT_EQ(buffer, std::vector<float>(256, 7.0f));
    EXPECT_LT(machine->envelope, 1e-100);
    // Silence on the next block: the floor holds the envelope and G applies.
    std::vector<float> quiet(256, 0.0f);
    quiet[0] = 0.01f;
    const std::vector<float> out = run(*machine, quiet);
    EXPECT_EQ(machine->envelope, 1e-6);
    EXPECT_EQ(out[0], float(0.01f * double(machine->outputGain)));
}

}  // namespace
