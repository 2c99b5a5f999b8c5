// The TrueSpeech encoder, judged by an independent decoder: every signal is
// encoded, decoded by libavcodec called directly, and measured (segmental SNR,
// log-spectral distance); the encoder's model of the decoder, and the
// player's decoding path, must give libavcodec's samples exactly. Then
// determinism, block counts and padding, and a module compiled with the codec.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "DirectDecode.h"
#include "FileBytes.h"
#include "ModuleLoader.h"
#include "ModuleText.h"
#include "Process.h"
#include "RuntimeRandom.h"
#include "SampleDecoder.h"
#include "TrueSpeechEncoder.h"
#include "WavBytes.h"

namespace {

constexpr double Rate = 8000.0;
constexpr size_t Second = 8000;

// Uniform noise in [-1, 1) from a fixed seed.
struct Noise {
    RuntimeRandom random;
    double next() { return random.next() / 16384.0 - 1.0; }
};

std::vector<int16_t> toSamples(const std::vector<double>& x, double peak) {
    double largest = 1e-9;
    for (double v : x) largest = std::max(largest, std::abs(v));
    std::vector<int16_t> out(x.size());
    for (size_t i = 0; i < x.size(); ++i) out[i] = int16_t(std::lrint(x[i] * peak / largest));
    return out;
}

// Five vowels (a, e, i, o, u), 0.4 s each, gliding into one another: a
// glottal pulse train at 105 to 140 Hz with a little vibrato through three
// formant resonators.
std::vector<int16_t> vowels() {
    const double formants[5][3] = {
        {730, 1090, 2440}, {530, 1840, 2480}, {270, 2290, 3010}, {570, 840, 2410}, {300, 870, 2240}};
    const double bandwidths[3] = {60, 90, 120};
    const size_t frames = size_t(2.0 * Rate);
    std::vector<double> out(frames);
    double phase = 0, glottal = 0, state[3][2] = {};
    for (size_t n = 0; n < frames; ++n) {
        const double t = double(n) / Rate;
        const double f0 = 105 + 35 * t / 2.0 + 3 * std::sin(2 * M_PI * 5.5 * t);
        phase += f0 / Rate;
        const double pulse = phase >= 1 ? 1.0 : 0.0;
        phase -= std::floor(phase);
        glottal = 0.9 * glottal + pulse;  // the source's falling spectrum
        const double position = std::min(t / 0.4, 4.0);
        const int vowel = std::min(int(position), 4);
        const double blend = std::clamp((position - vowel - 0.85) / 0.15, 0.0, 1.0);
        double y = glottal;
        for (int k = 0; k < 3; ++k) {
            const double f = formants[vowel][k] * (1 - blend) + formants[std::min(vowel + 1, 4)][k] * blend;
            const double r = std::exp(-M_PI * bandwidths[k] / Rate);
            const double next = y + 2 * r * std::cos(2 * M_PI * f / Rate) * state[k][0] - r * r * state[k][1];
            state[k][1] = state[k][0];
            state[k][0] = next;
            y = next * (1 - r);
        }
        out[n] = y;
    }
    return toSamples(out, 10000);
}

// An exponential sweep from 100 to 3500 Hz over two seconds.
std::vector<int16_t> sweep() {
    const size_t frames = size_t(2.0 * Rate);
    const double growth = std::log(35.0) / 2.0;
    std::vector<double> out(frames);
    for (size_t n = 0; n < frames; ++n)
        out[n] = std::sin(2 * M_PI * 100 * (std::exp(growth * double(n) / Rate) - 1) / growth);
    return toSamples(out, 8000);
}

// A plucked string (Karplus-Strong) at about 222 Hz, dying away over two seconds.
std::vector<int16_t> pluck() {
    constexpr size_t Period = 36;
    Noise noise{RuntimeRandom(12345)};
    std::vector<double> string(Period);
    for (double& v : string) v = noise.next();
    std::vector<double> out(size_t(2.0 * Rate));
    for (size_t n = 0; n < out.size(); ++n) {
        const size_t i = n % Period;
        out[n] = string[i];
        string[i] = 0.996 * 0.5 * (string[i] + string[(i + 1) % Period]);
    }
    return toSamples(out, 12000);
}

// Bursts of 150 ms of noise every half second.
std::vector<int16_t> noiseBursts() {
    Noise noise{RuntimeRandom(777)};
    std::vector<double> out(size_t(2.0 * Rate));
    for (size_t n = 0; n < out.size(); ++n) {
        const double t = double(n) / Rate;
        out[n] = std::fmod(t, 0.5) < 0.15 ? noise.next() + noise.next() + noise.next() : 0.0;
    }
    return toSamples(out, 9000);
}

std::vector<int16_t> silence() { return std::vector<int16_t>(Second, 0); }

// Segmental SNR and log-spectral distance over the 240-sample frames whose
// source is above -50 dB of full scale: SNR per frame clamped to -10 ... 35 dB,
// and the RMS difference of the frames' Hann-windowed log power spectra (256
// bins, a floor 50 dB under the source frame's strongest bin), both averaged.
struct Quality {
    double segmentalSnr = 0;
    double spectralDistance = 0;
    int frames = 0;
};

Quality measure(const std::vector<int16_t>& source, const std::vector<int16_t>& decoded) {
    constexpr size_t Frame = TrueSpeechBlockFrames;
    constexpr int Bins = 128;
    Quality q;
    for (size_t start = 0; start + Frame <= source.size(); start += Frame) {
        double signal = 0, noise = 0;
        for (size_t i = start; i < start + Frame; ++i) {
            signal += double(source[i]) * source[i];
            noise += (double(source[i]) - decoded[i]) * (double(source[i]) - decoded[i]);
        }
        if (signal < double(Frame) * 100 * 100) continue;
        q.segmentalSnr += std::clamp(10 * std::log10(signal / std::max(noise, 1.0)), -10.0, 35.0);

        double a[Bins], b[Bins], strongest = 1;
        for (int k = 1; k < Bins; ++k) {
            double ar = 0, ai = 0, br = 0, bi = 0;
            for (size_t n = 0; n < Frame; ++n) {
                const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(n) / Frame);
                const double c = std::cos(2 * M_PI * k * double(n) / (2 * Bins));
                const double s = std::sin(2 * M_PI * k * double(n) / (2 * Bins));
                ar += w * source[start + n] * c;
                ai -= w * source[start + n] * s;
                br += w * decoded[start + n] * c;
                bi -= w * decoded[start + n] * s;
            }
            a[k] = ar * ar + ai * ai;
            b[k] = br * br + bi * bi;
            strongest = std::max(strongest, a[k]);
        }
        double sum = 0;
        for (int k = 1; k < Bins; ++k) {
            const double d = 10 * std::log10(a[k] + strongest * 1e-5) - 10 * std::log10(b[k] + strongest * 1e-5);
            sum += d * d;
        }
        q.spectralDistance += std::sqrt(sum / (Bins - 1));
        ++q.frames;
    }
    if (q.frames > 0) {
        q.segmentalSnr /= q.frames;
        q.spectralDistance /= q.frames;
    }
    return q;
}

