// Process tests of trackplayer on standard XM files and of xm2compact: every
// test module renders, the formats are told apart by content, damaged files
// are refused with exit code 2 or repaired with a warning, and a converted
// module plays like the XM it came from to within each codec's noise.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AudioCheck.h"
#include "FileBytes.h"
#include "ModuleFixture.h"
#include "ModuleWriter.h"
#include "Process.h"
#include "TrackerEngine.h"
#include "XmFixture.h"
#include "XmReader.h"

namespace {

std::vector<uint8_t> read_bytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    platform::readFileBytes(path.c_str(), bytes);
    return bytes;
}

bool write_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    return writeFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

ProcessResult render(const std::string& module, const std::string& wav) {
    return runProcess(programPath("trackplayer"), {"--module", module, "--wav", wav});
}

// Signal-to-noise ratio of `other` against `reference`, both interleaved stereo.
double snr_db(const std::vector<int16_t>& reference, const std::vector<int16_t>& other) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < other.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(reference[i]) - other[i]) * (double(reference[i]) - other[i]);
    }
    return noise == 0 ? INFINITY : 10 * std::log10(signal / noise);
}

const char* const Modules[] = {
    "drozerix_bit_loader.xm",    "drozerix_crush.xm",           "drozerix_dream_candy.xm",
    "libxm_effect_memory.xm",    "libxm_pattern_loop_quirk.xm", "libxm_pitch_slides_amiga.xm",
    "libxm_sample_ping_pong.xm", "libxm_volume_envelope.xm",    "libxmp_test.xm",
    "openmpt_test.xm",
};

TEST(TrackplayerXm, RendersEveryTestModuleForOnePass) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    TempDir dir;
    for (const std::string name : Modules) {
        SCOPED_TRACE(name);
        const std::string wav = dir.path + "/out.wav";
        const ProcessResult result = render(xm_test_module(name), wav);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.err, "");
        const std::vector<int16_t> samples = readWavSamples(wav);
        EXPECT_GT(samples.size(), 44100u);
        // openmpt_test.xm is silent by its content: its notes name no
        // instrument on a fresh channel, or one beyond its instrument count.
        EXPECT_EQ(measureSamples(samples).silent, name == "openmpt_test.xm");
        // --info names the rules and the frequency table.
        const ProcessResult info = runProcess(programPath("trackplayer"), {"--module", xm_test_module(name), "--info"});
        const bool amiga = name.find("amiga") != std::string::npos;
        EXPECT_NE(info.out.find(amiga ? "\nrules: standard XM, Amiga frequency table\n"
                                      : "\nrules: standard XM, linear frequencies\n"),
                  std::string::npos)
            << info.out;
    }
}

TEST(TrackplayerXm, TellsTheFormatsApartByContentNotByName) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    TempDir dir;
    const std::string xmAsBin = dir.path + "/module.bin";
    ASSERT_TRUE(write_bytes(xmAsBin, read_bytes(xm_test_module("libxm_effect_memory.xm"))));
    ModuleWriter writer(1, 6, 125);
    writer.addPattern(8);
    writer.setCell(0, 0, 0, PatternCell{49, 1, 0, 0, 0});
    InstrumentSpec instrument;
    SampleSpec tone;
    tone.pcm.resize(400);
    for (size_t i = 0; i < tone.pcm.size(); ++i) tone.pcm[i] = int16_t(9000 * std::sin(double(i) * 0.25));
    tone.type = 1;
    tone.loopEnd = 400;
    instrument.samples = {tone};
    writer.addInstrument(instrument);
    std::vector<uint8_t> image;
    ASSERT_TRUE(writer.build(image));
    const std::string imageAsXm = dir.path + "/module.xm";
    ASSERT_TRUE(write_bytes(imageAsXm, image));

    for (const std::string& path : {xmAsBin, imageAsXm}) {
        const ProcessResult result = render(path, dir.path + "/" + std::to_string(path.size()) + ".wav");
        EXPECT_EQ(result.exitCode, 0) << path << ": " << result.err;
    }
    ASSERT_EQ(render(xm_test_module("libxm_effect_memory.xm"), dir.path + "/direct.wav").exitCode, 0);
    EXPECT_EQ(read_bytes(dir.path + "/direct.wav"),
              read_bytes(dir.path + "/" + std::to_string(xmAsBin.size()) + ".wav"));
}

