// Render checksums: every crafted module of the tracker tests, the embedded
// module and the shared XM files, each rendered for a fixed stretch, against a
// stored table. Any change to what the player renders shows here; the table
// changes only with a deliberate change of the sound, named where it is made.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "CraftedModules.h"
#include "FileBytes.h"
#include "TrackerEngine.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

// Frame counts below are seconds times this rate, truncated, so a change of the engine's default
// rate changes every checksum in the table.
constexpr int Rate = TrackerEngine::DefaultRate;
// Crafted fixtures and images are short, so four seconds covers their patterns; the embedded
// module and the XM files get FileSeconds instead.
constexpr double CraftedSeconds = 4.0;
constexpr double FileSeconds = 20.0;

// FNV-1a, 64 bits, over the 16-bit samples, low byte first.
struct Checksum {
    // The FNV-1a 64-bit offset basis; the multiplier below is the FNV prime. Feeding the low byte
    // first makes the value independent of the host's byte order.
    uint64_t value = 0xCBF29CE484222325ull;
    void add(const int16_t* samples, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            // The cast keeps the two's-complement bit pattern, so -1 feeds the bytes FF and FF and
            // 0x1234 feeds 34 then 12.
            const uint16_t sample = uint16_t(samples[i]);
            for (const uint8_t byte : {uint8_t(sample), uint8_t(sample >> 8)}) {
                value ^= byte;
                value *= 0x100000001B3ull;
            }
        }
    }
};

// Renders `seconds` from the start, after measuring one pass first when
// asked, as a render of whole passes does. The engine renders on the block
// grid of a render to a file.
uint64_t render_checksum(TrackerEngine& engine, double seconds, bool measureFirst = false) {
    // Truncated, so a fractional frame count loses its fraction before both the measurement and
    // the render.
    const uint64_t frames = uint64_t(seconds * Rate);
    // The measurement runs on the same engine just before the render, so any state it leaves
    // behind would show in the checksum; the late finetune case depends on this.
    if (measureFirst) engine.length(1, frames);
    // Two values per frame, matching the interleaved stereo that render fills.
    std::vector<int16_t> pcm(2 * frames);
    // A short render fails here but still has its whole buffer checksummed, with the untouched
    // tail left at zero.
    EXPECT_EQ(engine.render(pcm.data(), int(frames)), int(frames));
    Checksum checksum;
    checksum.add(pcm.data(), pcm.size());
    return checksum.value;
}

uint64_t render_bytes(const std::vector<uint8_t>& bytes, double seconds, bool measureFirst = false) {
    ModuleError error;
    // On a load failure the expectation reports the loader's message and byte offset, and 0 is
    // returned so the table comparison fails as well instead of dereferencing a null engine.
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(bytes.data(), bytes.size(), &error);
    EXPECT_NE(engine, nullptr) << error.what << " at byte " << error.offset;
    return engine ? render_checksum(*engine, seconds, measureFirst) : 0;
}

// Note and instrument 0, so the cell carries only its effect; the volume column is left at 0 in
// both helpers.
PatternCell effect(uint8_t number, uint8_t parameter) { return PatternCell{0, 0, 0, number, parameter}; }
PatternCell note(uint8_t value, uint8_t instrument = 1, uint8_t effectNumber = 0, uint8_t parameter = 0) {
    return PatternCell{value, instrument, 0, effectNumber, parameter};
}

// A note on every row of every pattern in `channel`, its pitch following the
// pattern and the row, so that the order in which rows play is heard.
void add_row_clock(ModuleFixture& fixture, const std::vector<int>& patternRows, int channel) {
    // One looped rising sample serves every row of the clock, so only pitch tells rows apart.
    Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
    const uint8_t instrument = uint8_t(fixture.addInstrument(sample));
    // Pitches run from 37 to 60; the factor 7 shifts each pattern, so the same row in two patterns
    // sounds different. For example, pattern 1 row 2 gives 37 + 9 = 46, while pattern 0 row 2
    // gives 39.
    for (int pattern = 0; pattern < int(patternRows.size()); ++pattern)
        for (int row = 0; row < patternRows[size_t(pattern)]; ++row)
            fixture.cell(pattern, row, channel) = note(uint8_t(37 + (pattern * 7 + row) % 24), instrument);
}

uint64_t render_fixture(ModuleFixture& fixture) {
    // The engine is built straight from the linked fixture with the starting global volume of
    // images, so no module image is written or loaded.
    TrackerEngine engine(fixture.link(), ImageStartingGlobalVolume);
    return render_checksum(engine, CraftedSeconds);
}