// The player's decoding of the same blocks: decode_sample, as the loader calls it.
std::vector<int16_t> decodeAsThePlayer(const std::vector<uint8_t>& blocks, size_t frames) {
    DecodeRequest request{};
    request.source = blocks.data();
    request.compressedBytes = uint32_t(blocks.size());
    request.decodedBytes = uint32_t(frames * 2);
    request.codec = CodecTrueSpeech;
    EXPECT_TRUE(decode_sample(request));
    std::vector<int16_t> out(request.data, request.data + frames);
    free_zeroed(request.data);
    return out;
}

struct Measured {
    std::vector<int16_t> decoded;  // libavcodec's, cut to the source's length
    Quality quality;
    int loudest = 0;
};

// Encodes, decodes independently, and checks every block against the
// encoder's model and the player's path.
Measured encodeAndMeasure(const std::vector<int16_t>& source) {
    std::vector<int16_t> predicted;
    const std::vector<uint8_t> blocks = encodeTrueSpeech(source.data(), source.size(), &predicted);
    const size_t blockCount = (source.size() + TrueSpeechBlockFrames - 1) / TrueSpeechBlockFrames;
    EXPECT_EQ(blocks.size(), blockCount * TrueSpeechBlockBytes);
    std::vector<int16_t> direct = decodeDirectly(CodecTrueSpeech, blocks);
    EXPECT_EQ(direct.size(), blockCount * TrueSpeechBlockFrames);  // no block refused
    EXPECT_EQ(predicted, direct) << "the encoder's model of the decoder parted from libavcodec";
    direct.resize(source.size());
    EXPECT_EQ(decodeAsThePlayer(blocks, source.size()), direct);
    Measured m;
    m.quality = measure(source, direct);
    for (int16_t v : direct) m.loudest = std::max(m.loudest, std::abs(int(v)));
    m.decoded = std::move(direct);
    return m;
}