// drozerix_bit_loader.xm, 16110 bytes: header to 336, 23 patterns to 10561,
// then 4 instruments of 263 + 40 header bytes, each followed by its sample data.
// What cannot be played is refused with exit code 2 and the error; what can
// is repaired, played and converted, with a warning line naming the repair.
TEST(TrackplayerXm, RefusesWhatCannotBePlayedAndWarnsOfWhatItRepairs) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    const std::vector<uint8_t> original = read_bytes(xm_test_module("drozerix_bit_loader.xm"));
    ASSERT_EQ(original.size(), 16110u);
    const size_t firstInstrument = 16110 - 4 * (263 + 40) - (200 + 1269 + 2668 + 200);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int exitCode;
        std::string message;  // in the line after "error: FILE: " or "warning: FILE: "
    };
    auto truncated = [&](size_t size) { return std::vector<uint8_t>(original.begin(), original.begin() + long(size)); };
    auto patched = [&](auto change) {
        std::vector<uint8_t> bytes = original;
        change(bytes);
        return bytes;
    };
    const Case cases[] = {
        // Without the signature the file is read as a module image.
        {"cut in the signature", truncated(10), 2, "at byte 0\n"},
        {"cut in the header", truncated(70), 2, "file ends inside the header at byte 70"},
        {"200 channels", patched([](auto& b) { put16(b, 68, 200); }), 2,
         "200 channels: more than 64 are not supported at byte 68"},
        {"300 patterns", patched([](auto& b) { put16(b, 70, 300); }), 2,
         "300 patterns: more than 255 are not supported"},
        {"version 0x0105", patched([](auto& b) { put16(b, 58, 0x0105); }), 2,
         "XM version 0x0105 is not supported (only 0x0102 to 0x0104) at byte 58"},
        {"cut in a pattern header", truncated(340), 0,
         "the file ends inside the header of pattern 0 at byte 340: it and what follows are empty\n"},
        {"cut in pattern data", truncated(1000), 0, "'s packed data at byte 1000: its rows from"},
        {"cut in an instrument", truncated(firstInstrument + 100), 0,
         "the file ends inside the header of instrument 1 at byte " + std::to_string(firstInstrument + 100)},
        {"cut in sample data", truncated(original.size() - 50), 0,
         "the file ends inside the data of instrument 4 sample 0 at byte 16060: the 150 of its 200 frames there "
         "are kept"},
        {"absurd sample length", patched([&](auto& b) { put32(b, firstInstrument + 263, 0x7FFFFFFF); }), 0,
         "the file ends inside the data of instrument 1 sample 0 at byte 16110"},
    };
    TempDir dir;
    const std::string path = dir.path + "/damaged.xm";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(write_bytes(path, c.bytes));
        for (const std::string& program : {programPath("trackplayer"), std::string(XM2COMPACT)}) {
            const ProcessResult result = program == XM2COMPACT
                                             ? runProcess(program, {path, dir.path + "/out.bin"})
                                             : runProcess(program, {"--module", path, "--wav", dir.path + "/out.wav"});
            EXPECT_EQ(result.exitCode, c.exitCode) << program << ": " << result.err;
            EXPECT_EQ(result.signal, 0);
            const std::string prefix = (c.exitCode == 0 ? "warning: " : "error: ") + path + ": ";
            EXPECT_EQ(result.err.compare(0, prefix.size(), prefix), 0) << program << ": " << result.err;
            EXPECT_NE(result.err.find(c.message), std::string::npos) << program << ": " << result.err;
        }
    }
}

// An XM file shows its title, tracker and the names of its instruments and
// samples in the banner and in --info, and its samples as the PCM they are;
// control bytes in a name are shown as blanks.
TEST(TrackplayerXm, ShowsItsNamesAndSampleWidths) {
    XmWriter writer;
    writer.addPattern(4);
    writer.cell(0, 0, 0) = PatternCell{49, 1, 0, 0, 0};
    XmInstrumentSpec instrument;
    XmSampleSpec narrow, wide;
    narrow.frames.assign(100, int16_t(0x1200));
    wide.frames.assign(50, int16_t(-300));
    wide.sixteenBit = true;
    instrument.samples = {narrow, wide};
    writer.instruments = {instrument};
    std::vector<uint8_t> bytes = writer.build();
    bytes[17 + 3] = 0x1B;  // "fix" ESC "ure" in the title
    TempDir dir;
    const std::string path = dir.path + "/names.xm";
    ASSERT_TRUE(write_bytes(path, bytes));

    const ProcessResult info = runProcess(programPath("trackplayer"), {path, "--info"});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    EXPECT_NE(info.out.find("module: " + path + ", " + std::to_string(bytes.size()) +
                            " bytes\ntitle: fix ure\ntracker: tests\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  1: \"instrument\", 2 samples\n"
                            "    sample 0: \"sample\", 100 frames, no loop, 8-bit PCM, 200 bytes decoded\n"
                            "    sample 1: \"sample\", 50 frames, no loop, 16-bit PCM, 100 bytes decoded\n"),
              std::string::npos)
        << info.out;

    const ProcessResult render = runProcess(programPath("trackplayer"), {path, "--wav", dir.path + "/names.wav"});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(render.out, "File:          " + path +
                              "\n"
                              "Title:         fix ure\n"
                              "Tracker:       tests\n"
                              "Instruments:\n"
                              "   1 instrument\n"
                              "       sample\n"
                              "       sample\n"
                              "Channels:      2, 1 patterns, 1 instruments\n");
}

