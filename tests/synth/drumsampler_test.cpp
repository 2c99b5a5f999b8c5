// The drum sampler (types 4 and 5): voices, track bytes, work's result, both
// sound generators, and the track limits the loader enforces for percussion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AllMachines.h"
#include "DrumSamplerMachine.h"
#include "RenderSong.h"
#include "SongWriter.h"

namespace {

constexpr int soundLength = DrumVoice::soundLength;

// A drum sampler with its global bytes applied (the sound built) and `tracks` tracks.
struct Drum {
    SongClock clock;
    std::unique_ptr<DrumSamplerMachine> machine;
    std::vector<uint8_t> globals;
    std::vector<uint8_t> tracks;

    Drum(uint8_t mode, std::vector<uint8_t> globalBytes, int trackCount = 1)
        : machine(new DrumSamplerMachine(mode)), globals(std::move(globalBytes)) {
        machine->init(nullptr, clock);
        machine->trackCount = trackCount;
        for (int t = 0; t < trackCount; ++t) tracks.insert(tracks.end(), {0, 255});  // no note, same volume
        apply();
    }
    void apply() {
        machine->globalParams = globals.data();
        machine->trackParams = tracks.data();
        machine->tick();
        // Later ticks change nothing unless a test sets a byte.
        std::fill(globals.begin(), globals.end(), 255);
        for (size_t i = 0; i < tracks.size(); i += 2) {
            tracks[i] = 0;
            tracks[i + 1] = 255;
        }
    }
    void setGlobal(int byte, uint8_t value) {
        globals[size_t(byte)] = value;
        apply();
    }
    void trigger(int track, uint8_t note, uint8_t volume = 255) {
        tracks[size_t(2 * track)] = note;
        tracks[size_t(2 * track + 1)] = volume;
        apply();
    }
    const DrumVoice& voice(int i) const { return machine->voices[i]; }
    std::vector<int16_t> sound() const { return {machine->sound, machine->sound + soundLength}; }
};

const std::vector<uint8_t> squareBankBytes = {7, 90, 60, 40, 200, 3};
const std::vector<uint8_t> sineDropBytes = {60, 80, 200, 180, 100, 120, 200, 40, 200};

std::vector<int16_t> squareBankSound(std::vector<uint8_t> bytes) {
    return Drum(DrumSamplerMachine::squareBankMode, std::move(bytes)).sound();
}

int peak(const std::vector<int16_t>& sound) {
    int largest = 0;
    for (int16_t s : sound) largest = std::max(largest, std::abs(int(s)));
    return largest;
}

TEST(DrumVoice, StepOfNoteByte) {
    // The machine passes note byte - 12; the voice steps 2^(note / 12) * 0.0371627...
    struct Case {
        uint8_t noteByte;
        float step;
        float tolerance;
    };
    const Case cases[] = {
        // The double product 1.00000017 is stored in a float: 1 + 2^-23.
        {69, 1.00000012f, 0.0f},
        {81, 2.0f, 1e-6f},
        {57, 0.5f, 1e-6f},
    };
    for (const Case& c : cases) {
        Drum drum(DrumSamplerMachine::squareBankMode, squareBankBytes);
        drum.trigger(0, c.noteByte);
        EXPECT_NEAR(drum.voice(0).step, c.step, c.tolerance) << int(c.noteByte);
        EXPECT_TRUE(drum.voice(0).playing);
    }
}

TEST(DrumVoice, ReadsNearestSampleBelowPositionAndStopsPastTheEnd) {
    std::vector<int16_t> data(soundLength);
    for (int i = 0; i < soundLength; ++i) data[size_t(i)] = int16_t(i % 1000 + 1);
    DrumVoice voice;
    voice.data = data.data();
    voice.volume = 1.0f;
    voice.updateGains();
    voice.playing = 1;
    voice.step = 2.0f;

    // Sample index = round(position - 0.5), ties to even: 0, 2, 4, ... at step 2.
    float first[8] = {};
    voice.render(first, 4);
    EXPECT_EQ(std::vector<float>(first, first + 8), (std::vector<float>{1, 1, 3, 3, 5, 5, 7, 7}));

    // 15000 frames in all at step 2.0; the last read at position 30000 is capped at 29999.
    int written = 4;
    std::vector<float> block(256);
    while (voice.playing) {
        std::fill(block.begin(), block.end(), 0.0f);
        EXPECT_TRUE(voice.render(block.data(), 128));
        for (int frame = 0; frame < 128; ++frame) written += block[size_t(2 * frame)] != 0.0f;
    }
    EXPECT_EQ(written, 15000);
}

TEST(DrumSampler, TrackBytes) {
    // Applied to a voice that is already playing from position 10.
    struct Case {
        const char* name;
        uint8_t note, volume;
        bool playing;
        float volumeAfter;
        bool restarted;
    };
    const float initialVolume = 0.50196081399917603f;
    const Case cases[] = {
        {"volume only", 0, 127, true, float(127 * 0.003921568), false},
        {"note-off", 255, 255, false, initialVolume, false},
        {"note-off with volume", 255, 20, false, float(20 * 0.003921568), false},
        {"note 12 and below do nothing", 12, 255, true, initialVolume, false},
        {"new note", 70, 255, true, initialVolume, true},
    };
    for (const Case& c : cases) {
        Drum drum(DrumSamplerMachine::sineDropMode, sineDropBytes);
        drum.trigger(0, 69);
        std::vector<float> buffer(2 * 10);
        drum.machine->work(buffer.data(), 10, false);
        const float position = drum.voice(0).position;
        drum.trigger(0, c.note, c.volume);
        const DrumVoice& voice = drum.voice(0);
        EXPECT_EQ(bool(voice.playing), c.playing) << c.name;
        EXPECT_EQ(voice.volume, c.volumeAfter) << c.name;
        EXPECT_EQ(voice.leftGain, c.volumeAfter) << c.name;  // centre pan: both gains are the volume
        EXPECT_EQ(voice.rightGain, c.volumeAfter) << c.name;
        EXPECT_EQ(voice.position, c.restarted ? 0.0f : position) << c.name;
    }
}

TEST(DrumSampler, WorkIsTrueInTheBlockWhereTheVoiceEnds) {
    Drum drum(DrumSamplerMachine::squareBankMode, squareBankBytes, 2);
    std::fill(drum.machine->sound, drum.machine->sound + soundLength, int16_t(1000));
    std::vector<float> buffer(256, 7.0f);
    EXPECT_FALSE(drum.machine->work(buffer.data(), 128, false));  // nothing playing yet

    drum.trigger(1, 69);
    drum.machine->voices[1].position = float(soundLength - 100);
    EXPECT_TRUE(drum.machine->work(buffer.data(), 128, false));  // ends after 100 frames
    EXPECT_FALSE(drum.voice(1).playing);
    EXPECT_NE(buffer[2 * 50], 0.0f);
    EXPECT_EQ(buffer[2 * 110], 0.0f);
    EXPECT_FALSE(drum.machine->work(buffer.data(), 128, false));

    drum.trigger(1, 69);
    EXPECT_TRUE(drum.machine->work(buffer.data(), 128, false));
    drum.trigger(1, 255);  // note-off stops at once
    EXPECT_FALSE(drum.voice(1).playing);
    EXPECT_FALSE(drum.machine->work(buffer.data(), 128, false));

    Drum noTracks(DrumSamplerMachine::squareBankMode, squareBankBytes, 0);
    std::fill(buffer.begin(), buffer.end(), 7.0f);
    EXPECT_FALSE(noTracks.machine->work(buffer.data(), 128, false));
    EXPECT_EQ(buffer[0], 7.0f);  // untouched
}

TEST(DrumSampler, RebuildKeepsVoicesPlaying) {
    Drum drum(DrumSamplerMachine::squareBankMode, squareBankBytes);
    drum.trigger(0, 69);
    std::vector<float> buffer(2 * 128);
    for (int block = 0; block < 10; ++block) drum.machine->work(buffer.data(), 128, false);
    const float position = drum.voice(0).position;
    const std::vector<int16_t> before = drum.sound();
    drum.setGlobal(5, 200);  // start amplitude
    EXPECT_NE(drum.sound(), before);
    EXPECT_TRUE(drum.voice(0).playing);
    EXPECT_EQ(drum.voice(0).position, position);
    EXPECT_EQ(drum.voice(0).data, drum.machine->sound);
}

TEST(SquareBank, FilterOutputsSelectTheSummedStates) {
    std::vector<uint8_t> bytes = squareBankBytes;
    bytes[0] = 0;
    EXPECT_EQ(peak(squareBankSound(bytes)), 0);

    std::vector<std::vector<int16_t>> single;
    for (uint8_t outputs : {1, 2, 4}) {
        bytes[0] = outputs;
        single.push_back(squareBankSound(bytes));
        EXPECT_GT(peak(single.back()), 1000) << int(outputs);
        EXPECT_LT(peak(single.back()), 32600) << int(outputs);  // no clamping in the sum below
    }
    bytes[0] = 7;
    const std::vector<int16_t> all = squareBankSound(bytes);
    EXPECT_LT(peak(all), 32600);
    int largestDifference = 0;
    for (size_t i = 0; i < all.size(); ++i)
        largestDifference =
            std::max(largestDifference, std::abs(all[i] - (single[0][i] + single[1][i] + single[2][i])));
    EXPECT_LE(largestDifference, 2);  // each sound is rounded on its own
}

// The square bank as its rule reads, one oscillator step at a time.
std::vector<int16_t> directSquareBank(const SquareBankSettings& s) {
    std::vector<int16_t> sound(soundLength);
    uint32_t phases[6] = {};
    DrumNoise noise;
    double low = 0, band = 0, high = 0, envelope = s.startAmplitude;
    for (int i = 0; i < soundLength; ++i) {
        double x = 0;
        for (int k = 0; k < 6; ++k) {
            double sum = 0;
            for (int step = 0; step < 8; ++step) {
                sum += phases[k] < 2u * uint32_t(s.oscillators[k].pulseWidth) ? 0.99999976 : -1.0;
                phases[k] += s.oscillators[k].increment;
            }
            x += sum * 0.125;
        }
        x += noise.next() * double(s.noiseLevel);
        for (int iteration = 0; iteration < 4; ++iteration) {
            low += s.filterF * band;
            high = x - low - s.filterDamping * band;
            band += s.filterF * high;
        }
        double z = 0;
        if (s.filterOutputs & 1) z += low;
        if (s.filterOutputs & 2) z += band;
        if (s.filterOutputs & 4) z += high;
        const double y = z * envelope * 32768;
        sound[size_t(i)] = int16_t(std::clamp(std::nearbyint(y), -32600.0, 32600.0));
        envelope *= s.decay;
    }
    return sound;
}

TEST(SquareBank, MatchesTheRuleStepByStep) {
    const std::vector<std::vector<uint8_t>> cases = {
        squareBankBytes, {1, 254, 0, 0, 0, 254}, {6, 20, 254, 254, 254, 30}, {3, 127, 127, 127, 127, 127}};
    for (const std::vector<uint8_t>& bytes : cases) {
        Drum drum(DrumSamplerMachine::squareBankMode, bytes);
        EXPECT_EQ(drum.sound(), directSquareBank(drum.machine->squareBank)) << int(bytes[0]);
    }
}

TEST(SineDrop, GrowingAmplitudeStaysWithinTheClamp) {
    for (uint8_t amplitudeDecay : {136, 200, 254}) {
        std::vector<uint8_t> bytes = sineDropBytes;
        bytes[4] = amplitudeDecay;  // factor above 1: the envelope grows
        bytes[7] = 0;               // no clipping: only the clamp bounds the sound
        const std::vector<int16_t> sound = Drum(DrumSamplerMachine::sineDropMode, bytes).sound();
        EXPECT_EQ(peak(sound), 32600) << int(amplitudeDecay);
    }
    // Runaway rotators (the largest rates) overflow into infinities and NaN: the
    // stored sound stays within the clamp and ends in silence, not in noise.
    const std::vector<int16_t> runaway =
        Drum(DrumSamplerMachine::sineDropMode, {254, 254, 254, 254, 254, 254, 254, 254, 254}).sound();
    EXPECT_LE(peak(runaway), 32600);
    EXPECT_EQ(runaway.back(), 0);
}

TEST(SineDrop, ClipAmountZeroIsTheLimitOfTheClipper) {
    Drum drum(DrumSamplerMachine::sineDropMode, sineDropBytes);
    SineDropSettings settings = drum.machine->sineDrop;
    settings.gain = 0.1f;
    settings.clipAmount = 0.0f;
    std::vector<int16_t> unclipped(soundLength), nearlyUnclipped(soundLength);
    DrumSamplerMachine::buildSineDrop(settings, unclipped.data());
    settings.clipAmount = 1e-4f;
    DrumSamplerMachine::buildSineDrop(settings, nearlyUnclipped.data());
    EXPECT_GT(peak(unclipped), 1000);
    int largestDifference = 0;
    for (int i = 0; i < soundLength; ++i)
        largestDifference = std::max(largestDifference, std::abs(unclipped[size_t(i)] - nearlyUnclipped[size_t(i)]));
    EXPECT_LE(largestDifference, 1);

    // Through the parameter byte as well.
    std::vector<uint8_t> bytes = sineDropBytes;
    bytes[7] = 0;
    EXPECT_GT(peak(Drum(DrumSamplerMachine::sineDropMode, bytes).sound()), 0);
}

TEST(PercussionLoading, TrackLimits) {
    struct Case {
        int type;
        int tracks;
        bool accepted;
    };
    const Case cases[] = {
        {4, 4, true}, {4, 5, false}, {5, 5, false}, {6, 24, true}, {6, 25, false}, {7, 200, true},
    };
    for (const Case& c : cases) {
        SongWriter writer(120, 8);
        writer.connectMaster(writer.addMachine(c.type, c.tracks), 1.0f, 1.0f);
        writer.setEnd(4);
        LoadedSong loaded = loadSong(writer.build(), allMachines, false);
        EXPECT_EQ(loaded.ok, c.accepted) << c.type << " with " << c.tracks << " tracks: " << loaded.error.what;
        if (!c.accepted) {
            EXPECT_NE(loaded.error.what.find("tracks (at most"), std::string::npos) << loaded.error.what;
        }
    }
}

}  // namespace
