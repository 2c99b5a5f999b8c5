// The text form of modules: compiler errors, the dump/compile round trip on
// images of every shape, XM files read for dumping, the format's example, the
// sample synthesizer's loops, and the modc, moddump and xm2compact programs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include <sys/stat.h>

#include "Effects.h"
#include "FileBytes.h"
#include "ModuleLoader.h"
#include "ModuleNotation.h"
#include "ModuleText.h"
#include "ModuleWriter.h"
#include "OptionCheck.h"
#include "Process.h"
#include "SampleSynth.h"
#include "WavBytes.h"
#include "XmFixture.h"

namespace {

using Files = std::map<std::string, std::vector<uint8_t>>;

// Returns a reader that looks names up exactly as given in the map. The lambda holds the map by
// reference, so the map must outlive every call. On a missing name it returns false and leaves the
// caller's bytes untouched; on a hit it copies the stored bytes over them.
SampleFileReader readerOf(const Files& files) {
    return [&files](const std::string& name, std::vector<uint8_t>& bytes) {
        const auto found = files.find(name);
        if (found == files.end()) return false;
        bytes = found->second;
        return true;
    };
}

// Reads the whole file as bytes so the text reaches the compiler unchanged. A file that cannot be
// opened gives an empty string, which the compiler then reports as a module with no `channels`
// line.
std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a sine of `period` frames per cycle, rounded to the nearest integer. With period 32 and
// amplitude 9000, frame 8 is a quarter cycle and gives 9000, and frame 16 gives 0. The amplitude
// stays well inside the int16 range.
std::vector<int16_t> tone(size_t frames, double period = 32, double amplitude = 9000) {
    std::vector<int16_t> pcm(frames);
    for (size_t i = 0; i < frames; ++i)
        pcm[i] = int16_t(std::lrint(amplitude * std::sin(2 * M_PI * double(i) / period)));
    return pcm;
}

// ---------------------------------------------------------------------------
// Errors

const char* const base = "channels 2\n"  // 1
                         "order 0\n"
                         "instrument 01 tone\n"
                         "  sample 0\n"
                         "    synth period = 32  length = 800\n"  // 5
                         "    partial 1 1.0\n"
                         "    codec = alaw\n"
                         "pattern 0 4\n"
                         "  C-4 01 40 ...\n";  // 9
// This must equal the number of lines in `base`, because each expected error line is counted on
// from it.
constexpr int baseLines = 9;

// Each case appends lines to a valid base module and expects the first error, with file, line and
// column, plus an empty image.
TEST(ModuleCompiler, NamesFileLineAndColumnOfEveryMistake) {
    struct Case {
        // Several lines may be given, separated by '\n'.
        std::string added;  // lines after the base source
        int column;         // of the mistake, on the last added line
        std::string message;
        // When this is 0, the last added line is meant. For example, "instrument 02\n  map
        // C-4..B-9 0" has the fault on its second line, so the expected line is 9 + 2 = 11.
        int line = 0;  // the added line at fault when it is not the last (1 = the first)
    };
    const std::vector<Case> cases = {
        {"frobnicate 3", 1, "`frobnicate` is not a note, a row number @ROW, `packed`, nor a statement"},
        {"tempo 0", 7, "tempo must be 1 ... 255, not 0"},
        {"speed 3 4", 9, "expected speed TICKS"},
        {"channels 4", 1, "`channels` is already given on line 1"},
        {"restart 5", 9, "the restart position must be one of the 1 order entries"},
        {"order 9", 7, "pattern 9 is not defined"},
        {"instruments 0", 13, "instrument 01 is defined, but the count is 0"},
        {"instrument 1", 12, "an instrument number is two hex digits"},
        {"instrument 01", 12, "instrument 01 is already defined on line 3"},
        {"sample 1", 1, "`sample` belongs to an instrument"},
        {"instrument 02\n  map C-4..B-9 0", 7, "`C-4..B-9` is not a note C-0 ... B-7"},
        {"instrument 02\n  map B-4..C-4 0", 7, "the range `B-4..C-4` runs backwards"},
        {"instrument 02\n  envelope volume 0:0 10:70", 23, "a point's value must be 0 ... 64"},
        {"instrument 02\n  envelope volume 10:0 5:64", 24, "a point's tick must not be before the previous"},
        {"instrument 02\n  envelope volume 0:64 sustain 0", 12, "an envelope that is on needs at least 2 points"},
        {"instrument 02\n  envelope panning 0:0 9:9 sustain 2", 12, "the sustain point is not one of the points"},
        {"instrument 02\n  envelope volume 0:0 9:9 loop 1 0", 12, "the loop's points are not points"},
        {"instrument 02\n  envelope volume 0:0 9:9 wobble", 27, "`wobble` is not a point TICK:VALUE"},
        {"instrument 02\n  envelope loud 0:0", 12, "expected envelope volume ... or envelope panning"},
        {"instrument 02\n  fadeout = 70000", 13, "the fade-out must be 0 ... 65535, not 70000"},
        {"instrument 02\n  vibrato = wobbly", 13, "`wobbly` is not a whole number (the vibrato type)"},
        {"instrument 02\n  wobble = 3", 3, "`wobble` is not an instrument line"},
        {"instrument 02\n  fadeout 3", 3, "expected NAME = VALUE, not `fadeout`"},
        {"instrument 02\n  map C-4 0", 3, "an instrument without samples stores no note map"},
        {"instrument 02\n  headerbytes 1 2\n  sample 0\n    nodata", 3,
         "an instrument with samples skips at least 4 header bytes", 2},
        {"instrument 02\n  sample 1", 10, "samples are numbered in order: this one is 0"},
        {"instrument 02\n  sample 0\n    codec = alaw", 3, "the sample has no data", 2},
        {"instrument 02\n  sample 0\n    wav missing.wav\n    codec = alaw", 9, "cannot read missing.wav", 3},
        {"instrument 02\n  sample 0\n    wav stereo.wav\n    codec = alaw", 9,
         "stereo.wav has 2 channels at 44100 Hz; module samples are mono at 8000 Hz", 3},
        {"instrument 02\n  sample 0\n    wav bad.wav\n    codec = alaw", 9, "bad.wav: not a RIFF WAVE file at byte 0",
         3},
        {"instrument 02\n  sample 0\n    wav tone.wav\n    wav tone.wav", 5, "this sample already has its data"},
        {"instrument 02\n  sample 0\n    wav tone.wav", 3, "the sample needs a codec", 2},
        {"instrument 02\n  sample 0\n    encoded data.bin\n    codec = alaw", 5, "encoded data needs its decoded size",
         3},
        {"instrument 02\n  sample 0\n    wav tone.wav  decoded = 4\n    codec = alaw", 29,
         "`decoded` goes with `encoded` data", 3},
        {"instrument 02\n  sample 0\n    synth period = 32\n    codec = alaw", 5,
         "a synth sample without a loop needs its length", 3},
        {"instrument 02\n  sample 0\n    synth length = 100\n    codec = alaw  loop = forward  loopend = 200", 45,
         "the loop ends at 200, past the sample's 100 frames"},
        {"instrument 02\n  sample 0\n    synth length = 100\n    codec = alaw  loop = 1  loopstart = 50  loopend = 10",
         55, "the loop ends (10) before it starts (50)"},
        {"instrument 02\n  sample 0\n    synth length = 100  bass = 3", 25, "`bass` is not a synth setting"},
        {"instrument 02\n  sample 0\n    synth length = 0", 20, "the length in frames must be 1 ... "},
        {"instrument 02\n  sample 0\n    synth period = x", 20, "`x` is not a number (the period in frames)"},
        {"instrument 02\n  sample 0\n    synth length = 9\n    partial 1 1 bright = 2", 17,
         "`bright` is not a partial setting"},
        {"instrument 02\n  sample 0\n    synth length = 9\n    harmonics 0 1", 15,
         "the number of harmonics must be 1 ... 256, not 0"},
        {"instrument 02\n  sample 0\n    synth length = 9\n    noise 1 lowpass = 5000", 23,
         "the low-pass frequency must be 0 ... 4000"},
        {"instrument 02\n  sample 0\n    partial 1 1", 5, "`partial` lines follow a `synth` line"},
        {"instrument 02\n  sample 0\n    codec = opus", 13, "`opus` is not a codec"},
        {"instrument 02\n  sample 0\n    volume = 300", 14, "the volume must be 0 ... 255, not 300"},
        {"instrument 02\n  sample 0\n    nodata\n    padding 1", 5, "a sample without data has no block to pad", 3},
        {"pattern 0", 9, "pattern 0 is already defined on line 8"},
        {"pattern 2", 1, "pattern 1 is missing"},
        {"pattern 1 300", 11, "the row count must be 1 ... 256, not 300"},
        {"pattern 1\n  C-4 01 40 ... | C-4 01 40 ... | C-4 01 40 ...", 35, "the row has more than 2 cells"},
        {"pattern 1\n  H-4 01 40 ...", 3, "`H-4` is not a note"},
        {"pattern 1\n  C-4 1 40 ...", 7, "`1` is not an instrument"},
        {"pattern 1\n  C-4 01 Z4 ...", 10, "`Z4` is not a volume column entry"},
        {"pattern 1\n  C-4 01 41 ...", 10, "`41` is not a volume column entry"},
        {"pattern 1\n  C-4 81 40 ...", 7, "`81` is not an instrument"},
        {"pattern 1\n  C-4 01 40 A0", 13, "`A0` is not an effect"},
        {"pattern 1\n  C-4 01 40", 10, "a cell is four words"},
        {"pattern 1\n  C-4 01 | 40 ...", 10, "`|` inside a cell"},
        {"pattern 1\n  @70 C-4 01 40 ...", 4, "the row number must be 0 ... 63, not 70"},
        {"pattern 1\n  @2 ... .. .. ...\n  @1 ... .. .. ...", 3, "row 1 comes after row 2"},
        {"pattern 1 1\n  ... .. .. ...\n  ... .. .. ...", 3, "the pattern has only 1 rows"},
        {"pattern 1 1\n  ... .. .. ...\n  packed 1 2 3", 1, "the pattern's packed bytes do not hold the cells", 1},
        {"pattern 1 1\n  packed 256", 10, "a byte must be 0 ... 255, not 256"},
        {"pattern 1 1 size = 3", 13, "`size` is not a pattern setting"},
        {"headerlength 300", 14, "headerlength must be 11 ... 267, not 300"},
    };
    // The WAV cases need a mono 8000 Hz file that is accepted, a stereo 44100 Hz file that is
    // refused, three bytes with no RIFF header, and 64 bytes of raw data for `encoded`.
    Files files;
    files["tone.wav"] = encodeWav(tone(400), 8000, 1);
    files["stereo.wav"] = encodeWav(tone(400), 44100, 2);
    files["bad.wav"] = {1, 2, 3};
    files["data.bin"] = std::vector<uint8_t>(64, 0x55);
    for (const Case& c : cases) {
        // The trailing newline ends the last added line, so the count below sees one '\n' per
        // added line.
        const std::string source = std::string(base) + c.added + "\n";
        int line = baseLines + c.line;
        if (c.line == 0)
            for (char ch : c.added + "\n") line += ch == '\n';
        const ModuleTextResult result = compileModule(source, "test.module", readerOf(files));
        const std::string prefix = "test.module:" + std::to_string(line) + ":" + std::to_string(c.column) + ": ";
        // Only the prefix and the expected message are compared, so a message may carry more text
        // after them. "the length in frames must be 1 ... " is cut off before its upper bound.
        EXPECT_EQ(result.error.substr(0, prefix.size() + c.message.size()), prefix + c.message) << c.added;
        // A failed compile must not leave a partial image behind.
        EXPECT_TRUE(result.image.empty());
    }
    // Whole-module mistakes.
    EXPECT_EQ(compileModule("order 0\n", "a.module", readerOf(files)).error,
              "a.module:1:1: the module has no `channels` line");
    EXPECT_EQ(compileModule("channels 1\n", "a.module", readerOf(files)).error,
              "a.module:1:1: the module has no `order` line");
    // The player's own checks stand behind the compiler's.
    const ModuleTextResult refused = compileModule(
        std::string(base) + "instrument 02\n  envelope volume 0:0 1:1 type = 1 count = 13\n  sample 0\n    nodata\n",
        "a.module", readerOf(files));
    EXPECT_EQ(refused.error.rfind("a.module: the player refuses the compiled module: instrument 2 volume envelope has "
                                  "13 points, more than 12 (byte ",
                                  0),
              0u)
        << refused.error;
}

// ---------------------------------------------------------------------------
// Round trip

// Dumps the image, compiles the dump with the files it wrote, and expects the
// image back; with reencode, expects the same header, cells, instruments and
// sample headers.
void expectRoundTrip(const std::vector<uint8_t>& image, const std::string& name) {
    // Names the image in every failure message from this helper.
    SCOPED_TRACE(name);
    ModuleContents contents;
    std::string error;
    // In a void helper, a failed ASSERT returns at once, so nothing below runs on an unreadable
    // image.
    ASSERT_TRUE(readModuleFile(image, contents, error)) << error;
    const ModuleTextResult dump = dumpModule(contents, DumpOptions{"x", false});
    // The dump's files are copied into a map that lives until the end of the helper. The reader
    // passed to compileModule holds that map by reference.
    const Files files(dump.files.begin(), dump.files.end());
    const ModuleTextResult back = compileModule(dump.text, name, readerOf(files));
    ASSERT_EQ(back.error, "") << dump.text;
    // Without reencoding, the dump keeps stored sample bytes as they are, so the compiled image
    // must match byte for byte.
    EXPECT_EQ(back.image, image) << dump.text;

    // Samples encoded anew need not give the same bytes, so the second pass reads the image back
    // and compares the parsed fields instead.
    const ModuleTextResult fresh = dumpModule(contents, DumpOptions{"x", true});
    const Files freshFiles(fresh.files.begin(), fresh.files.end());
    const ModuleTextResult reencoded = compileModule(fresh.text, name, readerOf(freshFiles));
    ASSERT_EQ(reencoded.error, "") << fresh.text;
    ModuleContents again;
    ASSERT_TRUE(readModuleFile(reencoded.image, again, error)) << error;
    EXPECT_EQ(again.order, contents.order);
    EXPECT_EQ(again.orderTail, contents.orderTail);
    EXPECT_EQ(again.trailing, contents.trailing);
    ASSERT_EQ(again.patterns.size(), contents.patterns.size());
    for (size_t p = 0; p < contents.patterns.size(); ++p) {
        EXPECT_EQ(again.patterns[p].packed, contents.patterns[p].packed);
        // Cells are compared as raw bytes over the original pattern's cell count.
        EXPECT_EQ(std::memcmp(again.patterns[p].cells.data(), contents.patterns[p].cells.data(),
                              contents.patterns[p].cells.size() * sizeof(PatternCell)),
                  0);
    }
    ASSERT_EQ(again.instruments.size(), contents.instruments.size());
    for (size_t i = 0; i < contents.instruments.size(); ++i) {
        const InstrumentSpec &a = again.instruments[i], &b = contents.instruments[i];
        // The whole instrument block is compared as raw bytes. Envelope slots past the points in
        // use, and type bytes, must therefore survive the text form too.
        EXPECT_EQ(std::memcmp(&a.block, &b.block, sizeof(InstrumentBlock)), 0) << i;
        EXPECT_EQ(a.skippedHeader, b.skippedHeader);
        ASSERT_EQ(a.samples.size(), b.samples.size());
        for (size_t s = 0; s < a.samples.size(); ++s) {
            const SampleSpec &x = a.samples[s], &y = b.samples[s];
            // The sample data itself (pcm, compressed) is left out, because reencoding may change
            // it. Every stored header field is compared.
            EXPECT_EQ(std::tie(x.loopStart, x.loopEnd, x.type, x.volume, x.finetune, x.panning, x.relativeNote,
                               x.hasData, x.codec, x.crossfadePercent, x.amplification, x.decodedBytes),
                      std::tie(y.loopStart, y.loopEnd, y.type, y.volume, y.finetune, y.panning, y.relativeNote,
                               y.hasData, y.codec, y.crossfadePercent, y.amplification, y.decodedBytes))
                << i << " " << s;
        }
    }
}

TEST(ModuleRoundTrip, ImagesOfEveryShapeComeBackByteForByte) {
    // Cells of every field, every codec, envelopes and loops of every kind.
    ModuleWriter w(3, 5, 140);
    // A 16-row pattern. The volume column loop below fills rows 8 to 11 with it.
    const int a = w.addPattern(16);
    w.setCell(a, 0, 0, PatternCell{49, 1, 0x50, 0x0F, 0x83});
    w.setCell(a, 1, 1, PatternCell{97, 0, 0x65, 0x0A, 0x0F});
    w.setCell(a, 2, 2, PatternCell{62, 2, 0xC8, 0x21, 0x12});
    w.setCell(a, 3, 0, PatternCell{100, 200, 0x05, 40, 0xFF});  // bytes no name covers
    w.setCell(a, 4, 0, PatternCell{0, 0, 0x5F, 0, 0});
    w.setCell(a, 7, 2, PatternCell{1, 128, 0xFF, 0x0E, 0x62});
    w.addPattern(1);                                      // empty: no packed data
    // Ten commands from 0x63 to 0xF3 are spread three to a row across the three channels. For
    // example, i = 9 gives row 11, channel 0, volume 0xF3.
    for (int v = 0x60, i = 0; v <= 0xF0; v += 0x10, ++i)  // every volume column command
        w.setCell(a, 8 + i / 3, i % 3, PatternCell{0, 0, uint8_t(v + 3), 0, 0});

    InstrumentSpec first;
    // Notes 48 to 95 use sample 1; the others keep the block's default.
    for (int n = 48; n < 96; ++n) first.block.noteSamples[n] = 1;
    first.block.noteSamples[95] = 20;  // no such sample: plays nothing
    // Passing true fills the volume envelope and false the panning envelope, as the XM test below
    // reads back panningEnvelope after a false call.
    ModuleWriter::setEnvelope(first.block, true, {{0, 0}, {4, 64}, {16, 40}, {60, 0}}, 7, 2, 1, 3);
    ModuleWriter::setEnvelope(first.block, false, {{0, 32}, {10, 0}}, EnvelopeOn);
    first.block.volumeFadeout = 0x1234;
    first.block.autoVibratoType = 2;
    first.block.autoVibratoSweep = 9;
    first.block.autoVibratoDepth = 3;
    first.block.autoVibratoRate = 40;
    // A looped IMA ADPCM sample that uses extreme header values: negative finetune and relative
    // note, full-right panning, amplification and crossfade set.
    SampleSpec looped;
    looped.pcm = tone(1500);
    looped.codec = CodecImaAdpcm;
    looped.type = 1;
    looped.loopStart = 500;
    looped.loopEnd = 1500;
    looped.volume = 40;
    looped.finetune = -100;
    looped.panning = 255;
    looped.relativeNote = -24;
    looped.amplification = 7;
    looped.crossfadePercent = 30;
    // The same header as a GSM 6.10 ping-pong loop (type 2), so that two codecs and two loop kinds
    // share one instrument.
    SampleSpec pingPong = looped;
    pingPong.codec = CodecGsm610;
    pingPong.type = 2;
    first.samples = {looped, pingPong};
    w.addInstrument(first);

    InstrumentSpec second;
    SampleSpec plain;
    plain.pcm = tone(300, 20);
    // One plain sample per remaining codec, all in one instrument.
    for (uint32_t codec : {CodecALaw, CodecMuLaw, CodecMsAdpcm}) {
        plain.codec = codec;
        second.samples.push_back(plain);
    }
    SampleSpec silent;  // no data, but loop fields stored
    silent.hasData = false;
    silent.type = 3;
    silent.loopStart = 7;
    silent.loopEnd = 9;
    second.samples.push_back(silent);
    SampleSpec trueSpeech;  // crafted blocks stored as they are, encoded anew when reencoding
    trueSpeech.codec = CodecTrueSpeech;
    trueSpeech.compressed = std::vector<uint8_t>(96, 0x3C);
    trueSpeech.decodedBytes = 1440;
    second.samples.push_back(trueSpeech);
    w.addInstrument(second);
    w.addInstrument(InstrumentSpec{});  // an empty slot
    w.setOrder({0, 1, 0}, 2);
    std::vector<uint8_t> image;
    // The writer must accept every value above before the round trip is tried.
    ASSERT_TRUE(w.build(image));
    expectRoundTrip(image, "every field");

    // The bytes the player skips or reads past, and another packing.
    ModuleContents odd = w.contents();
    odd.headerLength = 20;
    // Order entries past the order length and bytes after the last block, which the player does
    // not read, must still come back through the text.
    odd.orderTail = {1, 0, 1};
    odd.trailing = {1, 2, 3};
    odd.patterns[1].headerLength = 99;
    // A one-row empty pattern that still stores packed bytes of its own.
    odd.patterns[1].packed = std::vector<uint8_t>(3, 0x80);
    // The first cell's five fields behind a flag byte, one byte longer than the plain form.
    odd.patterns[0].packed = pack_pattern(odd.patterns[0].cells);
    // Puts a flag byte in front of the plain packing, which gives the longer form of the first
    // cell.
    odd.patterns[0].packed->insert(odd.patterns[0].packed->begin(), 0x9F);
    odd.instruments[0].skippedHeader = std::vector<uint8_t>{1, 2, 3, 4, 5};
    // Even the empty instrument slot keeps 30 skipped header bytes.
    odd.instruments[2].skippedHeader = std::vector<uint8_t>(30, 9);
    // Padding after the first A-law sample's block.
    odd.instruments[1].samples[0].blockPadding = {7, 7};
    // Envelope fields past the points in use, and a type byte the points do not give.
    InstrumentBlock& block = odd.instruments[0].block;
    // Slot 9 lies past the four points in use. It is not played, but the block comparison requires
    // it back.
    block.volumeEnvelope[9] = {5, 200};
    block.panningEnvelopeType = 0xF1;
    block.panningPointCount = 1;
    // A sustain point beyond the single point counted.
    block.panningSustainPoint = 4;
    ModuleWriter oddWriter(odd);
    ASSERT_TRUE(oddWriter.build(image));
    expectRoundTrip(image, "skipped bytes");
}

TEST(ModuleRoundTrip, TheEmbeddedModuleComesBack) {
    std::vector<uint8_t> image;
    // MODULE_IMAGE names a prebuilt image on disk; the test fails if it cannot be read.
    ASSERT_TRUE(platform::readFileBytes(MODULE_IMAGE, image));
    expectRoundTrip(image, "embedded module");
}

// An XM file is read as it stores its instruments and samples, not as the
// player holds it in memory (doubled fade-out, guard frames), with what an
// image plays differently made up for.
TEST(ModuleRoundTrip, XmFilesAreReadAsStoredAndConvertedForImages) {
    XmWriter xm;
    xm.addPattern(4);
    // Pattern 0, row 0, channel 0: a note with instrument 1 and no effect.
    xm.cell(0, 0, 0) = PatternCell{49, 1, 0, 0, 0};
    xm.cell(0, 1, 0) = PatternCell{0, 0, 0, EffectSetPanning, 0x40};
    XmInstrumentSpec instrument;
    instrument.block.noteSamples[48] = 1;
    instrument.block.volumeFadeout = 0x123;
    ModuleWriter::setEnvelope(instrument.block, false, {{0, 16}, {10, 32}, {20, 48}}, EnvelopeOn);
    instrument.block.panningEnvelope[3] = EnvelopePoint{30, 7};  // stored after the points in use
    XmSampleSpec eightBit;
    eightBit.frames = {0, 256, -512, 32512, -32768};
    XmSampleSpec looped;
    looped.sixteenBit = true;
    looped.frames = {0, 1000, -2000, 3000, -4000, 5000, -6000, 7000, -8000, 9000};
    looped.loopBits = 1;
    looped.loopStart = 2;
    looped.loopLength = 5;
    looped.panning = 0;
    instrument.samples = {eightBit, looped};
    xm.instruments = {instrument};

    ModuleContents m;
    std::string error;
    ModuleFileNotes notes;
    // The notes report that the input was an XM file, so the converted path was taken.
    ASSERT_TRUE(readModuleFile(xm.build(), m, error, &notes)) << error;
    EXPECT_TRUE(notes.xm);
    auto same = [](const PatternCell& a, const PatternCell& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    // The first row sets the XM's starting global volume; panning is mirrored
    // one unit right of 255 - p, for the panning envelope.
    EXPECT_TRUE(same(m.patterns[0].cells[0], PatternCell{49, 1, 0, EffectGlobalVolume, 64}));
    // For 0x40, the mirror 255 − 64 = 191 moves one unit right to 192, which is 256 − 0x40.
    EXPECT_TRUE(same(m.patterns[0].cells[2], PatternCell{0, 0, 0, EffectSetPanning, 256 - 0x40}));
    ASSERT_EQ(m.instruments.size(), 1u);
    const InstrumentBlock& block = m.instruments[0].block;
    EXPECT_EQ(block.volumeFadeout, 0x123);
    // The three panning points 16, 32 and 48 are mirrored as 64 − v, which gives 48, 32 and 16.
    // The point stored after the count keeps its raw {30, 7}.
    const std::vector<std::pair<int, int>> panning = {{0, 48}, {10, 32}, {20, 16}, {30, 7}};
    for (size_t i = 0; i < panning.size(); ++i)
        EXPECT_EQ(std::make_pair(int(block.panningEnvelope[i].x), int(block.panningEnvelope[i].y)), panning[i]) << i;
    const std::vector<SampleSpec>& samples = m.instruments[0].samples;
    ASSERT_EQ(samples.size(), 2u);
    // Each 8-bit frame here is a multiple of 256, from −128 × 256 to 127 × 256, so the widened
    // samples equal the listed values exactly.
    EXPECT_EQ(samples[0].pcm, eightBit.frames);
    EXPECT_EQ(samples[0].type, 0);
    EXPECT_EQ(samples[0].panning, 128);
    // Up to the loop end, where the player writes its guard frame.
    EXPECT_EQ(samples[1].pcm, std::vector<int16_t>(looped.frames.begin(), looped.frames.begin() + 7));
    EXPECT_EQ(std::tie(samples[1].type, samples[1].loopStart, samples[1].loopEnd, samples[1].panning),
              std::make_tuple(uint8_t(1), 2u, 7u, uint8_t(255)));
    for (const SampleSpec& sample : samples) {
        // Both samples are given the A-law codec and no stored compressed bytes, so they are
        // encoded when the image is written.
        EXPECT_EQ(sample.codec, CodecALaw);
        EXPECT_FALSE(sample.compressed.has_value());
    }
}

// ---------------------------------------------------------------------------
// The example and the synthesizer

TEST(ModuleFiles, ExampleCompilesToWhatItSays) {
    // The example names its sample files relative to MODULE_DUMP_DIR, so this reader resolves them
    // there.
    const SampleFileReader fromDump = [](const std::string& name, std::vector<uint8_t>& bytes) {
        return platform::readFileBytes((std::string(MODULE_DUMP_DIR) + "/" + name).c_str(), bytes);
    };
    const ModuleTextResult result =
        compileModule(readText(std::string(SONGS_DIR) + "/example.module"), "example.module", fromDump);
    ASSERT_EQ(result.error, "");
    ModuleContents m;
    std::string error;
    // The checks below read the compiled image back, not the compiler's own model.
    ASSERT_TRUE(readModuleFile(result.image, m, error)) << error;

    EXPECT_EQ(m.channels, 4);
    EXPECT_EQ(m.order, (std::vector<uint8_t>{0, 1, 0, 1}));
    EXPECT_EQ(m.restart, 1);
    EXPECT_EQ(m.headerLength, 200u);
    EXPECT_EQ(m.orderTail, (std::vector<uint8_t>{0, 1, 1}));
    EXPECT_EQ(m.trailing, (std::vector<uint8_t>{69, 110, 100}));
    ASSERT_EQ(m.instruments.size(), 3u);

    const InstrumentBlock& bell = m.instruments[0].block;
    EXPECT_EQ(bell.noteSamples[0], 1);
    EXPECT_EQ(bell.noteSamples[30], 0);  // F#2
    EXPECT_EQ(bell.noteSamples[47], 1);
    EXPECT_EQ(bell.noteSamples[48], 0);
    EXPECT_EQ(bell.volumePointCount, 4);
    EXPECT_EQ(bell.volumeEnvelopeType, EnvelopeOn | EnvelopeSustain);
    EXPECT_EQ(bell.volumeSustainPoint, 2);
    EXPECT_EQ(bell.volumeEnvelope[1].x, 4);
    EXPECT_EQ(bell.volumeEnvelope[1].y, 64);
    EXPECT_EQ(bell.panningEnvelopeType, EnvelopeOn | EnvelopeLoop);
    EXPECT_EQ(bell.panningLoopEndPoint, 3);
    EXPECT_EQ(bell.volumeFadeout, 512);
    EXPECT_EQ(bell.autoVibratoRate, 12);
    const SampleSpec& bass = m.instruments[0].samples[1];
    EXPECT_EQ(bass.codec, CodecMsAdpcm);
    EXPECT_EQ(bass.type, 2);
    EXPECT_EQ(bass.loopEnd, 2984u);
    EXPECT_EQ(bass.decodedBytes, 6000u);
    EXPECT_EQ(bass.finetune, -8);
    EXPECT_EQ(bass.relativeNote, 12);
    EXPECT_EQ(bass.amplification, 4);
    EXPECT_EQ(bass.crossfadePercent, 10);

    const InstrumentSpec& drums = m.instruments[1];
    EXPECT_EQ(drums.block.volumeEnvelopeType, 0);
    EXPECT_EQ(drums.block.volumePointCount, 2);
    ASSERT_EQ(drums.samples.size(), 3u);
    EXPECT_EQ(drums.samples[0].codec, CodecALaw);
    std::vector<uint8_t> stored;
    // Encoded data is stored unchanged: the sample's bytes equal the file it names.
    ASSERT_TRUE(fromDump("trackplayer-07-0.truespeech", stored));
    EXPECT_EQ(drums.samples[1].compressed, stored);
    EXPECT_FALSE(drums.samples[2].hasData);
    // The third instrument keeps the skipped header bytes the example writes out.
    EXPECT_EQ(m.instruments[2].skippedHeader, (std::vector<uint8_t>{40, 0, 0, 0, 0, 0, 0, 0}));

    // Cells are stored row by row. With 4 channels, cell(0, 6, 1) is index 6 × 4 + 1 = 25.
    auto cell = [&m](int pattern, int row, int channel) {
        return m.patterns[size_t(pattern)].cells[size_t(row * m.channels + channel)];
    };
    auto same = [](const PatternCell& a, const PatternCell& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    EXPECT_TRUE(same(cell(0, 0, 0), PatternCell{61, 1, 0x50, 0, 0}));
    EXPECT_TRUE(same(cell(0, 0, 3), PatternCell{0, 0, 0, 15, 0x7D}));
    EXPECT_TRUE(same(cell(0, 2, 2), PatternCell{50, 2, 0x30, 0, 0}));
    EXPECT_TRUE(same(cell(0, 4, 0), PatternCell{97, 0, 0, 0, 0}));
    EXPECT_TRUE(same(cell(0, 6, 1), PatternCell{0, 0, 0x93, 0, 0}));
    EXPECT_TRUE(same(cell(0, 10, 2), PatternCell{49, 2, 0xE1, 14, 0x91}));
    EXPECT_TRUE(same(cell(0, 14, 2), PatternCell{49, 2, 0, 27, 0x13}));
    EXPECT_TRUE(same(cell(1, 7, 0), PatternCell{0, 0, 0, 33, 0x12}));
    EXPECT_TRUE(same(cell(2, 0, 0), PatternCell{0x62, 0xFF, 0x05, 0x30, 0x01}));
    EXPECT_EQ(m.patterns[2].headerLength, 9u);
    ASSERT_TRUE(m.patterns[2].packed.has_value());
    // The same 0x9F flag byte as in the round trip's longer packing, kept from the text's `packed`
    // line.
    EXPECT_EQ(m.patterns[2].packed->at(0), 159);
}

TEST(SampleSynth, LoopsJoinSeamlesslyAndUnloopedSamplesFadeOut) {
    SynthRecipe recipe;
    recipe.period = 32;
    recipe.peak = 0.8;
    recipe.loopStart = 700;
    // 1024 frames is exactly 32 periods of 32 frames, and the sample ends where the loop ends.
    recipe.loopEnd = 700 + 1024;
    recipe.length = recipe.loopEnd;
    SynthPartial partial;
    partial.envelope.attack = 0.01;
    partial.envelope.decay = 0.3;
    partial.envelope.sustain = 0.2;
    partial.detune = 13;  // off the loop's grid until rounded to whole cycles
    // A second partial, with fields set positionally, joins the first.
    recipe.partials = {partial, SynthPartial{4.16, 0.3, 0, {0, 0.05, 0}}};
    recipe.noises = {SynthNoise{0.2, 3000, 200, {0, 0, 0}}};
    const std::vector<int16_t> pcm = synthesize(recipe);
    // The synthesizer returns exactly `length` frames.
    ASSERT_EQ(pcm.size(), recipe.length);
    int peak = 0, largestStep = 0;
    // Only steps whose both frames lie inside the loop count toward largestStep.
    for (size_t i = 0; i < pcm.size(); ++i) {
        peak = std::max(peak, std::abs(int(pcm[i])));
        if (i > recipe.loopStart) largestStep = std::max(largestStep, std::abs(pcm[i] - pcm[i - 1]));
    }
    // The output is scaled so its largest magnitude is peak × 32767. Here 0.8 × 32767 = 26213.6,
    // which rounds to 26214.
    EXPECT_EQ(peak, int(std::lrint(0.8 * 32767)));
    // Played in a loop, the step from the last frame to the loop start is no
    // larger than the steps inside the loop.
    EXPECT_LE(std::abs(pcm[recipe.loopStart] - pcm[recipe.loopEnd - 1]), largestStep);
    // A second run must give the same frames, noise included.
    const std::vector<int16_t> again = synthesize(recipe);
    EXPECT_EQ(again, pcm);

    // With loopEnd 0 the sample is unlooped, so it must end on silence.
    recipe.loopEnd = 0;
    recipe.length = 2000;
    const std::vector<int16_t> once = synthesize(recipe);
    EXPECT_EQ(once.back(), 0);
}

// ---------------------------------------------------------------------------
// The programs

TEST(ModuleTools, ProgramsReportBadInputAndWriteGoodOutput) {
    const TempDir temp;
    const std::string& dir = temp.path;
    // "channels 99" is out of range. The value starts at column 10, after the eight letters and a
    // space.
    writeFileBytes(dir + "/bad.module", "channels 99\n");
    const ProcessResult bad = runProcess(programPath("modc"), {dir + "/bad.module", dir + "/out.bin"});
    EXPECT_EQ(bad.exitCode, 1);
    // Exit code 1 signals a compile error, which goes to stderr as file:line:column: message.
    EXPECT_EQ(bad.err, dir + "/bad.module:1:10: channels must be 1 ... 32, not 99\n");

    // Compile the embedded module's source, dump it, compile the dump: the same image.
    const ProcessResult compiled =
        runProcess(programPath("modc"), {std::string(SONGS_DIR) + "/trackplayer.module", dir + "/a.bin", "--summary"});
    ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
    EXPECT_NE(compiled.out.find("instrument 07 sample 0 (shaker: bright noise, quick rise and fall): truespeech, "
                                "4800 -> 320 bytes, SNR "),
              std::string::npos)
        << compiled.out;
    // The output folder is made when missing; where it cannot be, moddump says why.
    writeFileBytes(dir + "/file", "");
    const ProcessResult noFolder = runProcess(programPath("moddump"), {dir + "/a.bin", dir + "/file/x/lullaby.module"});
    EXPECT_EQ(noFolder.exitCode, 1);
    // Only the start is compared, because the reason that follows comes from the system.
    EXPECT_EQ(noFolder.err.rfind("moddump: cannot create the folder " + dir + "/file/x/: ", 0), 0u) << noFolder.err;
    // dump/ does not exist yet, and moddump creates it.
    const ProcessResult dumped = runProcess(programPath("moddump"), {dir + "/a.bin", dir + "/dump/lullaby.module"});
    ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(platform::readFileBytes((dir + "/dump/lullaby-05-0.wav").c_str(), bytes));
    WavData wav;
    std::string error;
    ASSERT_TRUE(decodeWav(bytes, wav, error)) << error;
    // Dumped WAVs are mono at 8000 Hz, the only form the compiler accepts back.
    EXPECT_EQ(wav.rate, 8000);
    EXPECT_EQ(wav.channels, 1);
    const ProcessResult back = runProcess(programPath("modc"), {dir + "/dump/lullaby.module", dir + "/b.bin"});
    ASSERT_EQ(back.exitCode, 0) << back.err;
    // Without --reencode, the dump recompiles to the same bytes as the first compile.
    EXPECT_EQ(readFileBytes(dir + "/a.bin"), readFileBytes(dir + "/b.bin"));

    // Module text is not an image, and reading it as one fails on the header length.
    const ProcessResult notModule = runProcess(programPath("moddump"), {dir + "/bad.module", dir + "/x.module"});
    EXPECT_EQ(notModule.exitCode, 1);
    EXPECT_NE(notModule.err.find("header length"), std::string::npos) << notModule.err;
    // An XM signature followed by zero bytes, so the version read is 0x0000.
    writeFileBytes(dir + "/song.xm", std::string("Extended Module: song") + std::string(300, '\0'));
    const ProcessResult xm = runProcess(programPath("moddump"), {dir + "/song.xm", dir + "/x.module"});
    EXPECT_EQ(xm.exitCode, 1);
    EXPECT_EQ(xm.err,
              "error: " + dir + "/song.xm: XM version 0x0000 is not supported (only 0x0102 to 0x0104) at byte 58\n");
    // On failure moddump leaves the output empty or absent.
    EXPECT_EQ(readFileBytes(dir + "/x.module"), "");
}

// moddump's text of an XM file compiles to the very image xm2compact makes of
// it (the same encoder on the same frames).
TEST(ModuleTools, XmDumpsCompileToTheImageXm2compactMakes) {
    // The XM cases need external files and are skipped, not failed, when they are missing.
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    struct Case {
        const char* name;  // exact panning mirror and G64 on the first row; panning envelopes and samples
                           // at a third; volume-column panning beside set-volume; an Amiga frequency table
        std::string warning;
    };
    const Case cases[] = {
        {"drozerix_bit_loader.xm", ""},
        {"libxmp_test.xm", ""},
        {"drozerix_crush.xm", ""},
        {"libxm_pitch_slides_amiga.xm",
         "module images have no Amiga frequency table: the image plays the notes with linear frequencies"},
    };
    const TempDir temp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xm = xm_test_module(c.name);
        const std::string text = temp.path + "/" + c.name + ".module";
        const ProcessResult dumped = runProcess(programPath("moddump"), {xm, text});
        ASSERT_EQ(dumped.exitCode, 0) << dumped.err;
        // Only the Amiga case warns. The warning goes to stderr and still exits 0.
        EXPECT_EQ(dumped.err, c.warning.empty() ? "" : "warning: " + xm + ": " + c.warning + "\n");
        const ProcessResult compiled = runProcess(programPath("modc"), {text, temp.path + "/dumped.bin"});
        ASSERT_EQ(compiled.exitCode, 0) << compiled.err;
        const ProcessResult converted = runProcess(programPath("xm2compact"), {xm, temp.path + "/converted.bin"});
        ASSERT_EQ(converted.exitCode, 0) << converted.err;
        // Both tell the same notes on the conversion.
        std::istringstream lines(converted.out);
        std::string notes;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("note: ", 0) == 0) notes += line + "\n";
        EXPECT_EQ(dumped.out, notes);
        const std::string image = readFileBytes(temp.path + "/converted.bin");
        ASSERT_FALSE(image.empty());
        // Both paths encode the same frames with the same encoder, so the images must match byte
        // for byte.
        EXPECT_TRUE(readFileBytes(temp.path + "/dumped.bin") == image);
    }
}

TEST(ModuleTools, HelpListsEveryOptionAndArgumentsAreChecked) {
    const TempDir temp;
    // Each option is given with a sample value, or "" for a flag.
    expectHelpListsEveryOption("modc", {{"--samples", temp.path}, {"--summary", ""}});
    expectHelpListsEveryOption("moddump", {{"--reencode", ""}});
    expectHelpListsEveryOption("xm2compact", {{"--codec", "gsm"}, {"--amplify", "3"}});
    // Too few arguments, an option missing its value, too many arguments, an unknown option, and a
    // non-numeric value must each exit 2 with a usage line and a hint pointing to --help.
    for (const auto& [program, args] : {std::pair<std::string, std::vector<std::string>>{"modc", {"a.module"}},
                                        {"modc", {"a", "b", "--samples"}},
                                        {"moddump", {"a", "b", "c"}},
                                        {"moddump", {"--frobnicate"}},
                                        {"xm2compact", {"a.xm", "b.bin", "--amplify", "x"}}}) {
        const ProcessResult r = runProcess(programPath(program), args);
        EXPECT_EQ(r.exitCode, 2) << program;
        EXPECT_NE(r.err.find("Usage: " + program + " "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try '" + program + " --help'"), std::string::npos) << r.err;
    }
}

}  // namespace
