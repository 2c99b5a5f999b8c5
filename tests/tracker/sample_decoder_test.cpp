// Sample expansion: every codec round trip through the module writer and the
// loader, bit-identity with a direct libavcodec decode, TrueSpeech blocks,
// amplification and the loop cross-fade.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "DirectDecode.h"
#include "ModuleLoader.h"
#include "ModuleWriter.h"
#include "SampleDecoder.h"

namespace {

// A tone with two partials and a slow swell, as a sample source: 4321 frames,
// deliberately not a whole number of blocks of any codec.
std::vector<int16_t> testTone(size_t frames = 4321) {
    std::vector<int16_t> pcm(frames);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 8000.0;
        const double swell = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
        pcm[i] =
            int16_t(std::lrint(swell * (9000 * std::sin(2 * M_PI * 330 * t) + 3000 * std::sin(2 * M_PI * 990 * t))));
    }
    return pcm;
}

double snrDecibels(const std::vector<int16_t>& reference, const int16_t* decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        const double e = double(reference[i]) - decoded[i];
        noise += e * e;
    }
    return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// A module with one instrument holding the given samples.
TrackerModule* loadSamples(const std::vector<SampleSpec>& samples, std::vector<uint8_t>& image,
                           ModuleLayout* layout = nullptr) {
    ModuleWriter writer(1, 6, 125);
    writer.addPattern(1);
    InstrumentSpec instrument;
    instrument.samples = samples;
    writer.addInstrument(instrument);
    EXPECT_TRUE(writer.build(image, layout));
    ModuleError error;
    TrackerModule* module = load_module(image.data(), image.size(), &error);
    EXPECT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    return module;
}

struct CodecCase {
    uint32_t codec;
    const char* name;
    uint32_t blockBytes;
    uint32_t blockFrames;
    double minimumSnr;  // dB, a few below what the codec reaches on the tone
};

class CodecRoundTrip : public ::testing::TestWithParam<CodecCase> {};

TEST_P(CodecRoundTrip, DecodesToTheSourceLengthCloseToTheSourceAndAsLibavcodecDoes) {
    const CodecCase& c = GetParam();
    const std::vector<int16_t> tone = testTone();
    SampleSpec item;
    item.pcm = tone;
    item.codec = c.codec;
    std::vector<uint8_t> image;
    ModuleLayout layout;
    TrackerModule* module = loadSamples({item}, image, &layout);
    ASSERT_NE(module, nullptr);
    const Sample& sample = *module->instruments[0].samples[0];
    ASSERT_EQ(sample.length, tone.size());

    // Whole blocks only, the last padded with silence.
    const size_t blocks = (tone.size() + c.blockFrames - 1) / c.blockFrames;
    const size_t dataOffset = layout.dataBlocks[0][0] + DataBlockHeaderBytes;
    const std::vector<uint8_t> compressed(image.begin() + long(dataOffset),
                                          image.begin() + long(dataOffset + blocks * c.blockBytes));
    ASSERT_EQ(image.size(), dataOffset + blocks * c.blockBytes);

    const double snr = snrDecibels(tone, sample.data);
    std::printf("[ SNR      ] %-10s %.1f dB\n", c.name, snr);
    EXPECT_GE(snr, c.minimumSnr);

    const std::vector<int16_t> direct = decodeDirectly(c.codec, compressed);
    ASSERT_GE(direct.size(), tone.size());
    EXPECT_EQ(std::memcmp(direct.data(), sample.data, tone.size() * 2), 0);
    free_module(module);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CodecRoundTrip,
                         ::testing::Values(CodecCase{CodecALaw, "A-law", 1, 1, 35},
                                           CodecCase{CodecMuLaw, "mu-law", 1, 1, 35},
                                           CodecCase{CodecMsAdpcm, "MS ADPCM", 256, 500, 24},
                                           CodecCase{CodecImaAdpcm, "IMA ADPCM", 256, 505, 24},
                                           CodecCase{CodecGsm610, "GSM 06.10", 65, 320, 18},
                                           CodecCase{CodecTrueSpeech, "TrueSpeech", 32, 240, 13}),
                         [](const auto& info) { return std::to_string(info.param.codec); });

