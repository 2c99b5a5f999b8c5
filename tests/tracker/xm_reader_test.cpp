// The XM reader: the test modules load with their structure, samples and
// cells as the files hold them; files built in code show the records it
// builds (the module loader's rules) and what real files carry beyond the
// fields read; faulty files are refused naming the field and its offset.
#include <gtest/gtest.h>

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "FileBytes.h"
#include "Mixer.h"
#include "ModuleFixture.h"
#include "ModuleLoader.h"
#include "XmFixture.h"
#include "XmReader.h"

namespace {

std::vector<uint8_t> read_module(const std::string& name) {
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(platform::readFileBytes(xm_test_module(name).c_str(), bytes)) << xm_test_module(name);
    return bytes;
}

TrackerModule* load(const std::vector<uint8_t>& bytes, std::vector<std::string>* warnings = nullptr) {
    ModuleError error;
    TrackerModule* module = load_xm_module(bytes.data(), bytes.size(), &error, warnings);
    EXPECT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    return module;
}

bool same_cell(const PatternCell& a, const PatternCell& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(XmReader, LoadsEveryTestModuleWithItsStructure) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    struct SampleFacts {
        int instrument, sample;  // 1-based instrument, as cells name it
        uint32_t length, loopStart, loopLength;
        uint8_t loopType;
        uint32_t frame;
        int16_t value;
    };
    struct CellFacts {
        int pattern, row, channel;
        PatternCell cell;
    };
    struct Case {
        const char* file;
        int channels, patterns, instruments, songLength, restart, speed, tempo;
        SampleFacts sample;
        CellFacts cell;
    };
    // Facts read off the files byte by byte; 0 channels: only loads.
    const Case cases[] = {
        {"drozerix_bit_loader.xm",
         4,
         23,
         4,
         25,
         0,
         3,
         132,
         {3, 0, 2668, 923, 1745, LoopPingPong, 1500, 24064},  // 8-bit: byte 94 shifted by 8
         {0, 0, 0, {15, 1, 0, 0, 0}}},
        {"drozerix_dream_candy.xm",
         24,
         51,
         8,
         86,
         0,
         2,
         118,
         {3, 0, 14988, 63, 14925, LoopForward, 5, -12288},
         {8, 0, 0, {44, 2, 0x10, 15, 118}}},
        {"libxm_sample_ping_pong.xm",
         2,
         1,
         2,
         1,
         0,
         31,
         32,
         {2, 0, 32, 0, 32, LoopPingPong, 1, 767},  // 16-bit: lengths in bytes halved
         {0, 0, 1, {49, 2, 0, 0, 0}}},
        {"libxmp_test.xm",
         4,
         1,
         2,
         1,
         0,
         6,
         120,  // a 1-entry order table (header size 21)
         {2, 0, 32, 0, 32, LoopForward, 0, 2989},
         {0, 0, 0, {52, 1, 0, 8, 0}}},
        {"openmpt_test.xm",
         2,
         2,
         1,
         2,
         1,
         5,
         139,
         {1, 0, 16, 1, 7, LoopPingPong, 0, 4608},
         {1, 31, 1, {61, 0x2D, 0x65, 8, 0xFF}}},
        {"drozerix_crush.xm", 0, 0, 0, 0, 0, 0, 0, {}, {}},
        {"libxm_effect_memory.xm", 0, 0, 0, 0, 0, 0, 0, {}, {}},
        {"libxm_pattern_loop_quirk.xm", 0, 0, 0, 0, 0, 0, 0, {}, {}},
        {"libxm_pitch_slides_amiga.xm", 0, 0, 0, 0, 0, 0, 0, {}, {}},
        {"libxm_volume_envelope.xm", 0, 0, 0, 0, 0, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::vector<std::string> warnings;
        TrackerModule* module = load(read_module(c.file), &warnings);
        ASSERT_NE(module, nullptr);
        EXPECT_EQ(module->panningReading, PanningHighIsRight);
        EXPECT_EQ(warnings.size(), 0u);
        const bool amiga = std::string(c.file).find("amiga") != std::string::npos;
        EXPECT_EQ(module->frequencyTable, amiga ? FrequencyAmiga : FrequencyLinear);
        if (c.channels != 0) {
            const ModuleHeader& header = module->header;
            EXPECT_EQ(header.channelCount, c.channels);
            EXPECT_EQ(header.patternCount, c.patterns);
            EXPECT_EQ(header.instrumentCount, c.instruments);
            EXPECT_EQ(header.songLength, c.songLength);
            EXPECT_EQ(header.restartPosition, c.restart);
            EXPECT_EQ(header.initialSpeed, c.speed);
            EXPECT_EQ(header.initialTempo, c.tempo);

            const Sample& sample = *module->instruments[c.sample.instrument - 1].samples[c.sample.sample];
            EXPECT_EQ(sample.length, c.sample.length);
            EXPECT_EQ(sample.loopStart, c.sample.loopStart);
            EXPECT_EQ(sample.loopLength, c.sample.loopLength);
            EXPECT_EQ(sample.loopType, c.sample.loopType);
            EXPECT_EQ(sample.data[c.sample.frame], c.sample.value);

            const Pattern& pattern = module->patterns[c.cell.pattern];
            EXPECT_TRUE(
                same_cell(pattern.cells[size_t(c.cell.row) * c.channels + size_t(c.cell.channel)], c.cell.cell));
        }
        free_module(module);
    }
}

TEST(XmReader, InstrumentsWithoutSamplesAndGuardFramesOfTheTestModules) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    TrackerModule* candy = load(read_module("drozerix_dream_candy.xm"));
    ASSERT_NE(candy, nullptr);
    const Instrument& none = candy->instruments[4];  // instrument 5: header of 29 bytes, no samples
    EXPECT_EQ(none.sampleCount, 0);
    for (const Sample* slot : none.samples) EXPECT_EQ(slot, &empty_sample);
    free_module(candy);

    TrackerModule* pingPong = load(read_module("libxm_sample_ping_pong.xm"));
    ASSERT_NE(pingPong, nullptr);
    const Sample& turning = *pingPong->instruments[1].samples[0];
    EXPECT_EQ(turning.data[31], 31231);
    EXPECT_EQ(turning.data[32], 31231);  // ping-pong guard: the last loop frame again
    const Sample& forward = *pingPong->instruments[0].samples[0];
    EXPECT_EQ(forward.length, 64u);
    EXPECT_EQ(forward.data[64], forward.data[0]);  // forward guard: the loop's first frame
    free_module(pingPong);
}

std::vector<int16_t> ramp(size_t frames, bool sixteenBit) {
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i) {
        const int value = int(i * 977 % 60000) - 30000;
        out[i] = int16_t(sixteenBit ? value : value & ~0xFF);
    }
    return out;
}