// The sequencer tests' modules, each with what makes it heard.
using Case = std::pair<std::string, std::function<uint64_t()>>;
// Each case here rebuilds a module of the sequencer tests, with a row clock added where needed so
// that the sequencer's choices become audible in the render.
void add_sequencer_cases(std::vector<Case>& cases) {
    // The same five flows as the first cases of JumpsAndBreaksChooseTheNextRow; the cell order
    // matters, since break then jump lands on order 3 row 0 while jump then break lands on order 3
    // row 10.
    const std::pair<const char*, std::pair<PatternCell, PatternCell>> flows[] = {
        {"break then jump", {effect(EffectPatternBreak, 0x10), effect(EffectPositionJump, 3)}},
        {"jump then break", {effect(EffectPositionJump, 3), effect(EffectPatternBreak, 0x10)}},
        {"break above 63", {effect(EffectPatternBreak, 0x70), PatternCell{}}},
        {"break past the last row", {effect(EffectPatternBreak, 0x32), PatternCell{}}},
        {"jump past the song", {effect(EffectPositionJump, 9), PatternCell{}}},
    };
    for (const auto& flow : flows) {
        // Copied, and captured by value, because the cases run after this function returns and the
        // local array is gone by then.
        const std::pair<PatternCell, PatternCell> cells = flow.second;
        cases.emplace_back(std::string("sequencer: ") + flow.first, [cells] {
            ModuleFixture fixture(3, 1);
            // Pattern 1 has only 16 rows, which gives the break past the last row a shorter target
            // pattern than the others.
            for (int rows : {64, 16, 64, 64, 64}) fixture.addPattern(rows);
            fixture.setOrder({0, 1, 2, 3, 4});
            fixture.cell(0, 0, 0) = cells.first;
            fixture.cell(0, 0, 1) = cells.second;
            // The clock goes on channel 2, the third of the fixture's three channels, leaving
            // channels 0 and 1 to the flow cells.
            add_row_clock(fixture, {64, 16, 64, 64, 64}, 2);
            return render_fixture(fixture);
        });
    }
    cases.emplace_back("sequencer: restart position", [] {
        ModuleFixture fixture(2, 3);
        fixture.addPattern(2);
        fixture.addPattern(2);
        // Restart position 1: after order 2 the song continues at order 1, as
        // SongContinuesAtTheRestartPositionAfterItsLastOrder traces.
        fixture.setOrder({0, 1, 0}, 1);
        add_row_clock(fixture, {2, 2}, 1);
        return render_fixture(fixture);
    });
    for (int count : {1, 2}) {
        cases.emplace_back("sequencer: pattern loop E6" + std::to_string(count), [count] {
            ModuleFixture fixture(2, 2);
            Sample* sample = fixture.addSample(LoopForward, 0, 64, rising(64));
            const uint8_t instrument = uint8_t(fixture.addInstrument(sample));
            fixture.addPattern(8);
            for (int row = 0; row < 8; ++row)
                fixture.cell(0, row, 1) = PatternCell{uint8_t(49 + row), instrument, uint8_t(0x10 + 4 * row), 0, 0};
            // E60 on row 0 marks the loop start, and E6x on row 2 sends play back there x times.
            fixture.cell(0, 0, 0) = effect(EffectExtended, 0x60);
            fixture.cell(0, 2, 0) = effect(EffectExtended, uint8_t(0x60 + count));
            return render_fixture(fixture);
        });
    }
    cases.emplace_back("sequencer: speed zero", [] {
        ModuleFixture fixture(2, 6);
        fixture.addPattern(8);
        fixture.cell(0, 0, 0) = effect(EffectSpeedTempo, 0);
        add_row_clock(fixture, {8}, 1);
        return render_fixture(fixture);
    });
    // Instrument 1 on a looped rising sample (ping-pong, or with a sustained
    // volume envelope and a fade-out, where asked) and the cells of one pattern.
    struct CellAt {
        int row, channel;
        PatternCell cell;
    };
    struct OneInstrument {
        const char* name;
        int channels, speed;
        bool pingPong, sustained;
        std::vector<CellAt> cells;
    };
    // Fields run in the order name, channels, speed, ping-pong, sustained, cells. Cells built with
    // note use its default instrument 1, the one instrument each case adds.
    const OneInstrument oneInstrument[] = {
        {"pattern delay",
         2,
         6,
         false,
         false,
         {{0, 0, effect(EffectExtended, 0xE2)}, {0, 1, note(49, 1, EffectVolumeSlide, 0x01)}}},
        {"tone portamento",
         1,
         6,
         false,
         false,
         {{0, 0, note(49)}, {1, 0, note(52, 0, EffectTonePortamento, 0x05)}, {2, 0, effect(EffectTonePortamento, 0)}}},
        {"key-off without envelope", 1, 3, false, false, {{0, 0, note(49)}, {1, 0, effect(EffectKeyOff, 0x05)}}},
        {"key-off releases the sustain", 1, 3, false, true, {{0, 0, note(49)}, {3, 0, note(NoteKeyOff, 0)}}},
        {"new notes swap voices", 1, 1, false, false, {{0, 0, note(49)}, {1, 0, note(49)}, {2, 0, note(49)}}},
        {"sample offset past the end", 1, 1, true, false, {{0, 0, note(49)}, {1, 0, effect(EffectSampleOffset, 0x02)}}},
    };
    for (const OneInstrument& c : oneInstrument) {
        cases.emplace_back(std::string("sequencer: ") + c.name, [c] {
            ModuleFixture fixture(c.channels, c.speed);
            InstrumentBlock block{};
            if (c.sustained) {
                // The same envelope and fade-out as KeyOffReleasesTheSustainAndStartsTheFadeOut,
                // with the sustain on point 1.
                set_volume_envelope(block, {{0, 64}, {2, 32}, {6, 0}}, EnvelopeOn | EnvelopeSustain, 1);
                block.volumeFadeout = 1000;
            }
            // The ping-pong sample is needed by the sample offset case, which depends on a voice
            // running backward.
            fixture.addInstrument(c.pingPong ? fixture.addSample(LoopPingPong, 100, 100, rising(200))
                                             : fixture.addSample(LoopForward, 0, 64, rising(64)),
                                  block);
            fixture.addPattern(4);
            for (const CellAt& at : c.cells) fixture.cell(0, at.row, at.channel) = at.cell;
            return render_fixture(fixture);
        });
    }
    // The same seeds and fixture as ArbitraryCellsAndEnvelopesPlayWithoutFault, rendered here only
    // under the fixture's own rules.
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        cases.emplace_back("sequencer: arbitrary cells " + std::to_string(seed), [seed] {
            ModuleFixture fixture(4, 3, 125);
            add_arbitrary_cells(fixture, seed);
            return render_fixture(fixture);
        });
    }
}

