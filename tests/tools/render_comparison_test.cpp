// The figures of xmcompare on renders built in code: a short melody of
// decaying harmonic tones against itself and against copies changed in one
// known way (later, louder, higher, shorter, clipped), each of which must move
// its own figure by the amount made and leave the renders otherwise agreeing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "ComparisonRenders.h"
#include "OptionCheck.h"
#include "Process.h"
#include "RenderComparison.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// What a changed copy of the melody differs in.
struct Change {
    double delayMs = 0;      // every note later (the file keeps its length)
    double gain = 1;         // every sample multiplied, clipped at full scale
    double cents = 0;        // every note higher
    double lengthShare = 1;  // the file cut to this share of its frames
};

// Four seconds of eight-note melody, a note every 125 ms: five harmonics,
// a 2 ms attack and an 80 ms decay, panned a little apart.
StereoRender melody(const Change& change = {}) {
    const int notes[] = {0, 3, 7, 10, 12, 7, 5, 2};
    const size_t frames = size_t(4 * ComparisonRate);
    const size_t noteFrames = size_t(ComparisonRate / 8);
    const size_t delay = size_t(std::lrint(change.delayMs * ComparisonRate / 1000.0));
    StereoRender render;
    render.samples.assign(2 * frames, 0);
    for (size_t i = delay; i < frames; ++i) {
        const size_t at = i - delay;
        const double t = double(at % noteFrames) / ComparisonRate;
        const int note = notes[(at / noteFrames) % 8];
        const double frequency = 220.0 * std::exp2(note / 12.0 + change.cents / 1200.0);
        double value = 0;
        for (int h = 1; h <= 5; ++h) value += std::sin(2 * Pi * frequency * h * t) / h;
        value *= 0.2 * std::min(1.0, t / 0.002) * std::exp(-t / 0.08) * change.gain;
        const double left = std::clamp(value * 0.9 * 32768.0, -32768.0, 32767.0);
        const double right = std::clamp(value * 1.1 * 32768.0, -32768.0, 32767.0);
        render.samples[2 * i] = int16_t(std::lrint(left));
        render.samples[2 * i + 1] = int16_t(std::lrint(right));
    }
    render.samples.resize(2 * size_t(std::lrint(double(frames) * change.lengthShare)));
    return render;
}

std::string exceededText(const RenderComparison& figures) {
    std::string text;
    for (const std::string& name : exceededTolerances(figures)) text += name + " ";
    return text;
}

TEST(RenderComparison, ARenderAgreesWithItselfInEveryFigure) {
    const StereoRender render = melody();
    const RenderComparison figures = compareRenders(render, render);
    EXPECT_EQ(figures.lengthRatio, 1.0);
    EXPECT_EQ(figures.fileLengthRatio, 1.0);
    EXPECT_GE(figures.referenceOnsets, 30);  // 32 notes
    EXPECT_LE(figures.referenceOnsets, 34);
    EXPECT_EQ(figures.matchedOnsets, figures.referenceOnsets);
    EXPECT_EQ(figures.onsetMedianMs, 0.0);
    EXPECT_EQ(figures.onsetWorstMs, 0.0);
    EXPECT_NEAR(figures.envelopeCorrelation, 1.0, 1e-12);
    EXPECT_EQ(figures.worstLevelDb, 0.0);
    EXPECT_EQ(figures.pitchMedianCents, 0.0);
    EXPECT_EQ(figures.pitchWorstCents, 0.0);
    EXPECT_GT(figures.pitchFrames, 10);
    EXPECT_NEAR(figures.spectralCorrelation, 1.0, 1e-12);
    EXPECT_EQ(figures.clippedOurs, 0.0);
    EXPECT_EQ(figures.loudnessDifference, 0.0);
    EXPECT_TRUE(exceededTolerances(figures).empty()) << exceededText(figures);
}

// Each change moves its figure by what was made, and only the figures it
// should push outside the tolerances go outside.
TEST(RenderComparison, EachChangeShowsInItsOwnFigure) {
    struct Case {
        const char* what;
        Change change;
        std::vector<std::string> exceeded;
    };
    const Case cases[] = {
        {"5 ms later", {.delayMs = 5}, {}},
        // A fifth of every note's span off: the 20 ms levels part too.
        {"25 ms later", {.delayMs = 25}, {"onsets", "envelope"}},
        {"6 dB louder", {.gain = 2}, {"level"}},
        {"40 cents higher", {.cents = 40}, {"pitch"}},
        {"3% shorter", {.lengthShare = 0.97}, {"length"}},
        {"clipped", {.gain = 8}, {"level", "clipping", "spectrum"}},
    };
    const StereoRender reference = melody();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const RenderComparison figures = compareRenders(melody(test.change), reference);
        EXPECT_EQ(exceededTolerances(figures), test.exceeded) << exceededText(figures);
        if (test.change.delayMs > 0) {
            EXPECT_NEAR(figures.onsetMedianMs, test.change.delayMs, 1.0);
            EXPECT_NEAR(figures.onsetWorstMs, test.change.delayMs, 1.0);
        }
        if (test.change.gain == 2) {
            EXPECT_NEAR(figures.loudnessDifference, 6.02, 0.05);
            EXPECT_NEAR(figures.worstHeldLevelDb, 6.02, 0.05);
            EXPECT_NEAR(figures.envelopeCorrelation, 1.0, 1e-3);
        }
        if (test.change.cents != 0) {
            EXPECT_NEAR(figures.pitchMedianCents, test.change.cents, 3.0);
        }
        if (test.change.lengthShare != 1) {
            EXPECT_NEAR(figures.fileLengthRatio, test.change.lengthShare, 1e-6);
            EXPECT_LT(figures.lengthRatio, 0.98);
        }
        if (test.change.gain == 8) {
            EXPECT_GT(figures.clippedOurs, 0.5);
        }
    }
}