// A module of every sample and header shape the reader distinguishes.
struct Fixture {
    XmWriter writer;
    std::vector<uint8_t> bytes;
    XmLayout layout;

    Fixture() {
        writer.channels = 2;
        const int pattern = writer.addPattern(4);
        writer.cell(pattern, 0, 0) = PatternCell{49, 1, 0x40, 8, 0x80};
        writer.cell(pattern, 3, 1) = PatternCell{97, 3, 0, 0x0E, 0xC2};
        writer.patterns[0].headerLength = 12;  // three bytes more than read
        writer.addPattern(2);                  // no cells: packed size 0

        XmInstrumentSpec first;
        ModuleWriter::setEnvelope(first.block, true, {{0, 64}}, EnvelopeOn);  // one point: off
        ModuleWriter::setEnvelope(first.block, false, {{0, 32}, {10, 0}, {20, 65312}}, EnvelopeOn | EnvelopeSustain,
                                  5);  // sustain beyond the points: no sustain; a value above 64
        first.block.volumeFadeout = 0x123;
        XmSampleSpec eightBit;
        eightBit.frames = {0x1200, -0x7F00, 0x7F00, 0, 0x0100, -0x8000};
        eightBit.volume = 80;  // above 64
        eightBit.finetune = -16;
        eightBit.panning = 200;
        eightBit.relativeNote = -12;
        XmSampleSpec forward;
        forward.frames = ramp(100, true);
        forward.sixteenBit = true;
        forward.loopBits = 1;
        forward.loopStart = 10;
        forward.loopLength = 50;
        XmSampleSpec pingPong = forward;
        pingPong.loopBits = 2;
        XmSampleSpec both = forward;  // both loop bits: forward
        both.loopBits = 3;
        XmSampleSpec pastTheEnd = forward;
        pastTheEnd.frames = ramp(100, false);
        pastTheEnd.sixteenBit = false;
        pastTheEnd.loopStart = 80;  // 80 + 50 reaches past the 100 frames
        XmSampleSpec emptyLoop = forward;
        emptyLoop.loopLength = 0;
        XmSampleSpec startBeyond = forward;
        startBeyond.loopStart = 100;
        XmSampleSpec noData;
        noData.loopBits = 1;
        noData.loopLength = 10;
        first.samples = {eightBit, forward, pingPong, both, pastTheEnd, emptyLoop, startBeyond, noData};
        writer.instruments.push_back(first);

        XmInstrumentSpec none;  // no samples, the short header real files have
        none.headerSize = 29;
        writer.instruments.push_back(none);

        XmInstrumentSpec padded;  // headers larger than the fields read
        padded.headerSize = 300;
        padded.sampleHeaderSize = 48;
        padded.block.noteSamples[60] = 1;
        padded.samples = {forward, eightBit};
        writer.instruments.push_back(padded);

        XmInstrumentSpec cut;  // header ends before the block; sample header size 0
        cut.headerSize = 33;
        cut.sampleHeaderSize = 0;
        cut.block.volumeFadeout = 500;
        cut.samples = {eightBit};
        writer.instruments.push_back(cut);

        writer.trailer = {'t', 'e', 'x', 't', 4, 0, 0, 0, 'n', 'o', 't', 'e'};
        bytes = writer.build(&layout);
    }
};