void printRow(const char* name, const Measured& m) {
    std::printf("[ QUALITY  ] %-12s segmental SNR %5.1f dB   log-spectral distance %5.2f dB   (%d frames, peak %d)\n",
                name, m.quality.segmentalSnr, m.quality.spectralDistance, m.quality.frames, m.loudest);
}

TEST(TrueSpeechEncoder, SignalsDecodeIndependentlyAboveTheirFloors) {
    // Voiced material must keep 8 dB of segmental SNR; the floors sit a few dB
    // under what the encoder reaches, so that a loss of fit shows. Noise is
    // matched in its spectrum's envelope, not its waveform: two independent
    // noises of one envelope already lie about 8 dB apart in this distance.
    struct Case {
        const char* name;
        std::vector<int16_t> (*make)();
        double minimumSegmentalSnr;
        double maximumSpectralDistance;
    };
    const Case cases[] = {
        {"vowels", vowels, 20, 3.0},
        {"sweep", sweep, 24, 3.0},
        {"pluck", pluck, 24, 3.5},
        {"noise bursts", noiseBursts, 1.5, 12.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> source = c.make();
        const Measured m = encodeAndMeasure(source);
        printRow(c.name, m);
        RecordProperty(std::string(c.name) + "_segmental_snr_db", std::to_string(m.quality.segmentalSnr));
        RecordProperty(std::string(c.name) + "_spectral_distance_db", std::to_string(m.quality.spectralDistance));
        EXPECT_GT(m.quality.frames, 0);
        EXPECT_GE(m.quality.segmentalSnr, c.minimumSegmentalSnr);
        EXPECT_LE(m.quality.spectralDistance, c.maximumSpectralDistance);
    }

    // Silence stays silence.
    const Measured quiet = encodeAndMeasure(silence());
    printRow("silence", quiet);
    EXPECT_LE(quiet.loudest, 16);
}

// Full-scale input drives the decoder into its saturation and 16-bit
// wrapping: the encoder's model must still follow it sample for sample.
TEST(TrueSpeechEncoder, FullScaleInputKeepsTheModelInStep) {
    Noise noise{RuntimeRandom(99)};
    std::vector<int16_t> loud(Second);
    for (int16_t& v : loud) v = int16_t(std::lrint(noise.next() * 32767));
    std::vector<int16_t> square(Second);
    for (size_t n = 0; n < square.size(); ++n) square[n] = (n / 20) % 2 ? int16_t(32767) : int16_t(-32768);
    for (const std::vector<int16_t>* source : {&loud, &square}) encodeAndMeasure(*source);
}

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= directories.size()) {
        const size_t end = std::min(directories.find(':', start), directories.size());
        const std::string candidate = directories.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return "";
}