// TrueSpeech blocks of arbitrary bytes, as no encoder writes them.
TEST(TrueSpeech, CraftedBlocksDecodeToWholeFramesDeterministicallyWithinTheBuffer) {
    std::mt19937 random(1234);
    std::vector<uint8_t> blocks(3 * 32 + 5);  // three blocks and a partial one
    for (uint8_t& b : blocks) b = uint8_t(random());
    const std::vector<int16_t> direct = decodeDirectly(CodecTrueSpeech, blocks);
    ASSERT_EQ(direct.size(), 720u);

    struct Case {
        uint32_t decodedBytes;
        uint32_t framesFromCodec;
    };
    // Exactly the codec's output, less than it, and more (the rest stays silent).
    for (const Case& c : {Case{1440, 720}, Case{1000, 500}, Case{2000, 720}}) {
        SampleSpec item;
        item.codec = CodecTrueSpeech;
        item.compressed = blocks;
        item.decodedBytes = c.decodedBytes;
        std::vector<uint8_t> image;
        TrackerModule* first = loadSamples({item}, image);
        TrackerModule* second = loadSamples({item}, image);
        ASSERT_TRUE(first && second);
        const Sample& a = *first->instruments[0].samples[0];
        const Sample& b = *second->instruments[0].samples[0];
        ASSERT_EQ(a.length, c.decodedBytes / 2);
        EXPECT_EQ(std::memcmp(a.data, b.data, c.decodedBytes), 0);
        EXPECT_EQ(std::memcmp(a.data, direct.data(), c.framesFromCodec * 2), 0);
        // Everything past what the codec produced is zero, the padding included.
        const auto* bytes = reinterpret_cast<const uint8_t*>(a.data);
        bool silent = true;
        for (uint32_t i = c.framesFromCodec * 2; i < c.decodedBytes + DecodePaddingBytes; ++i)
            silent = silent && bytes[i] == 0;
        EXPECT_TRUE(silent) << c.decodedBytes;
        free_module(first);
        free_module(second);
    }
}

TEST(Amplification, ScalesClampsAndRoundsToNearestEven) {
    struct Case {
        int16_t in;
        uint32_t amplification;
        int16_t out;
    };
    const Case cases[] = {
        {20000, 16, 32767}, {-20000, 16, -32768}, {12345, 0, 12345}, {-32768, 0, -32768},
        {3, 8, 4},         // 3 x 1.5 = 4.5 -> 4 (ties to even)
        {5, 8, 8},         // 7.5 -> 8
        {-3, 8, -4},       // -4.5 -> -4
        {100, 255, 1694},  // 100 x 16.9375 = 1693.75
    };
    for (const Case& c : cases) {
        int16_t value = c.in;
        amplify_sample(&value, 1, c.amplification);
        EXPECT_EQ(value, c.out) << c.in << " x amplification " << c.amplification;
    }
}

// Through the loader: the frames the codec produced are scaled, and the
// silence past them, up to the decoded size the block claims, stays zero.
TEST(Amplification, ScalesWhatTheCodecProducedAndLeavesTheClaimedRestSilent) {
    const std::vector<int16_t> tone = testTone(400);
    SampleSpec plain;
    plain.compressed = encode_sample(CodecALaw, tone);
    plain.decodedBytes = 800;
    SampleSpec amplified = plain;
    amplified.amplification = 16;  // gain 2
    amplified.decodedBytes = 2000;
    std::vector<uint8_t> image;
    TrackerModule* module = loadSamples({plain, amplified}, image);
    ASSERT_NE(module, nullptr);
    const Sample& source = *module->instruments[0].samples[0];
    const Sample& sample = *module->instruments[0].samples[1];
    ASSERT_EQ(sample.length, 1000u);
    for (size_t i = 0; i < 400; ++i) ASSERT_EQ(sample.data[i], std::clamp(2 * source.data[i], -32768, 32767)) << i;
    for (size_t i = 400; i < 1000; ++i) ASSERT_EQ(sample.data[i], 0) << i;
    free_module(module);
}

