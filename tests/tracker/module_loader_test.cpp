// The module loader: cell unpacking, instruments and samples as the records
// hold them, and the checks that turn a faulty image into an error naming the
// field and its byte offset.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "CraftedModules.h"
#include "ModuleLoader.h"
#include "ModuleWriter.h"

namespace {

// Loads an image and records a non-fatal failure carrying the loader's error text and byte offset
// when it is refused. It still returns the null module, so callers must ASSERT_NE before using it
// and free_module it afterwards.
TrackerModule* load(const std::vector<uint8_t>& image) {
    ModuleError error;
    TrackerModule* module = load_module(image.data(), image.size(), &error);
    EXPECT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    return module;
}

// A one-channel module whose only pattern holds the given packed bytes.
std::vector<uint8_t> patternImage(int rows, const std::vector<uint8_t>& packed) {
    // A writer for a one-channel module with a single pattern of the requested rows. Its own empty
    // cells are then replaced by the caller's bytes.
    ModuleWriter writer(1, 6, 125);
    writer.addPattern(rows);
    std::vector<uint8_t> image;
    ModuleLayout layout;
    writer.build(image, &layout);
    // The pattern record begins at this offset. Its 16-bit packed size sits at bytes 5 and 6, low
    // byte first, and the packed cells follow at byte 7. The 21 bytes below give 0x15 and 0x00, so
    // packed data must stay under 65536 bytes.
    const size_t header = layout.patterns[0];
    image[header + 5] = uint8_t(packed.size());
    image[header + 6] = uint8_t(packed.size() >> 8);
    // Inserting shifts every later record, which makes the offsets in layout stale. That is
    // harmless here because layout is discarded.
    image.insert(image.begin() + long(header + 7), packed.begin(), packed.end());
    return image;
}

TEST(ModuleLoader, UnpacksCellsInBothFormsAndClearsInstrumentsAbove128) {
    // A first byte with its top bit set is a flag byte: bits 0, 1, 3 and 4 of 0x9B select note,
    // instrument, effect and parameter, in that order. A first byte with the top bit clear, as in
    // 0x44 or 0x00, starts a plain five-byte cell, so 0x80 alone gives an empty cell in one byte.
    const std::vector<uint8_t> packed = {
        0x9B, 0x3D, 0x02, 0x0F, 0x09,  // flags: note 61, instrument 2, effect 15, parameter 9
        0x44, 0x08, 0x30, 0x04, 0x01,  // plain: note 68, instrument 8, volume 0x30, effect 4, parameter 1
        0x80,                          // empty cell, one byte
        0x00, 0x05, 0x00, 0x0C, 0x20,  // plain with note 0
        0x82, 0x85,                    // instrument 133: stored as 0
        0x83, 0x61, 0x80,              // key off, instrument 128 kept
    };
    // Fields run note, instrument, volume, effect, parameter. Row 4 is all zero because 0x82
    // carries only the instrument 133, which the loader clears.
    const PatternCell expected[] = {
        {61, 2, 0, 15, 9},   {68, 8, 0x30, 4, 1}, {0, 0, 0, 0, 0},
        {0, 5, 0, 12, 0x20}, {0, 0, 0, 0, 0},     {97, 128, 0, 0, 0},
    };
    TrackerModule* module = load(patternImage(6, packed));
    ASSERT_NE(module, nullptr);
    ASSERT_EQ(module->patterns[0].rowCount, 6);
    for (int row = 0; row < 6; ++row) {
        const PatternCell& cell = module->patterns[0].cells[row];
        // The whole cell is compared at once, so any field that differs fails the row.
        EXPECT_EQ(std::memcmp(&cell, &expected[row], sizeof cell), 0) << "row " << row;
    }
    free_module(module);

    // Packed size 0: seven bytes and all-empty cells.
    TrackerModule* empty = load(patternImage(64, {}));
    ASSERT_NE(empty, nullptr);
    ASSERT_EQ(empty->patterns[0].rowCount, 64);
    for (int row = 0; row < 64; ++row) EXPECT_EQ(empty->patterns[0].cells[row].note, 0);
    free_module(empty);
}

TEST(ModuleLoader, BuildsInstrumentsAndSamplesAsTheyAreStored) {
    ModuleWriter writer(2, 6, 125);
    writer.addPattern(4);

    InstrumentSpec none;  // 0 samples
    writer.addInstrument(none);

    InstrumentSpec dataless;
    SampleSpec silent;
    silent.hasData = false;
    silent.type = 1;
    silent.loopStart = 10;
    silent.loopEnd = 20;
    dataless.samples = {silent};
    // The true flag selects the volume envelope and the false flag selects panning, as the checks
    // below show. A single point leaves the volume envelope off even with EnvelopeOn requested,
    // while two points keep panning on.
    ModuleWriter::setEnvelope(dataless.block, true, {{0, 64}}, EnvelopeOn);              // one point: off
    ModuleWriter::setEnvelope(dataless.block, false, {{0, 32}, {10, 300}}, EnvelopeOn);  // two points: on
    // The loader doubles the stored fadeout, turning 0x123 into 0x246.
    dataless.block.volumeFadeout = 0x123;
    writer.addInstrument(dataless);

    InstrumentSpec looped;
    SampleSpec both;  // type 3 loops forward
    both.pcm = loader_ramp(1000);
    both.type = 3;
    both.loopStart = 100;
    both.loopEnd = 400;
    both.volume = 40;
    both.finetune = -16;
    both.panning = 200;
    both.relativeNote = -12;
    SampleSpec pingPong = both;
    // Type 2 loops ping-pong and type 0 plays once; each copy keeps the other fields of both.
    pingPong.type = 2;
    SampleSpec once = both;
    once.type = 0;
    SampleSpec emptyLoop = both;  // loop of length 0 plays unlooped
    emptyLoop.loopEnd = emptyLoop.loopStart;
    looped.samples = {both, pingPong, once, emptyLoop};
    writer.addInstrument(looped);

    std::vector<uint8_t> image;
    ASSERT_TRUE(writer.build(image));
    TrackerModule* module = load(image);
    ASSERT_NE(module, nullptr);

    const Instrument& first = module->instruments[0];
    EXPECT_EQ(first.sampleCount, 0);
    for (const Sample* slot : first.samples) EXPECT_EQ(slot, &empty_sample);

    const Instrument& second = module->instruments[1];
    ASSERT_EQ(second.sampleCount, 1);
    // The writer stores no frames for this sample, so the loader drops its type 1 and its loop of
    // 10 to 20, leaving a null data pointer and length 0.
    const Sample& noData = *second.samples[0];
    EXPECT_EQ(noData.data, nullptr);
    EXPECT_EQ(noData.length, 0u);
    EXPECT_EQ(noData.loopType, 0);
    EXPECT_EQ(noData.loopStart + noData.loopLength, 0u);
    EXPECT_EQ(second.block.volumeEnvelopeType, 0);
    EXPECT_EQ(second.block.panningEnvelopeType, EnvelopeOn);
    // The second panning point was written as 300 and is clamped to 64.
    EXPECT_EQ(second.block.panningEnvelope[1].y, 64);  // values above 64 read as 64
    EXPECT_EQ(second.block.volumeFadeout, 0x246);

    const Instrument& third = module->instruments[2];
    ASSERT_EQ(third.sampleCount, 4);
    struct Expected {
        uint8_t loopType;
        uint32_t loopStart, loopLength;
        int16_t guard;  // data[loop start + loop length]
    };
    const std::vector<int16_t> source = loader_ramp(1000);
    // The guard is the frame just past the loop. A forward loop copies its loop start there so
    // interpolation wraps, and a ping-pong loop repeats its last loop frame. Unlooped samples
    // report a loop covering all 1000 frames with a zero frame after them, so data always holds
    // length + 1 frames.
    const Expected expected[] = {
        {LoopForward, 100, 300, third.samples[0]->data[100]},
        {LoopPingPong, 100, 300, third.samples[1]->data[399]},
        {LoopNone, 0, 1000, 0},
        {LoopNone, 0, 1000, 0},
    };
    for (int s = 0; s < 4; ++s) {
        const Sample& sample = *third.samples[s];
        EXPECT_EQ(sample.length, 1000u) << s;
        EXPECT_EQ(sample.loopType, expected[s].loopType) << s;
        EXPECT_EQ(sample.loopStart, expected[s].loopStart) << s;
        EXPECT_EQ(sample.loopLength, expected[s].loopLength) << s;
        EXPECT_EQ(sample.data[sample.loopStart + sample.loopLength], expected[s].guard) << s;
        EXPECT_EQ(sample.volume, 40);
        EXPECT_EQ(sample.finetune, -16);
        EXPECT_EQ(sample.panning, 200);
        EXPECT_EQ(sample.relativeNote, -12);
    }
    // The guard frame is the only change: the data before it is the decoded source.
    EXPECT_NEAR(third.samples[2]->data[399], source[399], 300);
    // Slots past the sample count point to the shared empty_sample, not null.
    for (int s = 4; s < 16; ++s) EXPECT_EQ(third.samples[s], &empty_sample);
    free_module(module);
}

// A valid two-instrument module that the corruption cases alter.
struct Fixture {
    // layout is declared before image, so it is constructed before image's initializer writes the
    // record offsets into it.
    ModuleLayout layout;
    std::vector<uint8_t> image = loader_fixture_image(&layout);
};

TEST(ModuleLoader, TheFixtureLoads) {
    Fixture fixture;
    TrackerModule* module = load(fixture.image);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->header.channelCount, 2);
    EXPECT_EQ(module->instruments[1].samples[0]->length, 600u);
    free_module(module);
}