// The loudness scale: a 1 kHz sine of amplitude A on both channels reads
// 20 log10 A LUFS (the K-weighting's gain there makes up for the -0.691 of the
// definition), whatever its length past the first gating block.
TEST(RenderComparison, LoudnessOfASineFollowsTheStandardScale) {
    for (const double amplitude : {0.5, 0.1, 0.01}) {
        SCOPED_TRACE(amplitude);
        StereoRender sine;
        for (int i = 0; i < 3 * ComparisonRate; ++i) {
            const int16_t value =
                int16_t(std::lrint(amplitude * 32767.0 * std::sin(2 * Pi * 1000.0 * i / ComparisonRate)));
            sine.samples.push_back(value);
            sine.samples.push_back(value);
        }
        EXPECT_NEAR(integratedLoudness(sine), 20 * std::log10(amplitude), 0.05);
    }
    EXPECT_EQ(integratedLoudness(StereoRender{std::vector<int16_t>(2 * ComparisonRate, 0)}), -INFINITY);
}

// Silence against silence has nothing to disagree on but the length.
TEST(RenderComparison, TwoSilentRendersAgreeUnlessTheirLengthsDiffer) {
    const StereoRender silence{std::vector<int16_t>(2 * ComparisonRate, 0)};
    const StereoRender longer{std::vector<int16_t>(4 * ComparisonRate, 0)};
    EXPECT_TRUE(compareRenders(silence, silence).bothSilent);
    EXPECT_TRUE(exceededTolerances(compareRenders(silence, silence)).empty());
    EXPECT_EQ(exceededTolerances(compareRenders(longer, silence)), std::vector<std::string>{"length"});
    // A silent render against music disagrees however it is measured.
    EXPECT_FALSE(exceededTolerances(compareRenders(silence, melody())).empty());
}

// The program: one table row per module from its own renders, the same row
// from renders it is handed, and a clear refusal of what it cannot use.
TEST(Xmcompare, ComparesRendersItMakesOrIsGiven) {
    TempDir temp;
    expectHelpListsEveryOption("xmcompare", {{"--peer", "xmp"},
                                             {"--reference", temp.path + "/a.wav"},
                                             {"--ours", temp.path + "/b.wav"},
                                             {"--player", temp.path + "/trackplayer"},
                                             {"--keep", temp.path},
                                             {"--jobs", "2"}});
    const std::string xm = std::string(XM_TESTDATA_DIR) + "/libxm_sample_ping_pong.xm";
    const ProcessResult unknownPeer = runProcess(programPath("xmcompare"), {xm, "--peer", "other"});
    EXPECT_EQ(unknownPeer.exitCode, 2);
    EXPECT_NE(unknownPeer.err.find("unknown peer 'other'"), std::string::npos) << unknownPeer.err;
    if (!std::filesystem::exists(xm)) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    if (!peerInstalled(Peer::Openmpt)) GTEST_SKIP() << "openmpt123 is not installed (Debian package openmpt123)";

    const ProcessResult rendered = runProcess(programPath("xmcompare"), {xm, "--keep", temp.path});
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    const std::string row = "| libxm_sample_ping_pong | 1.0000 | 1.0000 |";
    const size_t at = rendered.out.find(row);
    ASSERT_NE(at, std::string::npos) << rendered.out;
    const std::string wholeRow = rendered.out.substr(at, rendered.out.find('\n', at) - at);
    EXPECT_EQ(wholeRow.substr(wholeRow.size() - 5), "| - |") << wholeRow;  // nothing outside tolerance
    const std::string ours = temp.path + "/libxm_sample_ping_pong.trackplayer.wav";
    const std::string theirs = temp.path + "/libxm_sample_ping_pong.openmpt123.wav";
    ASSERT_TRUE(std::filesystem::exists(ours));
    ASSERT_TRUE(std::filesystem::exists(theirs));

    const ProcessResult given = runProcess(programPath("xmcompare"), {xm, "--ours", ours, "--reference", theirs});
    EXPECT_EQ(given.exitCode, 0) << given.err;
    EXPECT_NE(given.out.find(wholeRow), std::string::npos) << given.out;

    ASSERT_TRUE(writeFileBytes(temp.path + "/broken.wav", std::string("RIFF....WAVEfmt ")));
    const ProcessResult broken =
        runProcess(programPath("xmcompare"), {xm, "--ours", temp.path + "/broken.wav", "--reference", theirs});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("broken.wav: cannot read"), std::string::npos) << broken.err;
}

}  // namespace
