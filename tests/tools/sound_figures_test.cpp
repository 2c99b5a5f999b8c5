// The figures soundfigures reads from a render, checked on signals whose
// figures are known: sines and noise made in code, a song and a module source
// with section marks, and the program on a WAV file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>

#include "Process.h"
#include "SectionMarks.h"
#include "SoundFigures.h"
#include "WavBytes.h"

namespace {

constexpr int Rate = 44100;

// `seconds` of stereo sound whose frame i is (left(i), right(i)).
Sound makeSound(double seconds, const std::function<double(size_t)>& left, const std::function<double(size_t)>& right) {
    Sound sound;
    sound.rate = Rate;
    const size_t frames = size_t(seconds * Rate);
    for (size_t i = 0; i < frames; ++i) {
        sound.left.push_back(float(left(i)));
        sound.right.push_back(float(right(i)));
    }
    return sound;
}

std::function<double(size_t)> sine(double hz, double amplitude) {
    return [=](size_t i) { return amplitude * std::sin(2 * M_PI * hz * double(i) / Rate); };
}

// Uniform white noise from our own small generator.
std::function<double(size_t)> noise(double amplitude) {
    auto state = std::make_shared<uint32_t>(12345);
    return [=](size_t) {
        *state = *state * 1664525u + 1013904223u;
        return amplitude * (double(*state >> 8) / double(1 << 24) * 2.0 - 1.0);
    };
}

TEST(SoundFigures, LoudnessAndRangeOfSteadyAndSteppedTones) {
    // A 997 Hz sine at full scale on both channels reads 0 LUFS (3 dB less
    // on one channel); the K-weighting lifts 4 kHz and lowers 100 Hz (the
    // figures ffmpeg's ebur128 filter gives for the same tones).
    struct Case {
        double hz, amplitude;
        bool bothChannels;
        double lufs;
    };
    for (const Case& c : {Case{997, 1.0, true, 0.0}, Case{997, 0.1, true, -20.0}, Case{997, 1.0, false, -3.01},
                          Case{4000, 0.1, true, -16.7}, Case{100, 0.1, true, -21.8}}) {
        const Sound sound =
            makeSound(5, sine(c.hz, c.amplitude), c.bothChannels ? sine(c.hz, c.amplitude) : sine(0, 0));
        const LoudnessMeter meter(sound);
        EXPECT_NEAR(meter.integrated(), c.lufs, 0.15) << c.hz << " Hz at " << c.amplitude;
        EXPECT_NEAR(meter.range(), 0.0, 0.1);
    }

    // Ten seconds at -20 LUFS, ten at -35: each half measures alone, the
    // relative gate keeps the quiet half out of the whole, and the range is
    // the 15 LU between them.
    const auto stepped = [](size_t i) {
        return (i < size_t(10 * Rate) ? 0.1 : 0.0177828) * std::sin(2 * M_PI * 997 * double(i) / Rate);
    };
    const LoudnessMeter meter(makeSound(20, stepped, stepped));
    EXPECT_NEAR(meter.integrated(0, 10), -20.0, 0.1);
    EXPECT_NEAR(meter.integrated(10, 20), -35.0, 0.1);
    EXPECT_NEAR(meter.integrated(), -20.0, 0.1);
    EXPECT_NEAR(meter.range(), 15.0, 0.5);
    EXPECT_EQ(LoudnessMeter(makeSound(2, sine(0, 0), sine(0, 0))).integrated(), -INFINITY);
}

TEST(SoundFigures, LowEnergySpectralSlopeAndStereoImage) {
    // Equal sines at 30 Hz and 1 kHz: half the energy is below 45 Hz.
    const auto lowAndMid = [](size_t i) { return sine(30, 0.3)(i) + sine(1000, 0.3)(i); };
    EXPECT_NEAR(energyShareBelow(averageSpectrum(makeSound(4, lowAndMid, lowAndMid)), 45), 0.5, 0.01);

    // White noise has the same power in every hertz: a flat slope.
    const Sound white = makeSound(4, noise(0.5), noise(0.5));
    EXPECT_NEAR(spectralSlope(averageSpectrum(white)), 0.0, 0.3);
    // Differencing tilts it by about +6 dB per octave (less towards half the rate).
    const auto rising = [] {
        return [source = noise(0.5), last = std::make_shared<double>(0)](size_t i) {
            const double x = source(i), y = x - *last;
            *last = x;
            return y;
        };
    };
    EXPECT_NEAR(spectralSlope(averageSpectrum(makeSound(4, rising(), rising()))), 5.5, 0.6);

    // Mono: no side; left alone: side equals mid; left at half: -6 dB right.
    struct Case {
        double leftGain, rightGain, sideToMid, leftToRight;
    };
    for (const Case& c : {Case{1, 1, -300, 0}, Case{1, 0, 0, 300}, Case{0.5, 1, -9.54, -6.02}, Case{1, -1, 300, 0}}) {
        const StereoFigures image =
            stereoFigures(makeSound(1, sine(440, 0.5 * c.leftGain), sine(440, 0.5 * c.rightGain)), 0, 1);
        if (std::fabs(c.sideToMid) < 100) EXPECT_NEAR(image.sideToMid, c.sideToMid, 0.05) << c.leftGain;
        else EXPECT_EQ(image.sideToMid > 100, c.sideToMid > 0) << c.leftGain;
        if (std::fabs(c.leftToRight) < 100) EXPECT_NEAR(image.leftToRight, c.leftToRight, 0.05) << c.leftGain;
        else EXPECT_GT(image.leftToRight, 100);
    }
}

TEST(SoundFigures, ClicksAreJumpsNotSteepSoundsAndTheEndCounts) {
    const Sound clean = makeSound(1, sine(440, 0.3), sine(440, 0.3));
    EXPECT_TRUE(findClicks(clean).empty());

    // A step of 0.1 of full scale into the same tone, at 0.5 s on the left.
    const auto jumped = [](size_t i) { return sine(440, 0.3)(i) + (i >= size_t(Rate / 2) ? 0.1 : 0.0); };
    std::vector<double> clicks = findClicks(makeSound(1, jumped, sine(440, 0.3)));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_NEAR(clicks[0], 0.5, 1.0 / Rate);

    // Loud noise starting from silence is steep throughout: no click. A tone
    // that stops at 0.3 of full scale at the end: the step into silence is one.
    const auto burst = [source = noise(0.8)](size_t i) { return i >= size_t(Rate / 2) ? source(i) : 0.0; };
    EXPECT_TRUE(findClicks(makeSound(1, burst, burst)).empty());
    const auto cosine = [](size_t i) { return 0.3 * std::cos(2 * M_PI * 100 * double(i) / Rate); };
    clicks = findClicks(makeSound(1, cosine, cosine));
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_DOUBLE_EQ(clicks[0], 1.0);
}

TEST(SoundFigures, PitchInCentsFromEqualTemperament) {
    // A sine 10 cents above A4; a sawtooth-like tone 5 cents below A2; a tone
    // whose octave is stronger than its fundamental 20 cents below C4.
    struct Case {
        std::function<double(size_t)> wave;
        int note;
        double cents;
    };
    const double a2 = 110 * std::pow(2.0, -5 / 1200.0), c4 = 261.6256 * std::pow(2.0, -20 / 1200.0);
    const auto saw = [a2](size_t i) {
        double sum = 0;
        for (int n = 1; n <= 12; ++n) sum += 0.3 / n * std::sin(2 * M_PI * a2 * n * double(i) / Rate);
        return sum;
    };
    const auto octave = [c4](size_t i) { return sine(c4, 0.1)(i) + sine(2 * c4, 0.4)(i) + sine(3 * c4, 0.1)(i); };
    for (const Case& c :
         {Case{sine(440 * std::pow(2.0, 10 / 1200.0), 0.3), 69, 10}, Case{saw, 45, -5}, Case{octave, 60, -20}}) {
        const Pitch pitch = measurePitch(makeSound(2, c.wave, c.wave), 0.2, 1.8);
        ASSERT_TRUE(pitch.found);
        EXPECT_EQ(pitch.note, c.note);
        EXPECT_NEAR(pitch.cents, c.cents, 0.3) << pitchName(c.note);
    }
    EXPECT_FALSE(measurePitch(makeSound(1, sine(0, 0), sine(0, 0)), 0, 1).found);
    EXPECT_EQ(pitchName(69), "A4");
    EXPECT_EQ(pitchName(61), "C#4");
}

TEST(SoundFigures, SectionsFromSourceMarksAndFromTimes) {
    // 125 bpm at 4 ticks a beat: a tick is 5292 frames, 0.12 s.
    const std::string song = "tempo 125 4\nend 400\n# section 0 intro\n# section 100 main\n# section 300 outro\n";
    std::vector<Section> sections;
    std::string error;
    ASSERT_TRUE(sectionsFromSource(song, "a.song", 50, sections, error)) << error;
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[1].name, "main");
    EXPECT_DOUBLE_EQ(sections[1].from, 12.0);
    EXPECT_DOUBLE_EQ(sections[1].to, 36.0);
    EXPECT_DOUBLE_EQ(sections[2].to, 50.0);

