// Writes the module fuzzer's seed images: small modules built with
// ModuleWriter that between them use every codec, every loop type, the
// cross-fade, amplification, envelopes and the packed cell forms.
//   module_seeds DIR
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "ModuleWriter.h"

namespace {

std::vector<int16_t> tone(size_t frames, double period, double amplitude) {
    std::vector<int16_t> pcm(frames);
    for (size_t i = 0; i < frames; ++i)
        pcm[i] = int16_t(std::lrint(amplitude * std::sin(2 * M_PI * double(i) / period)));
    return pcm;
}

// One channel, one pattern of 8 rows playing instrument 1 with a few effects.
ModuleWriter oneInstrumentModule(const InstrumentSpec& instrument) {
    ModuleWriter module(2, 3, 125);
    const int pattern = module.addPattern(8);
    module.setCell(pattern, 0, 0, PatternCell{49, 1, 0x40, 0, 0});
    module.setCell(pattern, 2, 0, PatternCell{0, 0, 0, 4, 0x34});     // vibrato
    module.setCell(pattern, 3, 1, PatternCell{61, 1, 0, 0xA, 0x02});  // volume slide
    module.setCell(pattern, 5, 0, PatternCell{97, 0, 0, 0, 0});       // key off
    module.setCell(pattern, 7, 1, PatternCell{0, 0, 0, 0xF, 0x02});   // speed
    module.addInstrument(instrument);
    module.setOrder({0});
    return module;
}

bool write(const std::string& path, const ModuleWriter& module) {
    std::vector<uint8_t> image;
    if (!module.build(image)) return false;
    std::FILE* out = std::fopen(path.c_str(), "wb");
    return out && std::fwrite(image.data(), 1, image.size(), out) == image.size() && std::fclose(out) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: module_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const char* codecNames[] = {"alaw", "mulaw", "msadpcm", "imaadpcm", "gsm", "truespeech"};
    bool ok = true;
    for (uint32_t codec = 0; codec < CodecCount; ++codec) {
        InstrumentSpec instrument;
        ModuleWriter::setEnvelope(instrument.block, true, {{0, 64}, {8, 32}, {20, 0}}, EnvelopeOn | EnvelopeSustain, 1);
        instrument.block.volumeFadeout = 0x200;
        SampleSpec sample;
        sample.codec = codec;
        sample.pcm = tone(600, 24, 8000);
        sample.type = uint8_t(codec % 3);  // none, forward, ping-pong
        sample.loopStart = 100;
        sample.loopEnd = 500;
        sample.crossfadePercent = codec == 1 ? 50 : 0;
        sample.amplification = codec == 0 ? 16 : 0;
        instrument.samples = {sample};
        ok = write(dir + "/" + codecNames[codec], oneInstrumentModule(instrument)) && ok;
    }

    // Two instruments, one with no samples and one with a silent sample, and
    // a panning envelope with a loop.
    ModuleWriter module(4, 6, 140);
    const int first = module.addPattern(4);
    const int second = module.addPattern(16);
    module.setCell(first, 0, 0, PatternCell{40, 2, 0, 0, 0});
    module.setCell(first, 1, 1, PatternCell{52, 1, 0, 0, 0});
    module.setCell(second, 0, 3, PatternCell{30, 2, 0x20, 0xE, 0x61});  // pattern loop
    module.setCell(second, 4, 2, PatternCell{0, 0, 0, 0xB, 0x00});      // position jump
    InstrumentSpec silent;
    SampleSpec noData;
    noData.hasData = false;
    silent.samples = {noData};
    module.addInstrument(silent);
    InstrumentSpec panned;
    ModuleWriter::setEnvelope(panned.block, false, {{0, 0}, {10, 64}, {20, 32}}, EnvelopeOn | EnvelopeLoop, 0, 0, 2);
    panned.block.autoVibratoDepth = 8;
    panned.block.autoVibratoRate = 20;
    SampleSpec looped;
    looped.pcm = tone(300, 50, 12000);
    looped.type = 1;
    looped.loopEnd = 300;
    panned.samples = {looped};
    module.addInstrument(panned);
    module.addInstrument(InstrumentSpec{});
    module.setOrder({0, 1, 0}, 1);
    ok = write(dir + "/two_patterns", module) && ok;

    if (!ok) std::fprintf(stderr, "module_seeds: could not build or write the seeds\n");
    return ok ? 0 : 1;
}