// The order of the cases must match Table row by row, because the test compares the two by index.
std::vector<Case> all_cases() {
    std::vector<Case> cases;
    add_sequencer_cases(cases);
    cases.emplace_back("image: flow effects", [] { return render_bytes(flow_module_image(), CraftedSeconds); });
    cases.emplace_back("image: loader fixture", [] { return render_bytes(loader_fixture_image(), CraftedSeconds); });
    cases.emplace_back("image: panned tone", [] { return render_bytes(panned_tone_image(), CraftedSeconds); });
    cases.emplace_back("xm: panned tone", [] { return render_bytes(panned_tone_xm(), CraftedSeconds); });
    // Measured first, as a render of whole passes is: E5x met while measuring
    // must not change the render after it.
    cases.emplace_back("image: late finetune, measured first",
                       [] { return render_bytes(late_finetune_image(), CraftedSeconds, true); });
    cases.emplace_back("embedded module", [] {
        return render_bytes(std::vector<uint8_t>(trackplayer_module, trackplayer_module + trackplayer_module_size),
                            FileSeconds);
    });
    // These cases return 0 when a file cannot be read, which fails against its row; when the files
    // are absent, the whole test is skipped before this runs.
    for (const char* name :
         {"drozerix_bit_loader.xm", "drozerix_crush.xm", "drozerix_dream_candy.xm", "libxm_effect_memory.xm",
          "libxm_pattern_loop_quirk.xm", "libxm_pitch_slides_amiga.xm", "libxm_sample_ping_pong.xm",
          "libxm_volume_envelope.xm", "libxmp_test.xm", "openmpt_test.xm"}) {
        cases.emplace_back(std::string("file: ") + name, [name]() -> uint64_t {
            std::vector<uint8_t> bytes;
            if (!platform::readFileBytes(xm_test_module(name).c_str(), bytes)) return 0;
            return render_bytes(bytes, FileSeconds);
        });
    }
    return cases;
}

struct Expected {
    const char* name;
    uint64_t checksum;
};