    // Speed 6 at tempo 125: a row is 6 x 882 frames, a 64-row pattern 7.68 s;
    // the second order entry plays pattern 1 (32 rows), the third pattern 0.
    const std::string module = "channels 1\nspeed 6\ntempo 125\norder 0 1 0\npattern 0 64\npattern 1 32\n"
                               "# section 0 first\n# section 2 third\n";
    ASSERT_TRUE(sectionsFromSource(module, "a.module", 30, sections, error)) << error;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_DOUBLE_EQ(sections[0].from, 0.0);
    EXPECT_NEAR(sections[1].from, 7.68 + 3.84, 0.021);  // to within a 20 ms block

    EXPECT_FALSE(sectionsFromSource("tempo 125 4\n", "b.song", 50, sections, error));
    EXPECT_NE(error.find("no `# section"), std::string::npos);
    EXPECT_FALSE(sectionsFromSource(module + "# section 7 beyond\n", "a.module", 30, sections, error));
    EXPECT_NE(error.find("beyond at order position 7"), std::string::npos) << error;

    ASSERT_TRUE(sectionsFromTimes("intro@0,drop@12.5", 40, sections, error)) << error;
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_DOUBLE_EQ(sections[0].to, 12.5);
    EXPECT_DOUBLE_EQ(sections[1].to, 40.0);
    for (const char* wrong : {"intro", "@3", "a@1,b@1", "a@x"})
        EXPECT_FALSE(sectionsFromTimes(wrong, 40, sections, error)) << wrong;
}