// One pass of an XM file played by the rules of module images (which an
// image converted from it plays by), at the level XM files start at.
std::vector<int16_t> render_by_image_rules(const std::string& path) {
    const std::vector<uint8_t> bytes = read_bytes(path);
    ModuleError error;
    std::unique_ptr<TrackerModule, void (*)(TrackerModule*)> module(load_xm_module(bytes.data(), bytes.size(), &error),
                                                                    free_module);
    EXPECT_NE(module, nullptr) << error.what << " at byte " << error.offset;
    if (!module) return {};
    module->rules = RulesCompact;
    TrackerEngine engine(*module, XmStartingGlobalVolume);
    engine.set_passes(1);
    std::vector<int16_t> frames;
    std::vector<int16_t> block(2 * size_t(engine.block_frames()));
    while (const int got = engine.render(block.data(), engine.block_frames()))
        frames.insert(frames.end(), block.begin(), block.begin() + 2 * got);
    return frames;
}

// Converts with every codec and renders both ways: the image as trackplayer
// plays it, the XM by the rules of images (an XM file itself plays by the
// standard rules, which images do not follow). The figures: what each codec
// reaches on these modules, a few dB below, so a conversion that loses
// level, pitch, timing or the side a sound is heard on fails. Chip-music
// samples (short square waves) are hard for the ADPCM and GSM coders and
// hardest for TrueSpeech, a speech codec that keeps little of them.
TEST(Xm2compact, ConvertedModulesPlayLikeTheXmToWithinTheCodecsNoise) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    struct Codec {
        const char* name;
        double minimumSnr;  // dB, over the whole stereo render
    };
    const Codec codecs[] = {{"alaw", 27},    {"mulaw", 27}, {"msadpcm", 6},
                            {"imaadpcm", 3}, {"gsm", 4},    {"truespeech", 0.5}};
    struct Module {
        const char* name;
        bool everyCodec;
    };
    // Exact panning mirror and a G64 on the first row; panning envelopes and
    // samples stored at a third; volume-column panning beside set-volume.
    const Module modules[] = {{"drozerix_bit_loader.xm", true}, {"libxmp_test.xm", true}, {"drozerix_crush.xm", false}};
    TempDir dir;
    for (const Module& module : modules) {
        const std::vector<int16_t> direct = render_by_image_rules(xm_test_module(module.name));
        ASSERT_FALSE(direct.empty());
        for (const Codec& codec : codecs) {
            if (!module.everyCodec && std::string(codec.name) != "alaw") continue;
            SCOPED_TRACE(std::string(module.name) + " " + codec.name);
            const std::string image = dir.path + "/converted.bin";
            const ProcessResult converted =
                runProcess(XM2COMPACT, {xm_test_module(module.name), image, "--codec", codec.name});
            ASSERT_EQ(converted.exitCode, 0) << converted.err;
            EXPECT_NE(converted.out.find(std::string(": ") + codec.name + ", "), std::string::npos) << converted.out;
            EXPECT_NE(converted.out.find(" dB\n"), std::string::npos) << converted.out;

            const std::vector<uint8_t> bytes = read_bytes(image);
            ModuleError error;
            EXPECT_NE(TrackerEngine::load(bytes.data(), bytes.size(), &error), nullptr)
                << error.what << " at byte " << error.offset;

            const std::string wav = dir.path + "/converted.wav";
            ASSERT_EQ(render(image, wav).exitCode, 0);
            const std::vector<int16_t> played = readWavSamples(wav);
            EXPECT_EQ(played.size(), direct.size());
            const double snr = snr_db(direct, played);
            RecordProperty(std::string(module.name) + "_" + codec.name + "_snr_db", std::to_string(snr));
            EXPECT_GE(snr, codec.minimumSnr);
        }
    }
}

TEST(Xm2compact, RefusesBadArgumentsAndFiles) {
    if (!have_xm_test_modules()) GTEST_SKIP() << "no XM test modules in " << XM_TESTDATA_DIR;
    TempDir dir;
    const std::string xm = xm_test_module("libxm_effect_memory.xm");
    const std::string notXm = dir.path + "/image.bin";
    ASSERT_TRUE(write_bytes(notXm, {1, 1, 0, 0, 1, 0}));
    // A 33-channel XM plays, but module images hold 32 channels.
    XmWriter wide;
    wide.channels = 33;
    wide.addPattern(4);
    const std::string wideXm = dir.path + "/wide.xm";
    ASSERT_TRUE(write_bytes(wideXm, wide.build()));
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const Case cases[] = {
        {{xm, dir.path + "/o.bin", "--codec", "opus"}, "xm2compact: unknown codec 'opus'"},
        {{xm, dir.path + "/o.bin", "--amplify", "256"}, "xm2compact: --amplify takes a whole number from 0 to 255"},
        {{xm}, "xm2compact: expected an input and an output file"},
        {{dir.path + "/missing.xm", dir.path + "/o.bin"}, "error: " + dir.path + "/missing.xm: cannot read"},
        {{notXm, dir.path + "/o.bin"}, "error: " + notXm + ": not an XM file"},
        {{wideXm, dir.path + "/o.bin"}, "error: " + wideXm + ": 33 channels: module images hold at most 32 at byte 68"},
    };
    for (const Case& c : cases) {
        const ProcessResult result = runProcess(XM2COMPACT, c.args);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_EQ(result.err.compare(0, c.error.size(), c.error), 0) << result.err;
    }
    EXPECT_TRUE(read_bytes(dir.path + "/o.bin").empty());  // nothing written
}

}  // namespace