TEST(Crossfade, PercentHundredBlendsTheWholeStretchBackwardsFromTheLoopStart) {
    std::vector<int16_t> data(40);
    for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t(1000 + 37 * int(i) * (i % 3 == 0 ? -1 : 1));
    const std::vector<int16_t> before = data;
    const uint32_t loopStart = 10, end = 30, n = 20;
    crossfade_loop(data.data(), 40, loopStart, end, 100);
    for (uint32_t i = 0; i < n; ++i) {
        const double m = i * (1.0 / n);
        const double expected = (1 - m) * before[end - n + i] + m * before[loopStart + n - 1 - i];
        EXPECT_EQ(data[end - n + i], int16_t(std::nearbyint(expected))) << i;
    }
    EXPECT_EQ(data[end - n], before[end - n]);  // the first frame of the region keeps its value
    EXPECT_EQ(data[end - 1], int16_t(std::nearbyint(before[end - 1] / 20.0 + 19.0 / 20.0 * before[loopStart])));
    for (uint32_t i = end; i < 40; ++i) EXPECT_EQ(data[i], before[i]);

    // Above 100 behaves as 100; an end beyond the data is clamped to it.
    std::vector<int16_t> capped = before;
    crossfade_loop(capped.data(), 40, loopStart, end, 250);
    EXPECT_EQ(capped, data);
    std::vector<int16_t> clamped = before, atEnd = before;
    crossfade_loop(clamped.data(), 40, loopStart, 1000, 50);
    crossfade_loop(atEnd.data(), 40, loopStart, 40, 50);
    EXPECT_EQ(clamped, atEnd);
    EXPECT_NE(clamped, before);
}

TEST(Crossfade, LeavesTheDataAloneWhenOffOrImpossible) {
    std::vector<int16_t> data(64);
    for (size_t i = 0; i < data.size(); ++i) data[i] = int16_t(i * 101);
    const std::vector<int16_t> before = data;
    crossfade_loop(data.data(), 64, 8, 40, 0);      // percent 0
    crossfade_loop(data.data(), 64, 50, 40, 100);   // loop start beyond the end
    crossfade_loop(data.data(), 64, 70, 200, 100);  // loop start beyond the clamped end
    EXPECT_EQ(data, before);

    // Through the loader: a sample without loop bits is not faded whatever its percent.
    SampleSpec item;
    item.pcm = testTone(1000);
    item.crossfadePercent = 100;
    item.loopStart = 100;
    item.loopEnd = 900;
    std::vector<uint8_t> image;
    TrackerModule* faded = loadSamples({item}, image);
    item.crossfadePercent = 0;
    TrackerModule* plain = loadSamples({item}, image);
    ASSERT_TRUE(faded && plain);
    EXPECT_EQ(std::memcmp(faded->instruments[0].samples[0]->data, plain->instruments[0].samples[0]->data, 2000), 0);
    free_module(faded);
    free_module(plain);
}

TEST(Crossfade, RunsThroughTheLoaderForALoopedSampleEndingAtTheLoopEnd) {
    SampleSpec item;
    item.pcm = testTone(1000);
    item.type = 1;
    item.loopStart = 200;
    item.loopEnd = 600;
    item.crossfadePercent = 50;
    std::vector<uint8_t> image;
    TrackerModule* faded = loadSamples({item}, image);
    item.crossfadePercent = 0;
    TrackerModule* plain = loadSamples({item}, image);
    ASSERT_TRUE(faded && plain);
    std::vector<int16_t> expected(plain->instruments[0].samples[0]->data,
                                  plain->instruments[0].samples[0]->data + 1000);
    crossfade_loop(expected.data(), 1000, 200, 600, 50);
    expected[600] = expected[200];  // the forward loop's guard frame
    EXPECT_EQ(std::memcmp(faded->instruments[0].samples[0]->data, expected.data(), 2000), 0);
    free_module(faded);
    free_module(plain);
}

}  // namespace
