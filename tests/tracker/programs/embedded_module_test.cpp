// The composed module trackplayer embeds: it passes the loader's full checks
// with the counts it is made with, one pass through its order list is as
// loud as intended without clipping, has the figures its mix was revised to,
// and the loop from its last order back to the restart position goes on
// without a jump or a gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "AudioCheck.h"
#include "MixFigures.h"
#include "ModuleText.h"
#include "ModuleWriter.h"
#include "Process.h"
#include "SoundFigures.h"
#include "TrackerEngine.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

constexpr int Channels = 2;
constexpr size_t BlockFrames = 884;  // the player's 20 ms block

// Renders of one and of two passes, made once for all tests.
struct Renders {
    TempDir dir;
    std::string onePass = dir.path + "/one.wav";
    std::vector<int16_t> one, two;
    Renders() {
        const ProcessResult a = runProcess(programPath("trackplayer"), {"--wav", onePass});
        const ProcessResult b =
            runProcess(programPath("trackplayer"), {"--wav", dir.path + "/two.wav", "--loops", "2"});
        if (a.exitCode == 0) one = readWavSamples(onePass);
        if (b.exitCode == 0) two = readWavSamples(dir.path + "/two.wav");
    }
};
const Renders& renders() {
    static const Renders made;
    return made;
}

// The largest sample-to-sample step in frames [from, to), either channel.
int largestStep(const std::vector<int16_t>& samples, size_t from, size_t to) {
    int largest = 0;
    for (size_t frame = from + 1; frame < to; ++frame)
        for (int c = 0; c < Channels; ++c)
            largest = std::max(largest, std::abs(samples[frame * Channels + c] - samples[(frame - 1) * Channels + c]));
    return largest;
}

double rms(const std::vector<int16_t>& samples, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from * Channels; i < to * Channels; ++i) sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double((to - from) * Channels));
}

TEST(EmbeddedModule, LoadsWithTheCountsItIsMadeWith) {
    ModuleError error;
    const std::unique_ptr<TrackerEngine> engine =
        TrackerEngine::load(trackplayer_module, trackplayer_module_size, &error);
    ASSERT_NE(engine, nullptr) << error.what << " at byte " << error.offset;
    const TrackerModule& module = engine->module();
    const ModuleHeader& header = module.header;
    EXPECT_EQ(header.songLength, 14);
    EXPECT_EQ(header.restartPosition, 0);
    EXPECT_EQ(header.channelCount, 8);
    EXPECT_EQ(header.patternCount, 7);
    EXPECT_EQ(header.instrumentCount, 32);
    EXPECT_EQ(header.initialSpeed, 6);
    EXPECT_EQ(header.initialTempo, 131);
    for (int p = 0; p < 7; ++p) EXPECT_EQ(module.patterns[p].rowCount, 64) << p;
    for (int i = 0; i < 32; ++i) {
        const Instrument& instrument = module.instruments[i];
        if (i < 8) {
            ASSERT_GE(instrument.sampleCount, 1) << i;
            EXPECT_NE(instrument.samples[0]->data, nullptr) << i;
        } else {
            EXPECT_EQ(instrument.sampleCount, 0) << i;
        }
    }

    // Samples stored with at least four codecs.
    ModuleWriter writer(ModuleContents{});
    std::string why;
    ASSERT_TRUE(ModuleWriter::parse(trackplayer_module, trackplayer_module_size, writer, why)) << why;
    std::set<uint32_t> codecs;
    for (const InstrumentSpec& instrument : writer.contents().instruments)
        for (const SampleSpec& sample : instrument.samples) codecs.insert(sample.codec);
    EXPECT_GE(codecs.size(), 4u);
}

TEST(EmbeddedModule, OnePassIsBetweenMinus18AndMinus12LufsWithoutClipping) {
    const Renders& r = renders();
    ASSERT_FALSE(r.one.empty());
    const AudioFigures figures = measureSamples(r.one);
    EXPECT_LT(figures.clippedFraction, 0.0001);
    const double loudness = integratedLoudness(r.onePass);
    EXPECT_GE(loudness, -18.0);
    EXPECT_LE(loudness, -12.0);
}