TEST(SoundFigures, ProgramPrintsTheFiguresOfAWavAndRefusesABrokenOne) {
    const TempDir temp;
    std::vector<int16_t> samples;
    for (size_t i = 0; i < size_t(3 * Rate); ++i) {
        const auto s = int16_t(std::lrint(3276.8 * std::sin(2 * M_PI * 997 * double(i) / Rate)));
        samples.push_back(s);
        samples.push_back(s);
    }
    const std::vector<uint8_t> wav = encodeWav(samples, Rate, 2);
    std::ofstream(temp.path + "/tone.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(wav.data()), std::streamsize(wav.size()));
    const ProcessResult result =
        runProcess(programPath("soundfigures"), {temp.path + "/tone.wav", "--sections", "a@0,b@1.5", "--pitch", "1"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 997 Hz is 16 cents above B5.
    for (const char* line : {"loudness             -20.0 LUFS", "left/right           +0.0 dB",
                             "clicks               0", "  b                  0:01.5   0:03.0    -20.0", ": B5 +16."})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;

    std::ofstream(temp.path + "/broken.wav", std::ios::binary) << "RIFF\x10\0\0\0WAVEdata";
    const ProcessResult broken = runProcess(programPath("soundfigures"), {temp.path + "/broken.wav"});
    EXPECT_EQ(broken.exitCode, 2);
    EXPECT_NE(broken.err.find("at byte"), std::string::npos) << broken.err;
}

}  // namespace
