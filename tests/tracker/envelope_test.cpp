// Envelopes (sustain, loop, end, points sharing a tick, effect L), the panning
// envelope's effect on the voice, and the modulators' waveforms and limits.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "Envelopes.h"
#include "Modulation.h"
#include "ModuleFixture.h"
#include "VoiceUpdate.h"

namespace {

struct EnvelopeCase {
    const char* name;
    std::vector<EnvelopePoint> points;
    uint8_t type;
    uint8_t sustain, loopStart, loopEnd;
    int keyOffAt;  // step before which the key is released; -1 never
    std::vector<int> outputs;
    bool finishes;
};

// Steps a volume envelope as the handlers do (only while unfinished) and
// collects its output after each tick.
std::vector<int> run_envelope(const EnvelopeCase& c, bool& finished) {
    Instrument instrument{};
    set_volume_envelope(instrument.block, c.points, c.type, c.sustain, c.loopStart, c.loopEnd);
    const EnvelopeShape shape = volume_envelope_shape(instrument);
    Channel channel{};
    reset_channel(channel, empty_sample);
    std::vector<int> outputs;
    for (size_t i = 0; i < c.outputs.size(); ++i) {
        if (int(i) == c.keyOffAt) channel.keyOff = 1;
        channel.updateFlags = 0;
        if (!channel.volumeEnvelope.finished) {
            envelope_step(channel, channel.volumeEnvelope, shape, UpdateVolume, RulesCompact);
            EXPECT_EQ(channel.updateFlags, UpdateVolume);
        }
        outputs.push_back(channel.volumeEnvelope.output);
    }
    finished = channel.volumeEnvelope.finished;
    return outputs;
}

TEST(Envelope, StepsThroughSustainLoopAndEnd) {
    const uint8_t on = EnvelopeOn;
    const EnvelopeCase cases[] = {
        {"sustain holds until key-off",
         {{0, 0}, {4, 64}, {8, 32}},
         uint8_t(on | EnvelopeSustain),
         1,
         0,
         0,
         8,
         {0, 16, 32, 48, 64, 64, 64, 64, 64, 56, 48, 40, 32, 32},
         true},
        {"loop returns to its start point's tick",
         {{0, 64}, {2, 32}, {4, 48}, {6, 16}, {8, 0}, {10, 64}},
         uint8_t(on | EnvelopeLoop),
         0,
         2,
         4,
         -1,
         {64, 48, 32, 40, 48, 32, 16, 8, 48, 32, 16, 8, 48, 32},
         false},
        {"last point ends it", {{0, 10}, {3, 40}}, on, 0, 0, 0, -1, {10, 20, 30, 40, 40, 40}, true},
        {"points sharing a tick jump at once",
         {{0, 64}, {10, 64}, {10, 0}, {20, 32}},
         on,
         0,
         0,
         0,
         -1,
         {64, 64, 64, 64, 64, 64, 64, 64, 64, 64, 0, 3, 6, 9, 12, 15, 19, 22, 25, 28, 32, 32},
         true},
        {"sustain on the first of two points sharing a tick",
         {{0, 64}, {4, 64}, {4, 16}, {8, 48}},
         uint8_t(on | EnvelopeSustain),
         1,
         0,
         0,
         6,
         {64, 64, 64, 64, 64, 64, 16, 24, 32, 40, 48},
         true},
        {"loop made of points sharing a tick",
         {{0, 64}, {4, 32}, {4, 16}, {8, 0}},
         uint8_t(on | EnvelopeLoop),
         0,
         1,
         2,
         -1,
         {64, 56, 48, 40, 32, 32, 32},
         false},
    };
    for (const EnvelopeCase& c : cases) {
        bool finished = false;
        EXPECT_EQ(run_envelope(c, finished), c.outputs) << c.name;
        EXPECT_EQ(finished, c.finishes) << c.name;
    }
}

TEST(Envelope, PositionEffectPlacesTheEnvelopeBetweenPoints) {
    Instrument instrument{};
    set_volume_envelope(instrument.block, {{0, 0}, {16, 64}, {32, 0}}, EnvelopeOn);
    const EnvelopeShape shape = volume_envelope_shape(instrument);
    struct Case {
        int x, output;
        bool finished;
    };
    for (const Case& c : {Case{5, 20, false}, Case{20, 48, false}, Case{16, 64, false}, Case{40, 0, true}}) {
        Channel channel{};
        reset_channel(channel, empty_sample);
        set_envelope_position(channel.volumeEnvelope, shape, c.x);
        EXPECT_EQ(channel.volumeEnvelope.output, c.output) << "x " << c.x;
        EXPECT_EQ(bool(channel.volumeEnvelope.finished), c.finished) << "x " << c.x;
    }
    // From there it runs on with the segment's slope.
    Channel channel{};
    reset_channel(channel, empty_sample);
    set_envelope_position(channel.volumeEnvelope, shape, 5);
    envelope_step(channel, channel.volumeEnvelope, shape, UpdateVolume, RulesCompact);
    EXPECT_EQ(channel.volumeEnvelope.output, 24);
}

TEST(Envelope, PanningEnvelopeMovesPanningWithinTheRoomLeft) {
    struct Case {
        int panning, envelope, result;
    };
    const Case cases[] = {
        {128, 0, 0},     // 128 + 4 * -32
        {0, 0, 0},       // (128 - 128) / 32 = 0: the envelope is ignored
        {64, 64, 128},   // 64 + 2 * 32
        {128, 64, 255},  // 256 clipped
        {200, 0, 168},   // 200 + 1 * -32
    };
    const TrackerModule module{};
    TrackerPlayer player(module, ImageStartingGlobalVolume, TestRate);
    for (const Case& c : cases) {
        Channel channel{};
        channel.voice = &player.voices[0];
        channel.panning = c.panning;
        channel.panningEnvelope.output = c.envelope;
        channel.updateFlags = UpdatePanning;
        apply_channel(player, channel, empty_sample);
        EXPECT_EQ(player.voices[0].panning, c.result) << "panning " << c.panning << " envelope " << c.envelope;
    }
}

TEST(Modulation, WaveformValues) {
    struct Case {
        int waveform, position, vibrato, tremolo;
    };
    const Case cases[] = {
        {0, 0, 0, 0},  {0, 16, 256, 256},  {0, -16, 256, 256}, {0, 8, 181, 181},  {1, 0, 0, 0},   {1, 31, 248, 248},
        {1, -1, 7, 7}, {1, -32, 255, 255}, {2, 5, 255, 255},   {3, 16, 255, 256}, {3, 0, 255, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vibrato_waveform(c.waveform, c.position), c.vibrato) << c.waveform << " at " << c.position;
        EXPECT_EQ(tremolo_waveform(c.waveform, c.position), c.tremolo) << c.waveform << " at " << c.position;
    }
}

TEST(Modulation, VibratoOffsetHasTheSignOfTheHalfAndTwoClearLowBits) {
    for (auto [position, offset] : {std::pair{16, -120}, {-16, 120}, {8, -84}}) {
        Channel channel{};
        channel.vibratoPosition = int8_t(position);
        channel.vibratoDepth = 15;
        do_vibrato(channel, RulesCompact);
        EXPECT_EQ(channel.pitchOffset, offset) << "position " << position;
        EXPECT_EQ(channel.vibratoPosition, position);  // not advanced here
    }
}

TEST(Modulation, TremoloStaysWithinTheVolumeRange) {
    // Ramp waveform, depth 4: d = 10 at position 20 and at position -21.
    struct Case {
        int volume, position, offset, nextPosition;
    };
    const Case cases[] = {
        {60, 20, 4, -28},  // adds only up to 64
        {30, 20, 10, -28},
        {5, -21, -5, -5},  // subtracts only down to 0
        {30, -21, -10, -5},
    };
    for (const Case& c : cases) {
        Channel channel{};
        channel.waveformControl = 0x10;
        channel.tremoloDepth = 4;
        channel.tremoloSpeed = 16;
        channel.volume = c.volume;
        channel.tremoloPosition = int8_t(c.position);
        do_tremolo(channel);
        EXPECT_EQ(channel.volumeOffset, c.offset) << "volume " << c.volume;
        EXPECT_EQ(channel.tremoloPosition, c.nextPosition);
    }
}

TEST(Modulation, TremorSilencesTheOffTicks) {
    Channel channel{};
    channel.volume = 40;
    channel.tremorOnTicks = 2;
    channel.tremorOffTicks = 3;
    std::vector<int> offsets;
    for (int i = 0; i < 10; ++i) {
        channel.volumeOffset = 0;
        do_tremor(channel);
        offsets.push_back(channel.volumeOffset);
    }
    EXPECT_EQ(offsets, (std::vector<int>{0, 0, -40, -40, -40, 0, 0, -40, -40, -40}));
}

TEST(Modulation, AutoVibratoSweepsUpToItsDepth) {
    struct Case {
        uint8_t type, sweep;
        std::vector<int> offsets;
    };
    const Case cases[] = {
        {1, 0, {8, 8, 8, 8, 8, 8}},  // full depth from the first tick
        {1, 4, {0, 2, 4, 6, 8, 8}},  // grows over 4 ticks
        {7, 0, {0, 0, 0, 0, 0, 0}},  // not a type of the format
    };
    for (const Case& c : cases) {
        Instrument instrument{};
        instrument.block.autoVibratoType = c.type;
        instrument.block.autoVibratoSweep = c.sweep;
        instrument.block.autoVibratoDepth = 8;
        instrument.block.autoVibratoRate = 1;
        Channel channel{};
        std::vector<int> offsets;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            channel.pitchOffset = 0;
            channel.updateFlags = 0;
            do_auto_vibrato(channel, instrument);
            offsets.push_back(channel.pitchOffset);
            EXPECT_EQ(channel.updateFlags, UpdateFrequency);
        }
        EXPECT_EQ(offsets, c.offsets) << "type " << int(c.type) << " sweep " << int(c.sweep);
        EXPECT_EQ(channel.autoVibratoPosition, int(c.offsets.size()));
    }
}

TEST(Envelope, ResetKeepsModulatorPositionsOnlyForNonRestartingWaveforms) {
    for (auto [control, vibrato, tremolo] : {std::tuple{0x00, 0, 0}, {0x04, 9, 0}, {0x40, 0, -7}, {0x51, 0, -7}}) {
        Channel channel{};
        channel.waveformControl = uint8_t(control);
        channel.vibratoPosition = 9;
        channel.tremoloPosition = -7;
        channel.keyOff = 1;
        reset_channel(channel, empty_sample);
        EXPECT_EQ(channel.vibratoPosition, vibrato) << "control " << control;
        EXPECT_EQ(channel.tremoloPosition, tremolo) << "control " << control;
        EXPECT_EQ(channel.keyOff, 0);
        EXPECT_EQ(channel.fadeout, 65536);
        EXPECT_EQ(channel.volumeEnvelope.output, 64);
        EXPECT_EQ(channel.panningEnvelope.output, 32);
    }
}

}  // namespace