TEST(XmReader, BuildsTheRecordsTheModuleLoaderBuilds) {
    const Fixture fixture;
    std::vector<std::string> warnings;
    TrackerModule* module = load(fixture.bytes, &warnings);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(warnings.empty()) << warnings[0];  // nothing here needs a repair
    EXPECT_EQ(module->header.patternCount, 2);
    EXPECT_TRUE(same_cell(module->patterns[0].cells[0], PatternCell{49, 1, 0x40, 8, 0x80}));
    EXPECT_TRUE(same_cell(module->patterns[0].cells[7], PatternCell{97, 3, 0, 0x0E, 0xC2}));
    EXPECT_EQ(module->patterns[1].rowCount, 2);

    const Instrument& first = module->instruments[0];
    ASSERT_EQ(first.sampleCount, 8);
    EXPECT_EQ(first.block.volumeFadeout, 0x246);
    EXPECT_EQ(first.block.volumeEnvelopeType, 0);
    EXPECT_EQ(first.block.panningEnvelopeType, EnvelopeOn);
    EXPECT_EQ(first.block.panningEnvelope[2].y, 64);

    const Sample& eightBit = *first.samples[0];
    const int16_t expected[] = {0x1200, -0x7F00, 0x7F00, 0, 0x0100, -0x8000};
    ASSERT_EQ(eightBit.length, 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(eightBit.data[i], expected[i]) << i;
    EXPECT_EQ(eightBit.data[6], 0);  // zero frames follow the data
    EXPECT_EQ(eightBit.loopType, LoopNone);
    EXPECT_EQ(eightBit.loopStart, 0u);
    EXPECT_EQ(eightBit.loopLength, 6u);
    EXPECT_EQ(eightBit.volume, 64);
    EXPECT_EQ(eightBit.finetune, -16);
    EXPECT_EQ(eightBit.panning, 200);
    EXPECT_EQ(eightBit.relativeNote, -12);

    struct Loop {
        int sample;
        uint8_t type;
        uint32_t start, length;
        uint32_t guardFrom;  // data[loop end] is data[guardFrom]
    };
    const Loop loops[] = {
        {1, LoopForward, 10, 50, 10}, {2, LoopPingPong, 10, 50, 59}, {3, LoopForward, 10, 50, 10},
        {4, LoopForward, 80, 20, 80}, {5, LoopNone, 0, 100, 0},      {6, LoopNone, 0, 100, 0},
    };
    const std::vector<int16_t> source = ramp(100, true);
    for (const Loop& loop : loops) {
        const Sample& sample = *first.samples[loop.sample];
        SCOPED_TRACE(loop.sample);
        EXPECT_EQ(sample.length, 100u);
        EXPECT_EQ(sample.loopType, loop.type);
        EXPECT_EQ(sample.loopStart, loop.start);
        EXPECT_EQ(sample.loopLength, loop.length);
        if (loop.type != LoopNone) {
            EXPECT_EQ(sample.data[loop.start + loop.length], sample.data[loop.guardFrom]);
        }
    }
    EXPECT_EQ(std::memcmp(first.samples[1]->data, source.data(), 50 * 2), 0);
    const Sample& noData = *first.samples[7];
    EXPECT_EQ(noData.data, nullptr);
    EXPECT_EQ(noData.length, 0u);
    EXPECT_EQ(noData.loopType, 0);
    for (int s = 8; s < 16; ++s) EXPECT_EQ(first.samples[s], &empty_sample);

    const Instrument& none = module->instruments[1];
    EXPECT_EQ(none.sampleCount, 0);
    for (const Sample* slot : none.samples) EXPECT_EQ(slot, &empty_sample);

    const Instrument& padded = module->instruments[2];
    ASSERT_EQ(padded.sampleCount, 2);
    EXPECT_EQ(padded.block.noteSamples[60], 1);
    EXPECT_EQ(std::memcmp(padded.samples[0]->data, source.data(), 50 * 2), 0);
    EXPECT_EQ(padded.samples[1]->data[1], -0x7F00);

    // Fields beyond a 33-byte header read as 0; sample headers are 40 bytes.
    const Instrument& cut = module->instruments[3];
    ASSERT_EQ(cut.sampleCount, 1);
    EXPECT_EQ(cut.block.volumeFadeout, 0);
    EXPECT_EQ(cut.samples[0]->data[0], 0x1200);
    free_module(module);
}

TEST(XmReader, OrderTableRestartAndFrequencyTable) {
    XmWriter writer;
    writer.addPattern(8);
    writer.order = {0, 3, 0};  // pattern 3 is not stored: an empty 64-row pattern plays
    writer.restart = 3;        // beyond the song: from the top
    writer.headerSize = 20 + 3;
    writer.flags = 0;
    std::vector<std::string> warnings;
    TrackerModule* module = load(writer.build(), &warnings);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->header.songLength, 3);
    EXPECT_EQ(module->header.restartPosition, 0);
    ASSERT_EQ(module->header.patternCount, 2);
    EXPECT_EQ(module->header.orderTable[1], 1);
    EXPECT_EQ(module->patterns[1].rowCount, 64);
    for (int i = 0; i < 64 * 2; ++i) EXPECT_EQ(module->patterns[1].cells[i].note, 0);
    EXPECT_EQ(warnings.size(), 0u);
    EXPECT_EQ(module->frequencyTable, FrequencyAmiga);  // flags 0
    free_module(module);

    ModuleError error;
    const std::vector<uint8_t> notXm = {1, 2, 3};
    EXPECT_FALSE(is_xm_file(notXm.data(), notXm.size()));
    EXPECT_EQ(load_xm_module(notXm.data(), notXm.size(), &error), nullptr);
    EXPECT_EQ(error.what, "no XM signature");
}

// The tracker name an XM file stores chooses its panning law; every XM file
// plays by the standard rules.
TEST(XmReader, PanningLawFollowsTheTrackerName) {
    const std::pair<const char*, PanningLaw> cases[] = {
        {"Fasttracker II clone", PanningSquareRoot},
        {"MilkyTracker 1.05.00", PanningSquareRoot},
        {"MilkyTracker 0.90.85", PanningSquareRoot},
        {"MilkyTracker        ", PanningLinear},  // early versions wrote no version number
        {"FastTracker v2.00   ", PanningLinear},
        {"OpenMPT 1.31.07.00  ", PanningLinear},
        {"", PanningLinear},
    };
    for (const auto& [name, law] : cases) {
        XmWriter writer;
        writer.trackerName = name;
        writer.addPattern(4);
        TrackerModule* module = load(writer.build());
        ASSERT_NE(module, nullptr) << name;
        EXPECT_EQ(module->panningLaw, law) << name;
        EXPECT_EQ(module->rules, RulesStandard);
        free_module(module);
    }
}

