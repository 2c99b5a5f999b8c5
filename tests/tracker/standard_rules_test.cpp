// The standard XM rules that XM files play by, rule family by rule family:
// small XM files built in code, read by the XM reader and played through the
// sequencer tick by tick, each with the trace of the figure its rule moves.
// Module images keep their own rules (the render checksums hold them).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "CraftedModules.h"
#include "XmReader.h"

namespace {

// What a trace follows on channel 0, once per tick.
enum class Watch {
    Volume,           // the channel's volume
    Period,           // the period heard: the period less the pitch offset
    Panning,          // the channel's panning
    VolumeEnvelope,   // the volume envelope's output
    PanningEnvelope,  // the panning envelope's output
    Playing,          // 1 while the channel's voice plays a sample
};

struct CellAt {
    int row, channel;
    PatternCell cell;
};

struct RuleCase {
    const char* rule;
    int speed;
    std::vector<CellAt> cells;
    Watch watch;
    std::vector<int> expected;  // from the first tick on
    InstrumentBlock block{};    // envelopes, fade-out
    int8_t finetune = 0;        // of the sample
    bool amiga = false;         // the Amiga frequency table
};

struct ModuleRelease {
    void operator()(TrackerModule* module) const { free_module(module); }
};
using LoadedModule = std::unique_ptr<TrackerModule, ModuleRelease>;

// A two-channel XM at tempo 125: instrument 1 plays a looped 16-bit ramp at
// volume 64, centre panning, on every note; one pattern of 16 rows.
LoadedModule load_case(const RuleCase& c) {
    XmWriter xm;
    xm.speed = uint16_t(c.speed);
    xm.flags = c.amiga ? 0 : 1;
    xm.addPattern(16);
    for (const CellAt& at : c.cells) xm.cell(0, at.row, at.channel) = at.cell;
    XmInstrumentSpec instrument;
    instrument.block = c.block;
    XmSampleSpec sample;
    sample.frames = rising(64);
    sample.sixteenBit = true;
    sample.loopBits = 1;
    sample.loopLength = 64;
    sample.finetune = c.finetune;
    instrument.samples = {sample};
    xm.instruments.push_back(instrument);
    const std::vector<uint8_t> bytes = xm.build();
    ModuleError error;
    LoadedModule module(load_xm_module(bytes.data(), bytes.size(), &error));
    EXPECT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    return module;
}

int watched(const Channel& channel, Watch watch) {
    switch (watch) {
    case Watch::Volume: return channel.volume;
    case Watch::Period: return channel.period - channel.pitchOffset;
    case Watch::Panning: return channel.panning;
    case Watch::VolumeEnvelope: return channel.volumeEnvelope.output;
    case Watch::PanningEnvelope: return channel.panningEnvelope.output;
    case Watch::Playing: return channel.voice->sample != nullptr;
    }
    return 0;
}

std::vector<int> trace(const RuleCase& c) {
    const LoadedModule module = load_case(c);
    if (!module) return {};
    EXPECT_EQ(module->rules, RulesStandard);
    TrackerPlayer player(*module, XmStartingGlobalVolume, TestRate);
    std::vector<int> values;
    for (size_t tick = 0; tick < c.expected.size(); ++tick) {
        on_tick(player);
        values.push_back(watched(player.channels[0], c.watch));
    }
    return values;
}

void expect_traces(const std::vector<RuleCase>& cases) {
    for (const RuleCase& c : cases) EXPECT_EQ(trace(c), c.expected) << c.rule;
}

PatternCell note(uint8_t value, uint8_t volumeColumn = 0, uint8_t effect = 0, uint8_t parameter = 0) {
    return PatternCell{value, 1, volumeColumn, effect, parameter};
}
PatternCell column(uint8_t volumeColumn, uint8_t effect = 0, uint8_t parameter = 0) {
    return PatternCell{0, 0, volumeColumn, effect, parameter};
}

// Vibrato of speed 4 and depth 8 at positions 0, 4, 8, 12, 16, 20: the
// period heard around 4608 (C-4), lower first.
constexpr int Vibrato[] = {4608, 4632, 4653, 4667, 4672, 4667};

TEST(StandardRules, VolumeColumn) {
    expect_traces({
        {"6x slides down from the row's second tick",
         4,
         {{0, 0, note(49, 0x50)}, {1, 0, column(0x62)}},
         Watch::Volume,
         {64, 64, 64, 64, 64, 62, 60, 58}},
        {"7x slides up from the row's second tick",
         4,
         {{0, 0, note(49, 0x30)}, {1, 0, column(0x72)}},
         Watch::Volume,
         {32, 32, 32, 32, 32, 34, 36, 38}},
        {"Dx slides left from the second tick, not below 0",
         4,
         {{0, 0, note(49, 0xC1)}, {1, 0, column(0xDF)}},
         Watch::Panning,
         {16, 16, 16, 16, 16, 1, 0, 0}},
        {"Ex slides right from the second tick, not above 255",
         4,
         {{0, 0, note(49, 0xCF)}, {1, 0, column(0xEF)}},
         Watch::Panning,
         {240, 240, 240, 240, 240, 255, 255, 255}},
        {"Fx glides to the note",
         4,
         {{0, 0, note(49)}, {1, 0, note(53, 0xF2)}, {2, 0, column(0xF0)}},
         Watch::Period,
         {4608, 4608, 4608, 4608, 4608, 4480, 4352, 4352, 4352}},
        {"A0 keeps the vibrato speed",
         4,
         {{0, 0, note(49, 0, EffectVibrato, 0x48)}, {1, 0, column(0xA0, EffectVibrato, 0)}},
         Watch::Period,
         {4608, 4608, Vibrato[1], Vibrato[2], Vibrato[3], Vibrato[3], Vibrato[4], Vibrato[5]}},
        {"Bx vibrates from the row, B0 keeps the depth",
         4,
         {{0, 0, note(49, 0xA4)}, {1, 0, column(0xB8)}, {2, 0, column(0xB0)}},
         Watch::Period,
         {4608, 4608, 4608, 4608, Vibrato[0], Vibrato[0], Vibrato[1], Vibrato[2], Vibrato[3], Vibrato[3], Vibrato[4],
          Vibrato[5]}},
    });
}

// A volume envelope (and a panning envelope, when given) on instrument 1.
InstrumentBlock envelopes(const std::vector<EnvelopePoint>& volume, uint8_t type, uint8_t sustain = 0,
                          uint8_t loopStart = 0, uint8_t loopEnd = 0, const std::vector<EnvelopePoint>& panning = {}) {
    InstrumentBlock block{};
    set_volume_envelope(block, volume, type, sustain, loopStart, loopEnd);
    for (size_t i = 0; i < panning.size(); ++i) block.panningEnvelope[i] = panning[i];
    block.panningPointCount = uint8_t(panning.size());
    block.panningEnvelopeType = panning.empty() ? 0 : EnvelopeOn;
    return block;
}

TEST(StandardRules, Envelopes) {
    const InstrumentBlock falling = envelopes({{0, 64}, {4, 32}, {8, 0}}, EnvelopeOn);
    const std::vector<EnvelopePoint> rising = {{0, 32}, {8, 64}};
    const InstrumentBlock held = envelopes({{0, 64}, {4, 64}}, EnvelopeOn | EnvelopeSustain, 1, 0, 0, rising);
    const InstrumentBlock unheld = envelopes({{0, 64}, {4, 64}}, EnvelopeOn, 0, 0, 0, rising);
    const InstrumentBlock loopToSustain =
        envelopes({{0, 64}, {2, 32}, {4, 48}, {6, 0}}, EnvelopeOn | EnvelopeSustain | EnvelopeLoop, 2, 1, 2);
    const PatternCell moveTo2{0, 0, 0, EffectEnvelopePosition, 2};
    const PatternCell moveTo6{0, 0, 0, EffectEnvelopePosition, 6};
    expect_traces({
        {"Lxx plays tick x and goes on from it: the next point comes on time",
         4,
         {{0, 0, note(49)}, {1, 0, moveTo2}},
         Watch::VolumeEnvelope,
         {64, 56, 48, 40, 48, 40, 32, 24, 16, 8, 0, 0},
         falling},
        {"Lxx moves the panning envelope when the volume envelope has its sustain",
         4,
         {{0, 0, note(49)}, {1, 0, moveTo6}},
         Watch::PanningEnvelope,
         {32, 36, 40, 44, 56, 60, 64, 64},
         held},
        {"Lxx leaves the panning envelope without the volume envelope's sustain",
         4,
         {{0, 0, note(49)}, {1, 0, moveTo6}},
         Watch::PanningEnvelope,
         {32, 36, 40, 44, 48, 52, 56, 60},
         unheld},
        {"a loop ending at the sustain point is left after key-off",
         4,
         {{0, 0, note(49)}, {1, 0, PatternCell{NoteKeyOff, 0, 0, 0, 0}}},
         Watch::VolumeEnvelope,
         {64, 48, 32, 40, 48, 24, 0, 0},
         loopToSustain},
        {"a loop ending at the sustain point loops while the key is down",
         4,
         {{0, 0, note(49)}},
         Watch::VolumeEnvelope,
         {64, 48, 32, 40, 32, 40, 32, 40},
         loopToSustain},
    });
}

TEST(StandardRules, KeyOffNoteDelayAndCut) {
    const InstrumentBlock falling = envelopes({{0, 64}, {4, 32}, {8, 0}}, EnvelopeOn);
    const PatternCell keyOff{NoteKeyOff, 0, 0, 0, 0};
    auto extended = [](uint8_t parameter) { return PatternCell{0, 0, 0, EffectExtended, parameter}; };
    auto keyOffAt = [](uint8_t tick) { return PatternCell{0, 0, 0, EffectKeyOff, tick}; };
    expect_traces({
        {"ED0 plays the note on the row",
         4,
         {{0, 0, note(49, 0x30)}, {1, 0, note(49, 0, EffectExtended, 0xD0)}},
         Watch::Volume,
         {32, 32, 32, 32, 64, 64, 64, 64}},
        {"EDx with an instrument takes the sample's volume on tick x",
         4,
         {{0, 0, note(49, 0x30)}, {1, 0, note(49, 0, EffectExtended, 0xD2)}},
         Watch::Volume,
         {32, 32, 32, 32, 32, 32, 64, 64}},
        {"EDx without an instrument keeps the volume",
         4,
         {{0, 0, note(49, 0x30)}, {1, 0, PatternCell{49, 0, 0, EffectExtended, 0xD2}}},
         Watch::Volume,
         {32, 32, 32, 32, 32, 32, 32, 32}},
        {"EDx plays its tick on the restarted envelope",
         4,
         {{0, 0, note(49)}, {1, 0, note(49, 0, EffectExtended, 0xD2)}},
         Watch::VolumeEnvelope,
         {64, 56, 48, 40, 32, 24, 64, 56},
         falling},
        {"EC0 cuts at once",
         4,
         {{0, 0, note(49)}, {1, 0, extended(0xC0)}},
         Watch::Volume,
         {64, 64, 64, 64, 0, 0, 0, 0}},
        {"Kxx releases the key on tick x: without an envelope the volume drops",
         4,
         {{0, 0, note(49)}, {1, 0, keyOffAt(2)}},
         Watch::Volume,
         {64, 64, 64, 64, 64, 64, 0, 0}},
        {"Kxx at the speed or beyond does nothing",
         4,
         {{0, 0, note(49)}, {1, 0, keyOffAt(4)}},
         Watch::Volume,
         {64, 64, 64, 64, 64, 64, 64, 64}},
        {"K00 is a key-off in place of the row's note",
         4,
         {{0, 0, note(49)}, {1, 0, PatternCell{49, 0, 0, EffectKeyOff, 0}}},
         Watch::Volume,
         {64, 64, 64, 64, 0, 0, 0, 0}},
        {"a key-off beside an instrument brings back the volume",
         4,
         {{0, 0, note(49, 0x30)}, {1, 0, PatternCell{NoteKeyOff, 1, 0, 0, 0}}},
         Watch::Volume,
         {32, 32, 32, 32, 64, 64, 64, 64}},
        {"a set-volume after a key-off brings the note back",
         4,
         {{0, 0, note(49)}, {1, 0, keyOff}, {2, 0, PatternCell{0, 0, 0, EffectSetVolume, 0x30}}},
         Watch::Volume,
         {64, 64, 64, 64, 0, 0, 0, 0, 48, 48}},
    });
}

TEST(StandardRules, EffectsAndFinetunes) {
    auto effect = [](uint8_t number, uint8_t parameter) { return PatternCell{0, 0, 0, number, parameter}; };
    const int C4 = 4608, E4 = 4608 - 4 * 64, G4 = 4608 - 7 * 64;
    expect_traces({
        {"Cxx sets at most 64", 2, {{0, 0, note(49, 0, EffectSetVolume, 0x70)}}, Watch::Volume, {64, 64}},
        {"a sample offset past the end starts the note silent",
         1,
         {{0, 0, note(49)}, {1, 0, note(49, 0, EffectSampleOffset, 0x01)}, {2, 0, note(49)}},
         Watch::Playing,
         {1, 0, 1}},
        {"EAx and EBx keep memories of their own",
         1,
         {{0, 0, note(49, 0x30)},
          {1, 0, effect(EffectExtended, 0xA4)},
          {2, 0, effect(EffectExtended, 0xB2)},
          {3, 0, effect(EffectExtended, 0xA0)},
          {4, 0, effect(EffectExtended, 0xB0)}},
         Watch::Volume,
         {32, 36, 34, 38, 36}},
        {"finetunes count in 16ths of a semitone (47 plays as 40)",
         2,
         {{0, 0, note(49)}},
         Watch::Period,
         {C4 - 20, C4 - 20},
         {},
         47},
        {"E5x sets the finetune of its row's note only",
         2,
         {{0, 0, note(49, 0, EffectExtended, 0x5C)}, {1, 0, note(49)}},
         Watch::Period,
         {C4 - 32, C4 - 32, C4, C4}},
        {"arpeggio at speed 6 plays the low nibble's note first",
         6,
         {{0, 0, note(49, 0, EffectArpeggio, 0x47)}},
         Watch::Period,
         {C4, G4, E4, C4, G4, E4}},
        {"arpeggio at speed 5 plays the high nibble's note first",
         5,
         {{0, 0, note(49, 0, EffectArpeggio, 0x47)}},
         Watch::Period,
         {C4, E4, C4, G4, E4}},
        {"glissando (E3x) moves tone portamento in whole notes",
         6,
         {{0, 0, note(49, 0, EffectExtended, 0x31)}, {1, 0, PatternCell{53, 0, 0, EffectTonePortamento, 0x05}}},
         Watch::Period,
         {C4, C4, C4, C4, C4, C4, C4, C4, C4 - 64, C4 - 64, C4 - 64, C4 - 128}},
    });
}

TEST(StandardRules, AmigaFrequencyTable) {
    auto amiga = [](RuleCase c) {
        c.amiga = true;
        return c;
    };
    expect_traces({
        amiga({"notes take the table's periods (C-4, G-4, C-5)",
               1,
               {{0, 0, note(49)}, {1, 0, note(56)}, {2, 0, note(61)}},
               Watch::Period,
               {1712, 1140, 856}}),
        amiga({"a finetune of 8 lies halfway between two steps of the table",
               1,
               {{0, 0, note(49)}},
               Watch::Period,
               {1706},
               {},
               8}),
        amiga({"porta up takes 4 units per step from the period",
               2,
               {{0, 0, note(49, 0, EffectPortaUp, 0x2F)}},
               Watch::Period,
               {1712, 1524}}),
        amiga({"arpeggio plays whole notes of the table",
               3,
               {{0, 0, note(49, 0, EffectArpeggio, 0xC7)}},
               Watch::Period,
               {1712, 1140, 856}}),
    });
}

// A pattern loop's jump back (E6x) leaves its loop row as the row the next
// pattern starts at, unless a jump or break says otherwise.
TEST(StandardRules, PatternLoopRowStartsTheNextPattern) {
    struct Case {
        const char* rule;
        std::vector<CellAt> cells;                // of pattern 0
        std::vector<std::pair<int, int>> played;  // order, row from the first row on
    };
    const PatternCell loopStart{0, 0, 0, EffectExtended, 0x60};
    const PatternCell loopOnce{0, 0, 0, EffectExtended, 0x61};
    const Case cases[] = {
        {"after the loop, the next pattern starts at the loop row",
         {{2, 0, loopStart}, {4, 0, loopOnce}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 3}}},
        {"a loop start alone changes nothing",
         {{2, 0, loopStart}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}}},
        {"a break after the loop starts where it says",
         {{2, 0, loopStart}, {4, 0, loopOnce}, {5, 0, PatternCell{0, 0, 0, EffectPatternBreak, 0x01}}},
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 1}}},
    };
    for (const Case& c : cases) {
        XmWriter xm;
        xm.speed = 1;
        xm.order = {0, 1};
        xm.addPattern(6);
        xm.addPattern(6);
        for (const CellAt& at : c.cells) xm.cell(0, at.row, at.channel) = at.cell;
        const std::vector<uint8_t> bytes = xm.build();
        const LoadedModule module(load_xm_module(bytes.data(), bytes.size()));
        ASSERT_NE(module, nullptr);
        TrackerPlayer player(*module, XmStartingGlobalVolume, TestRate);
        std::vector<std::pair<int, int>> played;
        for (size_t i = 0; i < c.played.size(); ++i) {
            on_tick(player);
            played.emplace_back(player.orderPosition, player.playedRow);
        }
        EXPECT_EQ(played, c.played) << c.rule;
    }
}

}  // namespace
