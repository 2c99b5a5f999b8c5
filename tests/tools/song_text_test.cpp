// The text form of songs: compiler errors, the decompile/compile round trip on
// blobs of every shape, the embedded placeholder songs, the format's example,
// and the songc and songdump programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include "AllMachines.h"
#include "MachineParameters.h"
#include "MachineTypeInfo.h"
#include "OptionCheck.h"
#include "Process.h"
#include "SongText.h"
#include "SongWriter.h"
#include "SynthEngine.h"

namespace {

using Row = SongWriter::Row;
using Blocks = SongWriter::Blocks;

// Reads in binary mode so the text comes back byte for byte; a path that cannot be opened gives an
// empty string rather than an error.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Success means the loader returned a song. The loader's message is copied out whenever `why` is
// given, even when the song loads.
bool loaderAccepts(const std::vector<uint8_t>& blob, std::string* why = nullptr) {
    SynthError error;
    const bool ok = SynthSong::load(blob.data(), blob.size(), allMachines, error) != nullptr;
    if (why) *why = error.what;
    return ok;
}

// songc(songdump(blob)) == blob, and the writer reads and rebuilds it unchanged.
void expectRoundTrip(const std::vector<uint8_t>& blob, const std::string& name) {
    // The trace names the song in every failure below, which matters when dozens of random songs
    // share this helper.
    SCOPED_TRACE(name);
    std::string why;
    // An ASSERT here ends only this helper, not the calling test, so loops that call it must check
    // for fatal failures themselves.
    ASSERT_TRUE(loaderAccepts(blob, &why)) << why;
    // The writer's parse and rebuild must reproduce every byte, including block forms, event order
    // and trailing bytes, before the text form is tried.
    EXPECT_EQ(SongWriter::parse(blob.data(), blob.size()).build(), blob);
    const SongTextResult text = dumpSong(blob);
    ASSERT_EQ(text.error, "");
    const SongTextResult compiled = compileSong(text.text, name);
    // The dumped text is printed on failure so the line the compiler rejected can be read.
    ASSERT_EQ(compiled.error, "") << text.text;
    EXPECT_EQ(compiled.blob, blob) << text.text;
}

// ---------------------------------------------------------------------------
// Errors

const char* const base = "tempo 120 4\n"  // 1
                         "end 64\n"       // 2
                         "machine lead polysynth 2\n"
                         "machine kick squarebank 1\n"
                         "machine verb reverb\n"  // 5
                         "lead -> verb 0.5\n"
                         "verb -> master 1 1\n"
                         "pattern lead a 4\n"
                         "  C-4\n"
                         "sequence lead\n"  // 10
                         "  0 play a\n";
// Must equal the number of lines in `base`, since each case's expected error line is counted from
// it.
constexpr int baseLines = 11;

// Each case appends lines to a song that compiles on its own, so the only error is on the last
// appended line. The message is then checked together with its file, line and column.
TEST(SongCompiler, NamesFileLineAndColumnOfEveryMistake) {
    struct Case {
        std::string added;  // lines after the base song; the last one is wrong
        int column;
        std::string message;
    };
    // Messages are compared as prefixes of the real error, so a case may give only the start of a
    // longer message, such as the list of machine types.
    const std::vector<Case> cases = {
        {"frobnicate 3", 1, "`frobnicate` is not a statement"},
        {"machine x wobble", 11, "unknown machine type `wobble` (polysynth, squarebank"},
        {"machine lead reverb", 9, "a machine called `lead` is already declared on line 3"},
        {"machine big polysynth 17", 23, "the tracks of a polysynth must be 0 ... 16, not 17"},
        {"machine t type2", 11, "type 2 is called polysynth"},
        {"machine t type25", 11, "machine types are 1 ... 24"},
        {"machine y reverb\n  loudness = 3", 3, "reverb has no parameter `loudness`"},
        {"machine y reverb\n  room = 300", 10, "room must be 0 ... 254, not 300"},
        {"machine y polysynth 1\n  osc1wave = 9", 14, "osc1wave must be 0 ... 4, not 9 (p0 = BYTE stores any byte)"},
        {"machine y polysynth 1\n  p51 = 1", 3, "polysynth has 51 global bytes (p0 ... p50)"},
        {"machine y polysynth 1\n  volume.1 = 3", 3, "`volume.1`: y has 1 track"},
        {"machine y polysynth 1\n  cutoff =", 10, "`cutoff` = needs a value"},
        {"pattern kick k 1\n  C-0", 3, "squarebank cannot play C-0 (its notes are C#0 ... D-20)"},
        {"pattern kick k 1\n  A-4:255", 3, "volume must be 0 ... 254, not 255"},
        {"pattern lead b 1\n  H-4", 3, "`H-4` is not a note"},
        {"pattern lead b 1\n  C-4 D-4 E-4", 11, "`E-4`: lead has 2 tracks"},
        {"pattern lead b 1\n  C-4:100:3", 3, "`C-4:100:3` has 3 fields; a polysynth track has 2"},
        {"pattern lead b 1\n  cutoff = 10 C-4", 15, "`C-4` is not NAME = VALUE; the track grid comes first"},
        {"pattern lead b 1\n  C-4 cutoff = 10 cutoff = 20", 19, "this byte is already set at line 13, column 7"},
        {"pattern lead b 1\n  C-4 volume.0 = 3 ...:4", 20, "`...:4` is not NAME = VALUE"},
        {"pattern lead b 2\n  @2 C-4", 3, "row 2 is past the pattern's 2 rows"},
        {"pattern lead b\n  @3 C-4\n  @1 D-4", 3, "row 1 comes after row 3"},
        {"pattern lead a 1", 14, "lead already has a pattern called `a`"},
        {"pattern nobody b", 9, "no machine is called `nobody`"},
        {"pattern verb b\n  tracks:full", 3, "verb has no track block"},
        {"pattern verb b\n  global:half", 3, "`global:half` is not a block form"},
        {"pattern verb b\n  global:sparse = 0:1,1:1,2:1,3:1,4:1,0:2,1:2,2:2", 19,
         "a sparse block cannot list exactly 8 entries"},
        {"pattern verb b\n  global:sparse = 5:1", 19, "index 5 is past the block's 5 bytes"},
        {"pattern verb b\n  room = 3 global:sparse = 0:1", 12, "a listed block holds all its bytes, but column 3 sets"},
        {"pattern lead b\n  osc1wave = 1 osc2wave = 1 cutoff = 1 resonance = 1 attack = 1 decay = 1 sustain "
         "= 1 "
         "release = 1 global:sparse",
         99, "these bytes cannot be stored sparse"},
        {"pattern master b\n  1 2", 5, "`2`: master has 1 input"},
        {"pattern master b\n  C-4", 3, "`C-4` is not a whole number (input)"},
        {"pattern master b\n  bpm = 120 global:full", 13, "master rows are stored as they are"},
        {"nobody -> verb 1", 1, "no machine is called `nobody`"},
        {"verb -> lead 1", 6, "this connection closes a cycle: lead already feeds verb"},
        {"lead -> lead 1", 6, "this connection closes a cycle"},
        {"lead -> master 1", 16, "expected SOURCE -> master LEFT RIGHT"},
        {"kick -> verb loud", 14, "`loud` is not a number (gain)"},
        {"sequence lead\n  0 play nothing", 10, "lead has no pattern called `nothing`"},
        {"sequence lead\n  64 play a", 3, "an event at tick 64 is past the end tick 64 (mark it `late` to keep it)"},
        {"sequence lead\n  3 play a late", 12, "`late` marks events at or past the end tick 64"},
        {"sequence lead\n  3 jump", 5, "`jump` is not an event (play, stop, mute, code)"},
        {"sequence lead\n  70000 stop", 3, "an event tick must be 0 ... 65535, not 70000"},
        {"sequence lead\nsequence lead\nsequence lead\nsequence lead\nsequence lead\nsequence lead\nsequence "
         "lead\n"
         "sequence lead",
         10, "lead already has 8 sequence tracks"},
        {"tempo 130 4", 1, "`tempo` is already given on line 1"},
        {"master\n  bpm = 3", 3, "the tempo line sets bpm"},
    };
    for (const Case& c : cases) {
        const std::string source = std::string(base) + c.added + "\n";
        int line = baseLines;
        // The error line is the base's lines, plus one for each newline in the addition, plus one.
        // For "machine y reverb\n  room = 300" that is 11 + 1 + 1 = 13.
        for (char ch : c.added) line += ch == '\n';
        ++line;
        const SongTextResult result = compileSong(source, "test.song");
        const std::string prefix = "test.song:" + std::to_string(line) + ":" + std::to_string(c.column) + ": ";
        // Only as many characters as prefix and message hold are compared. A shorter error makes
        // `substr` return the whole error, and the comparison fails.
        EXPECT_EQ(result.error.substr(0, prefix.size() + c.message.size()), prefix + c.message) << c.added;
        // A failed compile leaves no partial blob.
        EXPECT_TRUE(result.blob.empty());
    }
    // Whole-song mistakes.
    EXPECT_EQ(compileSong("end 4\n", "a.song").error, "a.song:1:1: the song has no `tempo` line");
    // 60000 beats a minute at 255 ticks a beat is 255,000 ticks a second. Column 7 points at the
    // tempo value.
    EXPECT_EQ(compileSong("tempo 60000 255\nend 4\n", "a.song").error,
              "a.song:1:7: at this tempo a tick is shorter than one frame");
    // The loader's own checks stand behind the compiler's.
    const SongTextResult tooFast =
        compileSong(std::string(base) + "pattern master fast 1\n  ticksperbeat = 250\n", "a.song");
    // This error comes from the loader after compiling, so it carries the file name but no line or
    // column. Only its opening and one phrase are checked.
    EXPECT_EQ(tooFast.error.substr(0, 48), "a.song: the engine refuses the compiled song: pa");
    EXPECT_NE(tooFast.error.find("ticks shorter than 128 frames"), std::string::npos) << tooFast.error;
}

// ---------------------------------------------------------------------------
// Round trip

TEST(SongRoundTrip, BlocksMachinesAndBytesTheTextMustRecord) {
    // The round trip compares bytes, so the float argument's many digits must come back through
    // the text with no rounding.
    SongWriter w(139, 4, 0.8147769f);
    // A poly synth whose rows need every block form.
    std::vector<uint8_t> synthGlobal(51, 255);
    synthGlobal[0] = 9;  // outside osc1wave's range: written by position
    synthGlobal[26] = 3;
    // Type 2 with three tracks takes two track bytes per track, hence six.
    const int synth = w.addMachine(2, 3, synthGlobal, {0x41, 100, 0x4D, 255, 255, 0});
    Row listed{std::vector<uint8_t>(51, 255), {0, 255, 0, 255, 0, 255}};
    // Entries repeat index 27 and set index 3 to 255, so the text must keep the order, the
    // duplicate and an entry that leaves its byte unchanged. The row's bytes below hold what the
    // last entries leave: 41 at 27 and 1 at 0.
    listed.globalEncoding = {Blocks::Listed, {{27, 40}, {3, 255}, {27, 41}, {0, 1}}};
    listed.global[27] = 41;
    listed.global[0] = 1;
    Row full{std::vector<uint8_t>(51, 255), {0x4A, 255, 0, 255, 0, 255}};
    full.global[27] = 90;
    full.globalEncoding.blocks = Blocks::Full;                                // sparse would be smaller
    Row tie{std::vector<uint8_t>(51, 255), {0x4A, 64, 0x10, 255, 255, 255}};  // 3 of 6 track bytes: a tie
    tie.trackEncoding.blocks = Blocks::Sparse;
    Row trackListed{std::vector<uint8_t>(51, 255), {255, 255, 255, 255, 255, 255}};
    // The only entry writes 255, which the bytes alone cannot show, so only the recorded encoding
    // tells this row apart from one with no track block.
    trackListed.trackEncoding = {Blocks::Listed, {{4, 255}}};
    // The last row has no bytes at all.
    w.addPattern(synth, {listed, full, tie, trackListed, {{}, {}}});
    w.addPattern(synth, {});  // a pattern without rows
    // Drums, a sweep drum and a noise burst with odd note bytes and several tracks.
    const int square = w.addMachine(4, 4, {}, {5, 255, 255, 0, 69, 12, 13, 254});
    const int sine = w.addMachine(5, 1, {1, 2, 3, 4, 5, 6, 7, 0, 8});  // drive 0 is out of range
    const int sweep = w.addMachine(6, 2, {}, {1, 7, 48, 255});
    const int burst = w.addMachine(7, 1, {0, 0}, {200});
    w.addPattern(burst, {{{}, {255}}, {{}, {0}}});
    // Effects, a type-18 attack of 0 (no change) and 255 (a value), tracks on a type without track bytes.
    const int fc = w.addMachine(18, 0, {4, 200, 255, 255, 255, 255, 0, 255, 255, 255});
    const int verb = w.addMachine(14, 3);
    const int echo = w.addMachine(9, 0, {0, 1, 2, 3, 4, 5});
    // Types without a class, with and without track bytes.
    const int one = w.addMachine(1, 2);
    // A type with no class still gets a row: 29 global bytes and four track bytes for its two
    // tracks.
    w.addPattern(one, {{std::vector<uint8_t>(29, 7), {1, 2, 255, 4}}});
    w.addMachine(3);
    const int eight = w.addMachine(8, 3, {9}, {1, 2, 3, 255, 255, 255, 0, 0, 0});
    w.setData(eight, {1, 2, 3});
    w.setInputCountBytes(verb, {0x4B, 0x52, 0x65});
    // Index 0 is the master, which can also carry input-count bytes.
    w.setInputCountBytes(0, {1, 2, 3});
    w.setMasterUnusedBytes(7, 255);
    // The gains below are chosen so the text must record exact float bits: negative zero, a NaN
    // with a payload, infinity, a tiny value and 1/3. The nonzero last argument here is a
    // per-connection byte that must also survive.
    w.connect(synth, verb, 0.5f, 3);
    w.connect(square, verb, -0.0f);
    w.connect(sine, fc, std::nanf("0x12345"));
    w.connect(fc, echo, std::numeric_limits<float>::infinity());
    w.connect(0, echo, 1e-30f);  // the master as an input is legal and silent
    w.connectMaster(verb, 0.9f, 0.1f);
    w.connectMaster(echo, 1.0f / 3.0f, 2.0f);
    w.connectMaster(sweep, 1.0f, 1.0f);
    // The master's track block has one byte per connection to the master, three here, as the
    // compiler's "master has 1 input" error counts for the base song.
    w.addPattern(0, {{{255, 255, 130, 0, 255}, {1, 255, 3}}, {{0, 1, 255, 255, 8}, {}}});
    // play, addEvent and addTrack together cover events out of order, past the end tick, on the
    // master, and an empty track.
    const int t = w.addTrack(synth);
    w.play(t, 0, 0);
    w.addEvent(t, 3, 5);
    w.addEvent(t, 2, 1);  // stored out of order
    w.play(t, 70, 0);     // past the end
    w.addEvent(w.addTrack(burst), 1, 0);
    w.play(w.addTrack(0), 4, 0);
    w.addTrack(0);
    // The end line also carries two signed values, here a negative one and the largest 32-bit int,
    // and both must come back unchanged.
    w.setEnd(64, -5, 2147483647);
    // Bytes after the song proper must also be kept by the text.
    w.setTrailingBytes({0xEE, 0});
    expectRoundTrip(w.build(), "exotic");

    // The song-wide forms of the writer.
    for (Blocks blocks : {Blocks::Full, Blocks::Sparse}) {
        // setBlocks forces one block form across the whole song. Sixteen tracks is the most a
        // polysynth takes, giving 32 track bytes per row.
        SongWriter v(120, 8);
        v.setBlocks(blocks);
        const int m = v.addMachine(2, 16);
        v.addPattern(m, {{{}, {}}, {{}, std::vector<uint8_t>(32, 0)}});
        v.connectMaster(m, 1, 1);
        expectRoundTrip(v.build(), blocks == Blocks::Full ? "all full" : "all sparse");
    }
}

// Random songs: every type, random bytes, forms and events.
SongWriter randomSong(std::mt19937& random) {
    // Every call below keeps n positive, through guards on empty blocks and pattern counts,
    // because n of 0 would divide by zero.
    auto below = [&](int n) { return int(random() % uint32_t(n)); };
    // Tempo falls in 60 ... 259, ticks per beat in 1 ... 16, and the float in 0 ... 1.
    SongWriter w(60 + below(200), 1 + below(16), float(below(1000)) / 999.0f);
    // The random machines take indices 1 ... machines, because index 0 is the master.
    const int machines = 1 + below(6);
    for (int j = 1; j <= machines; ++j) {
        const int type = 1 + below(24);
        const ParameterLayout* table = machineParameters(type);
        const MachineTypeInfo& info = machineTypeInfo[type];
        // Types with track bytes get 0 up to their kind's maximum, capped at 60, or up to 60 when
        // there is no layout or kind. Types without track bytes still get 0 or 1 tracks.
        const int tracks =
            info.bytesPerTrack
                ? below((table && machineKind(type) ? std::min(machineKind(type)->maxTracks, 60) : 60) + 1)
                : below(2);
        auto randomBytes = [&](int n) {
            std::vector<uint8_t> bytes(size_t(n), 255);
            // Kind 0 changes each byte with chance 1/6, kind 1 with 1/2, and kind 2 every byte. A
            // changed byte is any value two times in three, otherwise 0 or 255.
            const int kind = below(3);  // few changes, many, anything
            for (uint8_t& b : bytes)
                if (kind == 2 || below(kind ? 2 : 6) == 0) b = uint8_t(below(3) ? below(256) : below(2) * 255);
            return bytes;
        };
        auto randomRow = [&] {
            Row row{randomBytes(info.globalBytes), randomBytes(info.bytesPerTrack * tracks)};
            // The pairs hold pointers, so each chosen encoding and any rewritten bytes land in
            // `row` itself.
            for (auto [bytes, encoding] :
                 {std::pair{&row.global, &row.globalEncoding}, std::pair{&row.track, &row.trackEncoding}}) {
                // Forms 0 and 4 leave the encoding at its default, so the writer's own choice is
                // exercised too.
                const int form = below(5);
                if (form == 1) encoding->blocks = Blocks::Full;
                if (form == 2) {
                    std::vector<uint8_t> encoded;
                    // The trial encode throws for bytes that cannot be stored sparse; the default
                    // form then stays.
                    try {
                        SongWriter::encodeBlock(encoded, *bytes, Blocks::Sparse);
                        encoding->blocks = Blocks::Sparse;
                    } catch (const std::invalid_argument&) {
                    }
                }
                // Listed indices are single bytes, so this form is tried only on non-empty blocks
                // of at most 256 bytes.
                if (form == 3 && !bytes->empty() && bytes->size() <= 256) {
                    encoding->blocks = Blocks::Listed;
                    bytes->assign(bytes->size(), 255);
                    const int count = below(12);
                    // A count of 8 writes no entries at all, leaving an empty listed block, in
                    // line with the compiler's refusal of exactly 8 entries. Repeated indices are
                    // possible, and the later value wins in the bytes.
                    for (int k = 0; k < count && count != 8; ++k) {
                        const uint8_t index = uint8_t(below(int(bytes->size())));
                        const uint8_t value = uint8_t(below(256));
                        encoding->entries.push_back({index, value});
                        (*bytes)[index] = value;
                    }
                }
            }
            return row;
        };
        w.addMachine(type, tracks);
        // Relies on the j-th machine added having index j.
        w.setInitial(j, randomRow());
        if (below(4) == 0) w.setData(j, randomBytes(below(4)));
        // The third input-count byte is left at 0.
        if (below(4) == 0) w.setInputCountBytes(j, {uint8_t(below(256)), uint8_t(below(256)), 0});
        const int patterns = below(4);
        for (int p = 0; p < patterns; ++p) {
            std::vector<Row> rows;
            const int count = below(6);
            // One row in three is empty.
            for (int r = 0; r < count; ++r) rows.push_back(below(3) ? randomRow() : Row{{}, {}});
            w.addPattern(j, rows);
        }
        // Inputs only from earlier machines: no cycles.
        for (int k = 1; k < j; ++k)
            if (below(3) == 0) w.connect(k, j, float(below(2000)) / 1000.0f - 1.0f, uint8_t(below(3) ? 0 : below(256)));
        if (below(2)) w.connectMaster(j, float(below(100)) / 64.0f, float(below(100)) / 64.0f);
    }
    // The end tick is 0 ... 299; the last two values are any 32-bit int and -1, 0 or 1.
    w.setEnd(uint32_t(below(300)), int32_t(random()), below(3) - 1);
    // Starts at 0 so the master also gets tracks. Event ticks up to 319 can fall past the end
    // tick.
    for (int j = 0; j <= machines; ++j) {
        const int patterns = int(w.machines()[size_t(j)].patterns.size());
        for (int t = below(3); t > 0; --t) {
            const int track = w.addTrack(j);
            for (int e = below(5); e > 0; --e) {
                int code = below(16);
                if (patterns && below(2)) {
                    const int p = below(patterns);
                    // Codes from 16 up play pattern code - 16, and are used only when that pattern
                    // has rows; otherwise the code stays below 16.
                    if (!w.machines()[size_t(j)].patterns[size_t(p)].empty()) code = 16 + p;
                }
                w.addEvent(track, below(320), code);
            }
        }
    }
    // One song in five gets a trailing byte.
    if (below(5) == 0) w.setTrailingBytes({uint8_t(below(256))});
    return w;
}

TEST(SongRoundTrip, RandomSongsOfEveryType) {
    // A fixed seed gives the same 60 songs on every run, so a failure repeats.
    std::mt19937 random(20005);
    for (int n = 0; n < 60; ++n) {
        const std::vector<uint8_t> blob = randomSong(random).build();
        expectRoundTrip(blob, "random song " + std::to_string(n));
        // Stops at the first fatal failure, since expectRoundTrip's ASSERTs end only the helper.
        if (HasFatalFailure()) return;
    }
}

// ---------------------------------------------------------------------------
// The songs of this directory

std::vector<uint8_t> compileFile(const std::string& name) {
    const SongTextResult result = compileSong(readText(std::string(SONGS_DIR) + "/" + name), name);
    // EXPECT rather than ASSERT, so a failed compile still returns its empty blob, which the
    // caller's round trip then rejects.
    EXPECT_EQ(result.error, "");
    return result.blob;
}

// The composed songs compile, and songdump gives them back byte for byte.
TEST(SongFiles, ComposedSongsRoundTrip) {
    for (const char* file : {"synthplayer_one.song", "synthplayer_two.song"}) expectRoundTrip(compileFile(file), file);
}

TEST(SongFiles, ExampleCompilesToWhatItSays) {
    const std::vector<uint8_t> blob = compileFile("example.song");
    expectRoundTrip(blob, "example.song");
    const SongWriter song = SongWriter::parse(blob.data(), blob.size());
    EXPECT_EQ(song.beatsPerMinute(), 125);
    EXPECT_EQ(song.ticksPerBeat(), 4);
    EXPECT_EQ(song.endTick(), 128u);
    EXPECT_EQ(song.trailingBytes(), (std::vector<uint8_t>{0, 0}));
    const auto& machines = song.machines();
    ASSERT_EQ(machines.size(), 7u);
    // The master's initial global block holds the tempo: 125 and 4 match the header values checked
    // above.
    EXPECT_EQ(machines[0].initial.global, (std::vector<uint8_t>{1, 0, 125, 0, 4}));
    // lead: initial volumes, notes left as they are (0), a chord with a volume.
    EXPECT_EQ(machines[1].initial.track, (std::vector<uint8_t>{0, 100, 0, 90, 0, 90}));
    EXPECT_EQ(machines[1].patterns[0][0].track, (std::vector<uint8_t>{0x41, 100, 0x45, 255, 0x48, 255}));
    EXPECT_EQ(machines[1].patterns[0][1].global[27], 80);
    EXPECT_EQ(machines[1].patterns[0][12].track, (std::vector<uint8_t>{255, 255, 0, 70, 255, 255}));
    EXPECT_EQ(machines[1].patterns[0].size(), 16u);
    // kick: A-4 is byte 69, the sound at its own pitch.
    EXPECT_EQ(machines[3].patterns[0][0].track, (std::vector<uint8_t>{69, 255}));
    // The exact forms of the spare echo.
    EXPECT_EQ(machines[6].initial.globalEncoding.blocks, Blocks::Full);
    EXPECT_EQ(machines[6].data, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(machines[6].inputCountBytes, (std::array<uint8_t, 3>{0, 75, 82}));
    EXPECT_EQ(machines[6].inputs[0].flag, 7);
    EXPECT_EQ(machines[6].patterns[0][0].globalEncoding.blocks, Blocks::Listed);
    EXPECT_EQ(machines[6].patterns[0][1].globalEncoding.blocks, Blocks::Sparse);
    ASSERT_EQ(song.tracks().size(), 7u);
    // Each event is a tick and a code; the first and last use 16.
    EXPECT_EQ(song.tracks()[6].events, (std::vector<std::pair<int, int>>{{0, 16}, {20, 5}, {200, 16}}));
}

// ---------------------------------------------------------------------------
// The programs

TEST(SongTools, ProgramsReportBadInputAndWriteGoodOutput) {
    const std::string dir = makeTempDir();
    {
        // The inner scope closes the stream, so the file is complete before songc reads it.
        std::ofstream bad(dir + "/bad.song");
        bad << "tempo 120 4\nend 8\nmachine a wobble\n";
    }
    ProcessResult r = runProcess(programPath("songc"), {dir + "/bad.song", dir + "/bad.bin"});
    // Bad input exits with 1, while bad arguments exit with 2, as the next test checks.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, dir + "/bad.song:3:11: unknown machine type `wobble` (polysynth, squarebank, sinedrop, sweepdrum, "
                           "noiseburst, echo, chorus, phaser, reverb, gate, equalizer, compressor, filtercompressor, "
                           "clipper, or type1 ... type24)\n");
    // A missing source file is also bad input, exit 1.
    EXPECT_EQ(runProcess(programPath("songc"), {dir + "/missing.song", dir + "/x.bin"}).exitCode, 1);

    r = runProcess(programPath("songc"), {std::string(SONGS_DIR) + "/example.song", dir + "/example.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = runProcess(programPath("songdump"), {dir + "/example.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The program's output must equal the library's dump of the same compiled song.
    EXPECT_EQ(r.out, dumpSong(compileFile("example.song")).text);

    // A blob cut short: the loader's message with the byte offset, no output.
    std::vector<uint8_t> blob = compileFile("example.song");
    // Cutting to 100 bytes ends the blob partway through, so the loader must name where it ran
    // out.
    blob.resize(100);
    {
        // The inner scope flushes and closes the file before songdump runs.
        std::ofstream cut(dir + "/cut.bin", std::ios::binary);
        cut.write(reinterpret_cast<const char*>(blob.data()), std::streamsize(blob.size()));
    }
    r = runProcess(programPath("songdump"), {dir + "/cut.bin"});
    EXPECT_EQ(r.exitCode, 1);
    // On a failed load songdump prints nothing to standard output, not even a partial dump.
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("song ends early"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(byte "), std::string::npos) << r.err;
}

TEST(SongTools, HelpListsEveryOptionAndArgumentsAreChecked) {
    expectHelpListsEveryOption("songc", {{"--parameters", ""}});
    expectHelpListsEveryOption("songdump", {});
    // Too few or too many arguments, and an unknown option, must each give exit 2 and a usage line
    // naming the program.
    for (const auto& [program, args] : {std::pair<std::string, std::vector<std::string>>{"songc", {"a.song"}},
                                        {"songc", {"a", "b", "c"}},
                                        {"songdump", {}},
                                        {"songdump", {"--frobnicate"}}}) {
        const ProcessResult r = runProcess(programPath(program), args);
        EXPECT_EQ(r.exitCode, 2) << program;
        EXPECT_NE(r.err.find("Usage: " + program + " "), std::string::npos) << r.err;
    }
}

}  // namespace