// Plays a loaded module for a few ticks: whatever loads must play.
void play_briefly(TrackerModule* module, int ticks = 8) {
    static std::vector<float> mix(2 * 512);
    TrackerPlayer player(*module, XmStartingGlobalVolume, TestRate);
    for (int tick = 0; tick < ticks; ++tick) {
        on_tick(player);
        mix_voices(player.voices, mix.data(), 512, player.output.rampLength);
    }
}

bool has_warning(const std::vector<std::string>& warnings, const std::string& part) {
    for (const std::string& warning : warnings)
        if (warning.find(part) != std::string::npos) return true;
    return false;
}

std::vector<int16_t> sine(size_t frames, double amplitude) {
    std::vector<int16_t> out(frames);
    for (size_t i = 0; i < frames; ++i) out[i] = int16_t(std::lrint(amplitude * std::sin(2 * M_PI * double(i) / 32)));
    return out;
}

// An Ogg Vorbis stream of mono frames, as .oxm files store a sample.
std::vector<uint8_t> encode_vorbis(const std::vector<int16_t>& frames) {
    std::vector<uint8_t> out;
    vorbis_info info;
    vorbis_info_init(&info);
    EXPECT_EQ(vorbis_encode_init_vbr(&info, 1, 44100, 0.6f), 0);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_page page;
    auto append = [&](bool flush) {
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    append(true);
    float** buffer = vorbis_analysis_buffer(&dsp, int(frames.size()));
    for (size_t i = 0; i < frames.size(); ++i) buffer[0][i] = float(frames[i] / 32768.0);
    vorbis_analysis_wrote(&dsp, int(frames.size()));
    vorbis_analysis_wrote(&dsp, 0);
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
            ogg_stream_packetin(&stream, &packet);
            append(false);
        }
    }
    append(true);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// ModPlug's 4-bit ADPCM: a table of 16 signed deltas, then two nibbles a
// byte, low nibble first. Returns the data and fills the 16-bit frames it decodes to.
std::vector<uint8_t> adpcm_sample(size_t frames, std::vector<int16_t>& decoded) {
    const int8_t table[16] = {0, 1, 2, 4, 8, 16, 32, 64, -1, -2, -4, -8, -16, -32, -64, -128};
    std::vector<uint8_t> data(table, table + 16);
    data.resize(16 + (frames + 1) / 2);
    int8_t value = 0;
    for (size_t i = 0; i < frames; ++i) {
        const int nibble = int(i * 7 + i / 5) % 16;
        data[16 + i / 2] |= uint8_t(nibble << (4 * (i & 1)));
        value = int8_t(value + table[nibble]);
        decoded.push_back(int16_t(value * 256));
    }
    return data;
}

// The frames of `sample` against the expected ones: exactly, or (Ogg) with a
// signal-to-noise ratio of at least `snr` dB.
void expect_frames(const Sample& sample, const std::vector<int16_t>& expected, double snr = 0.0) {
    ASSERT_EQ(sample.length, expected.size());
    ASSERT_NE(sample.data, nullptr);
    if (snr == 0.0) {
        for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(sample.data[i], expected[i]) << "frame " << i;
        return;
    }
    double signal = 0.0, noise = 0.0;
    for (size_t i = 0; i < expected.size(); ++i) {
        signal += double(expected[i]) * expected[i];
        noise += (double(sample.data[i]) - expected[i]) * (double(sample.data[i]) - expected[i]);
    }
    EXPECT_GT(10 * std::log10(signal / std::max(noise, 1.0)), snr);
}