// Rows follow the order of all_cases, so a new case needs its row inserted at the same index.
const Expected Table[] = {
    {"sequencer: break then jump", 0x9A00D4AEE7E954A4ull},
    {"sequencer: jump then break", 0xDF0314DC52769CD5ull},
    {"sequencer: break above 63", 0x1C2817160C02B6A3ull},
    {"sequencer: break past the last row", 0xB5F09CDA2ED44311ull},
    {"sequencer: jump past the song", 0xE48EFBD14FC6AECAull},
    {"sequencer: restart position", 0x61ED433A13174B78ull},
    {"sequencer: pattern loop E61", 0xCF3D90BD40855635ull},
    {"sequencer: pattern loop E62", 0xD0B922271159B348ull},
    {"sequencer: speed zero", 0xEA212BF5689F402Full},
    {"sequencer: pattern delay", 0xB67012C6814046FCull},
    {"sequencer: tone portamento", 0xBBA0CEC4A056F718ull},
    {"sequencer: key-off without envelope", 0x98F60B4ABEE9A853ull},
    {"sequencer: key-off releases the sustain", 0x3F3F33D7E849AC0Cull},
    {"sequencer: new notes swap voices", 0x8A04C7B88D82DFE0ull},
    {"sequencer: sample offset past the end", 0x57C55AD564949CB2ull},
    {"sequencer: arbitrary cells 1", 0xF3ACDD9CACEF285Full},
    {"sequencer: arbitrary cells 2", 0x92CF229EFE0B9DEFull},
    {"sequencer: arbitrary cells 3", 0xC0F3DD826EF12A18ull},
    {"sequencer: arbitrary cells 4", 0x38FC3DA8E9139972ull},
    {"sequencer: arbitrary cells 5", 0x96E1B10EAF88DF46ull},
    {"sequencer: arbitrary cells 6", 0x9AA6662EC1854E48ull},
    {"image: flow effects", 0x7932FCAB9D785F8Bull},
    {"image: loader fixture", 0x337511225BB717D1ull},
    {"image: panned tone", 0xEDBF341B8468ECA9ull},
    {"xm: panned tone", 0x53B6597051EDB81Aull},
    {"image: late finetune, measured first", 0x95B6DA24B633FEF4ull},
    {"embedded module", 0x1D016FF7120D3B27ull},
    {"file: drozerix_bit_loader.xm", 0x2A9FC2F1F38B3B9Dull},
    {"file: drozerix_crush.xm", 0xA98D4B5D4AEF4312ull},
    {"file: drozerix_dream_candy.xm", 0xAA43DFF5BD7D2A72ull},
    {"file: libxm_effect_memory.xm", 0xE4B1A9E4BD861085ull},
    {"file: libxm_pattern_loop_quirk.xm", 0xC076A639D095756Dull},
    {"file: libxm_pitch_slides_amiga.xm", 0xE4804BE1C198C5E1ull},
    {"file: libxm_sample_ping_pong.xm", 0x59244E15826026E4ull},
    {"file: libxm_volume_envelope.xm", 0xD4FA3C2E4FE26D56ull},
    {"file: libxmp_test.xm", 0x4FB51D97DC44B53Eull},
    {"file: openmpt_test.xm", 0x2B082C9F0D9D2C25ull},
};

TEST(RenderChecksum, EveryRenderMatchesTheStoredTable) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    const std::vector<Case> cases = all_cases();
    std::string table;
    // A size mismatch alone marks the table as stale, even when every shared row matches.
    bool same = std::size(Table) == cases.size();
    for (size_t i = 0; i < cases.size(); ++i) {
        const uint64_t checksum = cases[i].second();
        char line[160];
        // Each line is written in the table's own format, with the value padded to 16 uppercase
        // hex digits, so the printed block can replace Table as it stands.
        std::snprintf(line, sizeof line, "    {\"%s\", 0x%016" PRIX64 "ull},\n", cases[i].first.c_str(), checksum);
        table += line;
        // The guard keeps indexing inside Table when cases were added; the extra cases still
        // appear in the printed block.
        if (i < std::size(Table)) {
            EXPECT_EQ(cases[i].first, Table[i].name);
            EXPECT_EQ(checksum, Table[i].checksum) << cases[i].first;
            same = same && checksum == Table[i].checksum && cases[i].first == Table[i].name;
        }
    }
    // Prints the freshly computed table whenever any name, checksum or the count differs.
    EXPECT_TRUE(same) << "renders now:\n" << table;
}

}  // namespace