std::string moduleSource() {
    std::ifstream in(std::string(SONGS_DIR) + "/trackplayer.module");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The figures of one pass that its mix was revised to, each with the value it
// had before; the sections are the source's marks.
TEST(EmbeddedModule, OnePassHasTheFiguresOfItsRevisedMix) {
    const Renders& r = renders();
    ASSERT_FALSE(r.one.empty());
    const std::string source = moduleSource();
    const MarkedRender render(soundFromSamples(r.one, 44100), source, "trackplayer.module");
    const Section intro = render.sections.front();

    // The signal-to-noise ratio of the flute's and the pad's codec, as the
    // module compiler reports it.
    const ModuleTextResult compiled =
        compileModule(source, "trackplayer.module", [](const std::string&, std::vector<uint8_t>&) { return false; });
    ASSERT_EQ(compiled.error, "");
    const auto snr = [&](const char* instrument) {
        for (const std::string& line : compiled.summary) {
            std::smatch match;
            if (line.rfind(std::string("instrument ") + instrument + " sample 0", 0) == 0 &&
                std::regex_search(line, match, std::regex(R"(SNR (-?[0-9.]+) dB)")))
                return std::stod(match[1]);
        }
        ADD_FAILURE() << "no summary of instrument " << instrument;
        return double(NAN);
    };

    const Sound& sound = render.sound;
    expectFigures({
        {"loudness range (LU; was 1.6)", render.meter.range(), 4.0, 15.0},
        {"quiet section under the loudest (LU; was 0.8 at most between any two)",
         render.loudestBesides("quiet") - render.loudness("quiet"), 4.0, 15.0},
        {"build from the quiet section (LU)", render.loudness("B-building") - render.loudness("quiet"), 3.0, 15.0},
        {"last return over the build (LU)", render.loudness("last-A") - render.loudness("B-building"), 0.0, 6.0},
        {"spectral slope 125 Hz - 8 kHz (dB/octave; was -8.4)", spectralSlope(averageSpectrum(sound)), -6.0, -4.0},
        {"intro left against right (dB; was -3.5)", stereoFigures(sound, intro.from, intro.to).leftToRight, -0.5, 0.5},
        {"clicks, the end of the pass among them (was 1, the end)", double(findClicks(sound).size()), 0, 0},
        {"last sample (full scale; was -0.057)", std::fabs(double(sound.left.back())), 0, 0.04},
        {"flute codec SNR (dB; was 28 in IMA ADPCM)", snr("02"), 30, 60},
        {"pad codec SNR (dB; was 17 in MS ADPCM)", snr("03"), 30, 60},
    });
}

TEST(EmbeddedModule, TheLoopGoesOnWithoutAJumpOrAGap) {
    const Renders& r = renders();
    ASSERT_FALSE(r.one.empty());
    ASSERT_EQ(r.two.size(), 2 * r.one.size());
    ASSERT_TRUE(std::equal(r.one.begin(), r.one.end(), r.two.begin()));  // the second pass follows the first
    const size_t passFrames = r.one.size() / Channels;

    // The music's own steps and levels, block by block over the first pass.
    std::vector<int> steps;
    std::vector<double> levels;
    for (size_t from = 0; from + BlockFrames <= passFrames; from += BlockFrames) {
        steps.push_back(largestStep(r.two, from, from + BlockFrames));
        levels.push_back(rms(r.two, from, from + BlockFrames));
    }
    std::sort(steps.begin(), steps.end());
    std::sort(levels.begin(), levels.end());
    const int typicalLargeStep = steps[steps.size() * 99 / 100];
    const double medianLevel = levels[levels.size() / 2];

    // Across the boundary: no step beyond the music's own, and no silence.
    EXPECT_LE(largestStep(r.two, passFrames - BlockFrames, passFrames + BlockFrames), typicalLargeStep);
    EXPECT_GT(rms(r.two, passFrames - BlockFrames, passFrames), medianLevel / 4);
    EXPECT_GT(rms(r.two, passFrames, passFrames + BlockFrames), medianLevel / 4);
}

}  // namespace
