// The compressor: byte scales, the gain rule above and below the threshold and
// at the envelope floor, and the envelope's decay through blocks without input.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "CompressorMachine.h"

namespace {

CompressorMachine makeCompressor(std::vector<uint8_t> bytes) {
    CompressorMachine compressor;
    SongClock clock;
    compressor.init(nullptr, clock);
    compressor.globalParams = bytes.data();
    compressor.tick();
    return compressor;
}

TEST(CompressorMachine, ByteScales) {
    struct Case {
        std::vector<uint8_t> bytes;
        float CompressorMachine::*field;
        double expected;
    };
    const std::vector<Case> cases = {
        {{128, 255, 255, 255, 255}, &CompressorMachine::threshold, 1.0},
        {{0, 255, 255, 255, 255}, &CompressorMachine::threshold, std::pow(10.0, -3.2)},  // -64 dB
        {{254, 255, 255, 255, 255}, &CompressorMachine::threshold, std::pow(10.0, 3.15)},
        {{255, 0, 255, 255, 255}, &CompressorMachine::ratioFactor, 2.0},
        {{255, 1, 255, 255, 255}, &CompressorMachine::ratioFactor, 1.0},
        {{255, 3, 255, 255, 255}, &CompressorMachine::ratioFactor, 0.5},
        {{255, 254, 255, 255, 255}, &CompressorMachine::ratioFactor, 1 / 127.5},
        {{255, 255, 0, 255, 255}, &CompressorMachine::attack, 3 / 44.1},               // 1 ms
        {{255, 255, 255, 254, 255}, &CompressorMachine::release, 3 / (16000 * 44.1)},  // 16 s
        {{255, 255, 255, 255, 20}, &CompressorMachine::outputGain, 10.0},
        {{255, 255, 255, 255, 0}, &CompressorMachine::outputGain, 1.0},
    };
    for (const Case& c : cases) {
        const CompressorMachine compressor = makeCompressor(c.bytes);
        EXPECT_NEAR(compressor.*c.field, c.expected, 1e-6 * c.expected) << testing::PrintToString(c.bytes);
    }
}

// A block whose level sweeps from silence to beyond full scale.
std::vector<float> sweepBlock(int frames) {
    std::vector<float> block(2 * size_t(frames));
    for (int i = 0; i < frames; ++i) {
        const double level = std::pow(10.0, -5.0 + 6.0 * i / frames) * 32768;
        block[2 * i] = float(level * ((i & 1) ? 1 : -1));
        block[2 * i + 1] = float(level * 0.37);
    }
    return block;
}

TEST(CompressorMachine, RatioByteOneGivesTheOutputGain) {
    for (int gainByte : {0, 6, 20, 254}) {
        // Threshold -10 dB, fast attack, slow release.
        CompressorMachine compressor = makeCompressor({108, 1, 0, 100, uint8_t(gainByte)});
        const double gain = compressor.outputGain;
        const std::vector<float> input = sweepBlock(4096);
        std::vector<float> buffer = input;
        for (int start = 0; start < 4096; start += 128)
            ASSERT_TRUE(compressor.work(buffer.data() + 2 * start, 128, true));
        // gain = G / envelope * envelope: G to the last bit of a double, so each
        // sample is input * G correctly rounded (an exact tie may go either way).
        for (size_t i = 0; i < input.size(); ++i) {
            const double exact = double(input[i]) * gain;
            const double halfUlp = 0.5 * (std::nextafter(std::fabs(buffer[i]), INFINITY) - std::fabs(buffer[i]));
            ASSERT_LE(std::fabs(buffer[i] - exact), halfUlp) << "gain byte " << gainByte << " sample " << i;
        }
    }
}

TEST(CompressorMachine, GainAboveAndBelowTheThreshold) {
    // Ratio 0.5 (byte 3), threshold 0 dB, output gain +6 dB.
    CompressorMachine compressor = makeCompressor({128, 3, 0, 0, 6});
    const double threshold = compressor.threshold;
    for (float envelope : {2.0f, 1.01f, 0.5f, 0.001f}) {
        compressor.envelope = envelope;
        // A level equal to the envelope leaves it where it is.
        const float sample = float(envelope * 32768.0);
        float frame[2] = {sample, sample};
        ASSERT_TRUE(compressor.work(frame, 1, true));
        ASSERT_EQ(compressor.envelope, envelope);
        const double g = envelope > threshold ? threshold + (envelope - threshold) * 0.5 : double(envelope);
        const double expected = sample * (compressor.outputGain * g / envelope);
        EXPECT_NEAR(frame[0], expected, std::fabs(expected) * 1e-6) << envelope;
        EXPECT_EQ(frame[0], frame[1]);
    }
}

TEST(CompressorMachine, BlockWithoutInputDecaysTheEnvelopeToTheFloor) {
    CompressorMachine compressor = makeCompressor({128, 3, 0, 10, 6});
    ASSERT_EQ(compressor.envelope, 1.0f);
    std::vector<float> buffer(256, 123.0f);
    EXPECT_FALSE(compressor.work(buffer.data(), 128, false));
    EXPECT_EQ(buffer, std::vector<float>(256, 123.0f));  // not touched
    EXPECT_EQ(compressor.envelope, float(std::pow(double(compressor.release), 128)));
    EXPECT_LT(compressor.envelope, 1e-10f);
    // The next quiet block sits on the floor: the output gain alone applies.
    for (int i = 0; i < 128; ++i) buffer[2 * i] = buffer[2 * i + 1] = float(i % 3);
    const std::vector<float> input = buffer;
    ASSERT_TRUE(compressor.work(buffer.data(), 128, true));
    EXPECT_EQ(compressor.envelope, 0.0001f);
    for (size_t i = 0; i < input.size(); ++i) EXPECT_EQ(buffer[i], input[i] * compressor.outputGain);
}

TEST(CompressorMachine, EnvelopeFollowsWithAttackAndRelease) {
    CompressorMachine compressor = makeCompressor({128, 1, 50, 100, 0});
    float rising[2] = {32768, 32768};  // level 1.0 against the envelope 1.0: release
    compressor.work(rising, 1, true);
    EXPECT_EQ(compressor.envelope, 1.0f);
    float loud[2] = {65536, 65536};  // level 2.0: attack
    compressor.work(loud, 1, true);
    EXPECT_EQ(compressor.envelope, float(1.0 + (2.0 - 1.0) * compressor.attack));
    const float before = compressor.envelope;
    float quiet[2] = {0, 0};
    compressor.work(quiet, 1, true);
    EXPECT_EQ(compressor.envelope, float(before + (0.0 - before) * compressor.release));
}

}  // namespace