// Every version's layout and every packing of sample data: each file holds
// the packed sample and after it a plain one, which shows that the reader
// walked the packed data's stored size.
TEST(XmReader, ReadsEveryVersionAndSamplePacking) {
    const std::vector<int16_t> after = {0x1100, -0x2200, 0x3300};
    struct Case {
        const char* name;
        uint16_t version;
        XmSampleSpec sample;
        std::vector<int16_t> expected;
        double snr;  // 0: exact
        uint32_t loopStart, loopLength;
    };
    std::vector<Case> cases;
    for (uint16_t version : {0x0102, 0x0103, 0x0104}) {
        XmSampleSpec plain;
        plain.frames = ramp(50, true);
        plain.sixteenBit = true;
        plain.loopBits = 1;
        plain.loopStart = 5;  // loops end at the data's end, where the guard frame goes
        plain.loopLength = 45;
        cases.push_back({"16-bit deltas", version, plain, plain.frames, 0.0, 5, 45});
    }
    {
        XmSampleSpec adpcm;
        std::vector<int16_t> decoded;
        adpcm.packed = adpcm_sample(45, decoded);  // an odd count: the last byte's high nibble is unused
        adpcm.packedLength = 45;
        adpcm.reserved = 0xAD;
        adpcm.loopBits = 2;
        adpcm.loopStart = 3;
        adpcm.loopLength = 42;
        cases.push_back({"4-bit ADPCM", 0x0104, adpcm, decoded, 0.0, 3, 42});
        cases.push_back({"4-bit ADPCM, old layout", 0x0103, adpcm, decoded, 0.0, 3, 42});
    }
    {
        // Stereo mixes down to (left + right) / 2, rounded to nearest, ties to even.
        XmSampleSpec stereo;
        stereo.sixteenBit = true;
        stereo.frames = {3, 1, -3, 20000, -32768, 5};
        stereo.right = {0, 0, 0, 30001, -32768, -5};
        stereo.loopBits = 1;
        stereo.loopStart = 2;
        stereo.loopLength = 4;
        cases.push_back({"16-bit stereo", 0x0104, stereo, {2, 0, -2, 25000, -32768, 0}, 0.0, 2, 4});
        XmSampleSpec eightBit;
        eightBit.frames = {0x1200, 0x7F00, -0x8000};
        eightBit.right = {-0x0400, 0x7F00, 0x0100};
        cases.push_back({"8-bit stereo", 0x0102, eightBit, {0x0700, 0x7F00, -0x3F80}, 0.0, 0, 3});
    }
    {
        // .oxm: the size of the original 16-bit data, then an Ogg Vorbis stream.
        const std::vector<int16_t> signal = sine(4000, 16000.0);
        XmSampleSpec ogg;
        ogg.sixteenBit = true;
        ogg.packed = {0x40, 0x1F, 0, 0};  // 8000 bytes
        const std::vector<uint8_t> stream = encode_vorbis(signal);
        ogg.packed.insert(ogg.packed.end(), stream.begin(), stream.end());
        ogg.packedLength = uint32_t(ogg.packed.size());
        ogg.loopBits = 1;
        ogg.loopStart = 1000;
        ogg.loopLength = 3000;
        cases.push_back({"Ogg Vorbis", 0x0104, ogg, signal, 30.0, 1000, 3000});
        cases.push_back({"Ogg Vorbis, old layout", 0x0102, ogg, signal, 30.0, 1000, 3000});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", version " + std::to_string(c.version));
        XmWriter writer;
        writer.version = c.version;
        const int pattern = writer.addPattern(3);
        writer.cell(pattern, 0, 0) = PatternCell{49, 1, 0x40, 8, 0x80};
        writer.cell(pattern, 2, 1) = PatternCell{97, 1, 0, 0x0E, 0xC2};
        XmInstrumentSpec instrument;
        instrument.block.noteSamples[60] = 1;
        XmSampleSpec next;
        next.frames = after;
        instrument.samples = {c.sample, next};
        writer.instruments = {instrument, instrument};
        std::vector<std::string> warnings;
        TrackerModule* module = load(writer.build(), &warnings);
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(warnings.empty()) << warnings[0];
        EXPECT_EQ(module->patterns[0].rowCount, 3);
        EXPECT_TRUE(same_cell(module->patterns[0].cells[0], PatternCell{49, 1, 0x40, 8, 0x80}));
        EXPECT_TRUE(same_cell(module->patterns[0].cells[5], PatternCell{97, 1, 0, 0x0E, 0xC2}));
        for (int i = 0; i < 2; ++i) {
            const Instrument& loaded = module->instruments[i];
            ASSERT_EQ(loaded.sampleCount, 2);
            EXPECT_EQ(loaded.block.noteSamples[60], 1);
            expect_frames(*loaded.samples[0], c.expected, c.snr);
            EXPECT_EQ(loaded.samples[0]->loopStart, c.loopStart);
            EXPECT_EQ(loaded.samples[0]->loopLength, c.loopLength);
            expect_frames(*loaded.samples[1], after);
        }
        play_briefly(module);
        free_module(module);
    }
}