// alter damages the image using the layout's record offsets; offset computes, from the same
// layout, the byte the error must name.
struct Corruption {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const ModuleLayout&)> alter;
    const char* message;  // part of the error text
    std::function<size_t(const ModuleLayout&)> offset;
};

TEST(ModuleLoader, RejectsFaultyImagesNamingTheFieldAndItsOffset) {
    using Image = std::vector<uint8_t>;
    using Layout = ModuleLayout;
    // at builds an offset function that ignores the layout, for header fields at fixed positions.
    auto at = [](size_t offset) { return [offset](const Layout&) { return offset; }; };
    // The header fields are: header length as 32 bits at 0, song length at 4, restart at 5,
    // channel count at 6, tempo at 10 and the first order entry at 11. The fixture has one order
    // entry and one pattern, so restart 1 and pattern 1 are out of range. When the packed size
    // grows, the error points to the next record, where the cells ended early.
    const Corruption cases[] = {
        {"empty file", [](Image& i, const Layout&) { i.clear(); }, "ends inside the header length", at(0)},
        {"truncated header", [](Image& i, const Layout&) { i.resize(100); }, "ends inside the header", at(100)},
        {"header too long", [](Image& i, const Layout&) { put32(i, 0, 268); }, "header length 268 above 267", at(0)},
        {"header too short", [](Image& i, const Layout&) { put32(i, 0, 8); }, "below 11", at(0)},
        {"song length 0", [](Image& i, const Layout&) { i[4] = 0; }, "song length 0", at(4)},
        {"restart past the end", [](Image& i, const Layout&) { i[5] = 1; }, "restart position 1", at(5)},
        {"33 channels", [](Image& i, const Layout&) { i[6] = 33; }, "channel count 33", at(6)},
        {"tempo 0", [](Image& i, const Layout&) { i[10] = 0; }, "initial tempo 0", at(10)},
        {"order names a missing pattern", [](Image& i, const Layout&) { i[11] = 1; }, "names pattern 1 of 1", at(11)},
        {"packed data past the file", [](Image& i, const Layout& l) { i.resize(l.patterns[0] + 10); },
         "packed data runs past the end", [](const Layout& l) { return l.patterns[0] + 5; }},
        {"cells past the packed size", [](Image& i, const Layout& l) { i[l.patterns[0] + 5] -= 1; },
         "cells run past its packed size", [](const Layout& l) { return l.patterns[0] + 7; }},
        {"packed size longer than the cells", [](Image& i, const Layout& l) { i[l.patterns[0] + 5] += 1; },
         "before its packed size", [](const Layout& l) { return l.instruments[0]; }},
        {"truncated instrument header", [](Image& i, const Layout& l) { i.resize(l.instruments[0] + 100); },
         "instrument 1 header of 220 bytes", [](const Layout& l) { return l.instruments[0]; }},
        {"17 samples", [](Image& i, const Layout& l) { i[l.instruments[0] + 4] = 17; }, "sample count 17 above 16",
         [](const Layout& l) { return l.instruments[0] + 4; }},
        {"instrument header too short", [](Image& i, const Layout& l) { put32(i, l.instruments[0], 100); },
         "header size 100 below 218", [](const Layout& l) { return l.instruments[0]; }},
        {"13 envelope points", [](Image& i, const Layout& l) { i[l.instruments[0] + 10 + 192] = 13; },
         "volume envelope has 13 points", [](const Layout& l) { return l.instruments[0] + 10 + 192; }},
        {"sustain beyond the points", [](Image& i, const Layout& l) { i[l.instruments[0] + 10 + 194] = 3; },
         "sustain point 3", [](const Layout& l) { return l.instruments[0] + 10 + 194; }},
        {"truncated sample headers", [](Image& i, const Layout& l) { i.resize(l.sampleHeaders[0][0] + 10); },
         "inside the sample headers", [](const Layout& l) { return l.sampleHeaders[0][0]; }},
        {"data block past the file", [](Image& i, const Layout& l) { i.resize(l.dataBlocks[1][0] + 100); },
         "runs past the end of the file", [](const Layout& l) { return l.sampleHeaders[1][0]; }},
        {"block size below its header", [](Image& i, const Layout& l) { put32(i, l.sampleHeaders[0][0], 5); },
         "block size 5 below 11", [](const Layout& l) { return l.sampleHeaders[0][0]; }},
        {"compressed size past its block", [](Image& i, const Layout& l) { put32(i, l.dataBlocks[0][0] + 4, 5000); },
         "compressed size 5000", [](const Layout& l) { return l.dataBlocks[0][0] + 4; }},
        {"codec index 6", [](Image& i, const Layout& l) { i[l.dataBlocks[0][0] + 8] = 6; }, "codec index 6 above 5",
         [](const Layout& l) { return l.dataBlocks[0][0] + 8; }},
        {"huge decoded size", [](Image& i, const Layout& l) { put32(i, l.dataBlocks[0][0], 0x40000000); },
         "above the limit", [](const Layout& l) { return l.dataBlocks[0][0]; }},
        {"loop end before loop start", [](Image& i, const Layout& l) { put32(i, l.sampleHeaders[0][0] + 8, 50); },
         "loop end 50 before loop start 100", [](const Layout& l) { return l.sampleHeaders[0][0] + 8; }},
        {"loop end beyond the sample", [](Image& i, const Layout& l) { put32(i, l.sampleHeaders[0][0] + 8, 801); },
         "loop end 801 beyond its 800 frames", [](const Layout& l) { return l.sampleHeaders[0][0] + 8; }},
    };
    // Each case starts from a fresh fixture, so the damage never accumulates across cases.
    for (const Corruption& c : cases) {
        Fixture fixture;
        c.alter(fixture.image, fixture.layout);
        expect_refused(load_module, fixture.image, c.name, c.message, c.offset(fixture.layout));
    }
}

// Every prefix of a valid image is refused cleanly (no read past its end).
TEST(ModuleLoader, EveryTruncationIsRefused) {
    Fixture fixture;
    // Sizes stop one short of the full image, so every strict prefix, the empty one included, must
    // be refused.
    for (size_t size = 0; size < fixture.image.size(); ++size) {
        // The prefix is copied into its own vector, so the loader is handed only size bytes.
        const std::vector<uint8_t> prefix(fixture.image.begin(), fixture.image.begin() + long(size));
        ModuleError error;
        TrackerModule* module = load_module(prefix.data(), prefix.size(), &error);
        EXPECT_EQ(module, nullptr) << size;
        // A prefix that wrongly loads is still freed, so the failure does not also leak.
        if (module) free_module(module);
    }
}

// Seeded random damage to a valid image: every result is a module or an
// error, never a crash or a read outside the image (run under AddressSanitizer
// to see the latter).
TEST(ModuleLoader, SurvivesRandomDamage) {
    const Fixture fixture;
    // A fixed seed repeats the same damage on every run, so a failing round can be reproduced.
    std::mt19937 random(20050);
    int loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> image = fixture.image;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            // The image is still full-sized here, because any shrinking happens after the byte
            // changes.
            const size_t at = random() % image.size();
            image[at] = random() % 3 == 0 ? uint8_t(0xFF) : uint8_t(random());
        }
        // One round in four also truncates, possibly down to an empty image.
        if (random() % 4 == 0) image.resize(random() % image.size());
        ModuleError error;
        TrackerModule* module = load_module(image.data(), image.size(), &error);
        if (module) {
            ++loaded;
            free_module(module);
        } else {
            EXPECT_FALSE(error.what.empty());
            // The offset may equal the size, naming the byte just past the end, as with a
            // truncated image.
            EXPECT_LE(error.offset, image.size());
        }
    }
    // At least one damaged image must still load, so the rounds exercise the accepting path as
    // well as the errors.
    EXPECT_GT(loaded, 0);
}

}  // namespace