// Speech read by espeak-ng (a Debian test package; its voices are free
// software), brought to 8000 Hz by sox without dither, so the same every run.
TEST(TrueSpeechEncoder, SpeechKeepsEightDecibelsOfSegmentalSnr) {
    const std::string speaker = findProgram("espeak-ng"), converter = findProgram("sox");
    if (speaker.empty() || converter.empty()) GTEST_SKIP() << "espeak-ng or sox is not installed";
    const TempDir dir;
    const std::string spoken = dir.path + "/spoken.wav", narrow = dir.path + "/narrow.wav";
    const ProcessResult said = runProcess(
        speaker, {"-w", spoken, "The quick brown fox jumps over the lazy dog. She sells sea shells by the sea shore."});
    ASSERT_EQ(said.exitCode, 0) << said.err;
    const ProcessResult converted = runProcess(converter, {"-D", spoken, "-r", "8000", "-c", "1", "-b", "16", narrow});
    ASSERT_EQ(converted.exitCode, 0) << converted.err;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::readFileBytes(narrow.c_str(), bytes));
    WavData wav;
    std::string error;
    ASSERT_TRUE(decodeWav(bytes, wav, error)) << error;
    ASSERT_EQ(wav.rate, 8000);
    ASSERT_GT(wav.samples.size(), 8000u);

    const Measured m = encodeAndMeasure(wav.samples);
    printRow("speech", m);
    RecordProperty("speech_segmental_snr_db", std::to_string(m.quality.segmentalSnr));
    EXPECT_GE(m.quality.segmentalSnr, 8);
    EXPECT_LE(m.quality.spectralDistance, 9.5);
}

TEST(TrueSpeechEncoder, SameInputSameBytes) {
    const std::vector<int16_t> source = vowels();
    const std::vector<uint8_t> first = encodeTrueSpeech(source.data(), source.size());
    const std::vector<uint8_t> second = encodeTrueSpeech(source.data(), source.size());
    EXPECT_EQ(first, second);
    const std::vector<int16_t> other = pluck();
    EXPECT_NE(encodeTrueSpeech(other.data(), other.size()), first);
}

// Whole blocks only; the last one is padded with silence, so it is the block
// of the samples followed by zeros.
TEST(TrueSpeechEncoder, BlockCountAndPadding) {
    const std::vector<int16_t> source = vowels();
    for (const size_t frames : {size_t(0), size_t(1), size_t(239), size_t(240), size_t(241)}) {
        SCOPED_TRACE(frames);
        const std::vector<int16_t> part(source.begin() + 1000, source.begin() + 1000 + long(frames));
        const std::vector<uint8_t> blocks = encodeTrueSpeech(part.data(), part.size());
        const size_t count = (frames + TrueSpeechBlockFrames - 1) / TrueSpeechBlockFrames;
        ASSERT_EQ(blocks.size(), count * TrueSpeechBlockBytes);
        std::vector<int16_t> padded = part;
        padded.resize(count * TrueSpeechBlockFrames, 0);
        EXPECT_EQ(encodeTrueSpeech(padded.data(), padded.size()), blocks);
        EXPECT_EQ(decodeDirectly(CodecTrueSpeech, blocks).size(), count * TrueSpeechBlockFrames);
    }
}

// modc's `codec = truespeech`: the sample is encoded, the summary gives its
// sizes and SNR, and the image passes the loader.
TEST(TrueSpeechEncoder, ModulesCompileWithTheCodec) {
    const char* source = "channels 1\n"
                         "order 0\n"
                         "instrument 01 voice\n"
                         "  sample 0\n"
                         "    synth period = 64  length = 2400\n"
                         "    harmonics 12 1.0  rolloff = 1  attack = 0.01  decay = 1\n"
                         "    codec = truespeech\n"
                         "pattern 0 1\n";
    const ModuleTextResult result =
        compileModule(source, "voice.module", [](const std::string&, std::vector<uint8_t>&) { return false; });
    ASSERT_EQ(result.error, "");
    ASSERT_EQ(result.summary.size(), 1u);
    EXPECT_EQ(result.summary[0].rfind("instrument 01 sample 0 (voice): truespeech, 4800 -> 320 bytes, SNR ", 0), 0u)
        << result.summary[0];
    ModuleError error;
    TrackerModule* module = load_module(result.image.data(), result.image.size(), &error);
    ASSERT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    EXPECT_EQ(module->instruments[0].samples[0]->length, 2400u);
    free_module(module);
}

}  // namespace