// What can be played is repaired, with a warning that names the repair.
TEST(XmReader, RepairsWhatCanBePlayedWithAWarning) {
    using Bytes = std::vector<uint8_t>;
    // A module of two instruments with one sample each: a 16-bit ramp of 100
    // frames looped from frame 10 to its end, and an 8-bit sample.
    auto base = [](uint16_t version = 0x0104) {
        XmWriter writer;
        writer.version = version;
        const int pattern = writer.addPattern(16);
        for (int row = 0; row < 16; ++row) writer.cell(pattern, row, 0) = PatternCell{uint8_t(49 + row), 1, 0, 0, 0};
        XmInstrumentSpec first;
        XmSampleSpec looped;
        looped.frames = ramp(100, true);
        looped.sixteenBit = true;
        looped.loopBits = 1;
        looped.loopStart = 10;
        looped.loopLength = 90;
        first.samples = {looped};
        XmInstrumentSpec second;
        XmSampleSpec eightBit;
        eightBit.frames = {0x1200, -0x7F00, 0x7F00};
        second.samples = {eightBit};
        writer.instruments = {first, second};
        return writer;
    };
    // Twenty samples, sample s a single frame of value s * 256.
    auto manySamples = [&](std::function<uint8_t(int note)> map) {
        XmWriter writer = base();
        XmInstrumentSpec& many = writer.instruments[0];
        many.samples.clear();
        for (int s = 0; s < 20; ++s) {
            XmSampleSpec sample;
            sample.frames = {int16_t(s * 256)};
            many.samples.push_back(sample);
        }
        for (int note = 0; note < 96; ++note) many.block.noteSamples[note] = map(note);
        return writer;
    };
    struct Case {
        const char* name;
        std::function<Bytes()> file;
        const char* warning;
        std::function<void(const TrackerModule&)> check;
    };
    auto build = [](const XmWriter& writer, std::function<void(Bytes&, const XmLayout&)> change = nullptr) {
        XmLayout layout;
        Bytes bytes = writer.build(&layout);
        if (change) change(bytes, layout);
        return bytes;
    };
    const std::vector<int16_t> source = ramp(100, true);
    const Case cases[] = {
        {"20 samples, the note map plays 2",
         [&] { return build(manySamples([](int note) { return uint8_t(note < 48 ? 3 : 19); })); },
         "instrument 1 has 20 samples, more than 16: the 2 its note map plays are kept",
         [](const TrackerModule& m) {
             const Instrument& many = m.instruments[0];
             ASSERT_EQ(many.sampleCount, 2);
             EXPECT_EQ(many.block.noteSamples[0], 0);
             EXPECT_EQ(many.block.noteSamples[95], 1);
             EXPECT_EQ(many.samples[0]->data[0], 3 * 256);
             EXPECT_EQ(many.samples[1]->data[0], 19 * 256);
             EXPECT_EQ(many.samples[2], &empty_sample);
             EXPECT_EQ(m.instruments[1].samples[0]->data[1], -0x7F00);  // the data of the others skipped
         }},
        {"20 samples, the note map plays 18",
         [&] { return build(manySamples([](int note) { return uint8_t(note % 18 + 2); })); },
         "its note map plays 18, the first 16 are kept and notes on the others are silent",
         [](const TrackerModule& m) {
             const Instrument& many = m.instruments[0];
             ASSERT_EQ(many.sampleCount, 16);
             EXPECT_EQ(many.block.noteSamples[0], 0);
             EXPECT_EQ(many.samples[0]->data[0], 2 * 256);
             EXPECT_EQ(many.block.noteSamples[15], 15);
             EXPECT_EQ(many.samples[15]->data[0], 17 * 256);
             EXPECT_GE(many.block.noteSamples[16], MaxSamplesPerInstrument);  // sample 18: not kept
             EXPECT_EQ(m.instruments[1].samples[0]->data[1], -0x7F00);
         }},
        {"instrument header size 0",
         [&] { return build(base(), [](Bytes& b, const XmLayout& l) { put32(b, l.instruments[0], 0); }); },
         "instrument 1 header size 0: read as 263 bytes",
         [&](const TrackerModule& m) { expect_frames(*m.instruments[0].samples[0], source); }},
        {"instrument header of 20 bytes",
         [&] {
             XmWriter writer = base();
             writer.instruments[0].headerSize = 20;
             writer.instruments[0].samples.clear();
             return build(writer);
         },
         "instrument 1 header of 20 bytes ends before its sample count: it has no samples",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.instruments[0].sampleCount, 0);
             EXPECT_EQ(m.instruments[1].samples[0]->data[0], 0x1200);
         }},
        {"envelope of 14 points",
         [&] {
             XmWriter writer = base();
             InstrumentBlock& block = writer.instruments[0].block;
             ModuleWriter::setEnvelope(block, true, {{0, 64}, {10, 32}}, EnvelopeOn | EnvelopeLoop);
             writer.instruments[0].block.volumePointCount = 14;
             writer.instruments[0].block.volumeLoopEndPoint = 13;
             return build(writer);
         },
         "instrument 1 volume envelope has 14 points: the first 12 are kept",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.instruments[0].block.volumePointCount, 12);
             EXPECT_EQ(m.instruments[0].block.volumeEnvelopeType, EnvelopeOn);  // the loop's end was beyond
         }},
        {"pattern of 0 rows",
         [&] { return build(base(), [](Bytes& b, const XmLayout& l) { put16(b, l.patterns[0] + 5, 0); }); },
         "pattern 0 has 0 rows: it plays as 64",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.patterns[0].rowCount, 64);
             EXPECT_EQ(m.patterns[0].cells[0].note, 49);  // the packed cells of 16 rows still read
             EXPECT_EQ(m.patterns[0].cells[2 * 16].note, 0);
         }},
        {"cells past the packed size",
         [&] {
             // 16 rows of 4 bytes stored in 54: the packed size tells the truth, the cells are missing.
             return build(base(), [](Bytes& b, const XmLayout& l) {
                 b[l.patterns[0] + 7] -= 10;
                 const auto cells = b.begin() + long(l.patterns[0] + 9);
                 b.erase(cells + 54, cells + 64);
             });
         },
         "pattern 0 cells run past its packed size of 54 bytes: its rows from 13 on are empty",
         [&](const TrackerModule& m) {
             EXPECT_EQ(m.patterns[0].cells[2 * 12].note, 49 + 12);
             EXPECT_EQ(m.patterns[0].cells[2 * 13].note, 0);
             expect_frames(*m.instruments[0].samples[0], source);
         }},
        {"the file ends inside pattern data",
         [&] {
             XmWriter writer = base();
             writer.instruments.clear();
             Bytes bytes = build(writer);
             bytes.resize(bytes.size() - 7);
             return bytes;
         },
         "the file ends inside pattern 0's packed data",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.patterns[0].cells[2 * 13].note, 49 + 13);
             EXPECT_EQ(m.patterns[0].cells[2 * 15].note, 0);
         }},
        {"the file ends inside an instrument header",
         [&] {
             XmLayout layout;
             Bytes bytes = base().build(&layout);
             bytes.resize(layout.instruments[1] + 100);
             return bytes;
         },
         "the file ends inside the header of instrument 2",
         [&](const TrackerModule& m) {
             expect_frames(*m.instruments[0].samples[0], source);
             EXPECT_EQ(m.instruments[1].sampleCount, 0);
             EXPECT_EQ(m.instruments[1].samples[0], &empty_sample);
         }},
        {"the file ends inside the sample headers",
         [&] {
             XmLayout layout;
             Bytes bytes = base().build(&layout);
             bytes.resize(layout.sampleHeaders[1][0] + 20);
             return bytes;
         },
         "the file ends inside the sample headers of instrument 2",
         [](const TrackerModule& m) { EXPECT_EQ(m.instruments[1].sampleCount, 0); }},
        {"the file ends inside looped sample data",
         [&] {
             XmLayout layout;
             Bytes bytes = base().build(&layout);
             bytes.resize(layout.sampleData[0][0] + 2 * 30 + 1);
             return bytes;
         },
         "the 30 of its 100 frames there are kept, silence up to frame 100",
         [&](const TrackerModule& m) {
             const Sample& sample = *m.instruments[0].samples[0];
             EXPECT_EQ(sample.length, 100u);
             EXPECT_EQ(sample.loopType, LoopForward);
             EXPECT_EQ(sample.loopLength, 90u);
             EXPECT_EQ(std::memcmp(sample.data, source.data(), 30 * 2), 0);
             for (uint32_t i = 30; i < 100; ++i) EXPECT_EQ(sample.data[i], 0) << i;
             EXPECT_EQ(m.instruments[1].sampleCount, 0);  // after the end: silent
         }},
        {"the file ends inside sample data",
         [&] {
             XmWriter writer = base();
             writer.instruments[0].samples[0].loopBits = 0;
             XmLayout layout;
             Bytes bytes = writer.build(&layout);
             bytes.resize(layout.sampleData[0][0] + 2 * 70);
             return bytes;
         },
         "the file ends inside the data of instrument 1 sample 0 at byte",
         [&](const TrackerModule& m) {
             const Sample& sample = *m.instruments[0].samples[0];
             EXPECT_EQ(sample.length, 70u);
             EXPECT_EQ(std::memcmp(sample.data, source.data(), 70 * 2), 0);
         }},
        {"a sample length past the end of the file",
         [&] {
             return build(base(), [](Bytes& b, const XmLayout& l) { put32(b, l.sampleHeaders[1][0], 0xFFFFFFFF); });
         },
         "the 3 of its 4294967295 frames there are kept",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.instruments[1].samples[0]->length, 3u);
             EXPECT_EQ(m.instruments[1].samples[0]->data[2], 0x7F00);
         }},
        {"the file ends inside ADPCM data, old layout",
         [&] {
             XmWriter writer = base(0x0103);
             std::vector<int16_t> decoded;
             XmSampleSpec& adpcm = writer.instruments[1].samples[0];
             adpcm.packed = adpcm_sample(45, decoded);
             adpcm.packedLength = 45;
             adpcm.reserved = 0xAD;
             Bytes bytes = writer.build();
             bytes.resize(bytes.size() - 10);  // 39 bytes stored: 13 bytes, 26 frames of nibbles remain
             return bytes;
         },
         "the 26 of its 45 frames there are kept",
         [&](const TrackerModule& m) {
             std::vector<int16_t> decoded;
             adpcm_sample(45, decoded);
             decoded.resize(26);
             expect_frames(*m.instruments[1].samples[0], decoded);
             expect_frames(*m.instruments[0].samples[0], source);
         }},
        {"the file ends inside the patterns, old layout",
         [&] {
             XmLayout layout;
             Bytes bytes = base(0x0102).build(&layout);
             bytes.resize(layout.patterns[0] + 12);
             return bytes;
         },
         "the file ends inside pattern 0's packed data",
         [](const TrackerModule& m) {
             EXPECT_EQ(m.patterns[0].cells[0].note, 49);
             EXPECT_EQ(m.instruments[0].sampleCount, 1);
             EXPECT_EQ(m.instruments[0].samples[0]->data, nullptr);  // its data lay after the patterns
         }},
        {"FLAC data",
         [&] {
             XmWriter writer = base();
             writer.instruments[1].samples[0].packed = {0x10, 0, 0, 0, 'f', 'L', 'a', 'C', 0, 0, 0, 0x22};
             writer.instruments[1].samples[0].packedLength = 12;
             return build(writer);
         },
         "instrument 2 sample 0 holds FLAC data, which is not supported: the sample is silent",
         [](const TrackerModule& m) { EXPECT_EQ(m.instruments[1].samples[0]->data, nullptr); }},
        {"a damaged Ogg stream",
         [&] {
             XmWriter writer = base();
             writer.instruments[1].samples[0].packed = {0x10, 0, 0, 0, 'O', 'g', 'g', 'S', 0, 2, 0, 0, 0, 0, 0, 0, 1};
             writer.instruments[1].samples[0].packedLength = 17;
             return build(writer);
         },
         "instrument 2 sample 0 holds an Ogg stream that is not Vorbis or is damaged: the sample is silent",
         [](const TrackerModule& m) { EXPECT_EQ(m.instruments[1].samples[0]->data, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> warnings;
        TrackerModule* module = load(c.file(), &warnings);
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(has_warning(warnings, c.warning)) << (warnings.empty() ? "no warning" : warnings[0]);
        c.check(*module);
        play_briefly(module);
        free_module(module);
    }
}

TEST(XmReader, RefusesWhatCannotBePlayedNamingTheFieldAndItsOffset) {
    using Bytes = std::vector<uint8_t>;
    using Layout = XmLayout;
    struct Corruption {
        const char* name;
        std::function<void(Bytes&, const Layout&)> alter;
        const char* message;  // part of the error text
        std::function<size_t(const Layout&)> offset;
    };
    auto at = [](size_t offset) { return [offset](const Layout&) { return offset; }; };
    const Corruption cases[] = {
        {"version 0x0101", [](Bytes& b, const Layout&) { b[58] = 1; },
         "XM version 0x0101 is not supported (only 0x0102 to 0x0104)", at(58)},
        {"version 0x0105", [](Bytes& b, const Layout&) { b[58] = 5; }, "XM version 0x0105 is not supported", at(58)},
        {"ends in the header", [](Bytes& b, const Layout&) { b.resize(100); }, "file ends inside the header", at(100)},
        {"header size 19", [](Bytes& b, const Layout&) { put32(b, 60, 19); }, "header size 19 below 20", at(60)},
        {"song length 0", [](Bytes& b, const Layout&) { put16(b, 64, 0); }, "song length 0", at(64)},
        {"256 orders", [](Bytes& b, const Layout&) { put16(b, 64, 256); }, "more than 255 orders", at(64)},
        {"no channels", [](Bytes& b, const Layout&) { put16(b, 68, 0); }, "channel count 0", at(68)},
        {"65 channels", [](Bytes& b, const Layout&) { put16(b, 68, 65); }, "65 channels: more than 64", at(68)},
        {"256 patterns", [](Bytes& b, const Layout&) { put16(b, 70, 256); }, "256 patterns: more than 255", at(70)},
        {"60000 patterns", [](Bytes& b, const Layout&) { put16(b, 70, 60000); }, "more than 255", at(70)},
        {"129 instruments", [](Bytes& b, const Layout&) { put16(b, 72, 129); }, "instrument count 129", at(72)},
        {"speed 256", [](Bytes& b, const Layout&) { put16(b, 76, 256); }, "initial speed 256", at(76)},
        {"tempo 0", [](Bytes& b, const Layout&) { put16(b, 78, 0); }, "initial tempo 0", at(78)},
        {"pattern header length 8", [](Bytes& b, const Layout& l) { put32(b, l.patterns[0], 8); },
         "pattern 0 header length 8 below 9", [](const Layout& l) { return l.patterns[0]; }},
        {"pattern of 300 rows", [](Bytes& b, const Layout& l) { put16(b, l.patterns[0] + 5, 300); }, "row count 300",
         [](const Layout& l) { return l.patterns[0] + 5; }},
    };
    auto loadXm = [](const uint8_t* bytes, size_t size, ModuleError* error) {
        return load_xm_module(bytes, size, error);
    };
    for (const Corruption& c : cases) {
        Fixture fixture;
        c.alter(fixture.bytes, fixture.layout);
        expect_refused(loadXm, fixture.bytes, c.name, c.message, c.offset(fixture.layout));
    }
    // Version 0x0102's pattern header is a byte shorter.
    Fixture old;
    old.writer.version = 0x0102;
    old.bytes = old.writer.build(&old.layout);
    put32(old.bytes, old.layout.patterns[0], 7);
    expect_refused(loadXm, old.bytes, "0x0102 pattern header length 7", "pattern 0 header length 7 below 8",
                   old.layout.patterns[0]);
}

// Every prefix of a file is refused cleanly (no read past its end) while it
// ends inside the header; from there on it loads with a warning naming where
// the file ends, and plays.
TEST(XmReader, EveryTruncationIsRefusedInTheHeaderAndRepairedAfterIt) {
    Fixture fixture;
    const size_t dataEnd = fixture.bytes.size() - fixture.writer.trailer.size();
    std::vector<std::vector<uint8_t>> files = {fixture.bytes};
    std::vector<size_t> ends = {dataEnd};
    fixture.writer.version = 0x0102;
    files.push_back(fixture.writer.build());
    ends.push_back(files.back().size() - fixture.writer.trailer.size());
    std::vector<uint8_t> real;
    if (platform::readFileBytes(xm_test_module("libxm_effect_memory.xm").c_str(), real)) {
        files.push_back(real);
        ends.push_back(real.size());
    }
    for (size_t f = 0; f < files.size(); ++f) {
        const size_t headerEnd = 60 + (files[f][60] | files[f][61] << 8);
        for (size_t size = 0; size <= ends[f]; ++size) {
            ModuleError error;
            std::vector<std::string> warnings;
            TrackerModule* module = load_xm_module(files[f].data(), size, &error, &warnings);
            if (size < headerEnd) {
                EXPECT_EQ(module, nullptr) << "file " << f << " cut at " << size;
                EXPECT_LE(error.offset, size);
            } else {
                ASSERT_NE(module, nullptr) << "file " << f << " cut at " << size << ": " << error.what;
                EXPECT_EQ(has_warning(warnings, "the file ends inside"), size < ends[f])
                    << "file " << f << " cut at " << size << ": " << (warnings.empty() ? "" : warnings.back());
                play_briefly(module, 2);
            }
            if (module) free_module(module);
        }
    }
}

// Seeded random damage: every result is a module or an error, never a crash
// or a read outside the file (run under AddressSanitizer to see the latter),
// and whatever loads plays.
TEST(XmReader, SurvivesRandomDamageAndPlaysWhatLoads) {
    const Fixture fixture;
    std::mt19937 random(1999);
    int loaded = 0;
    for (int round = 0; round < 2000; ++round) {
        std::vector<uint8_t> bytes = fixture.bytes;
        const int changes = 1 + int(random() % 4);
        for (int c = 0; c < changes; ++c) {
            const size_t at = 17 + random() % (bytes.size() - 17);
            bytes[at] = random() % 3 == 0 ? uint8_t(0xFF) : uint8_t(random());
        }
        if (random() % 4 == 0) bytes.resize(17 + random() % (bytes.size() - 17));
        ModuleError error;
        TrackerModule* module = load_xm_module(bytes.data(), bytes.size(), &error);
        if (!module) {
            EXPECT_FALSE(error.what.empty());
            EXPECT_LE(error.offset, bytes.size());
            continue;
        }
        ++loaded;
        play_briefly(module, 24);
        free_module(module);
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace
