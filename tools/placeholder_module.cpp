// Writes the short stand-in module trackplayer embeds until its composed module
// exists: four channels, a lead, a bass, a drum kit and a hi-hat, with samples
// synthesised here and stored with five different codecs.
//   placeholder_module OUT
#include <cmath>
#include <cstdio>
#include <vector>

#include "ModuleWriter.h"

namespace {

constexpr int Channels = 4;
constexpr int Rows = 32;
constexpr double SampleRate = 8000.0;

// Deterministic noise: a 32-bit linear congruential generator.
struct Noise {
    uint32_t state = 0x1234567u;
    double next() {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

int16_t clip(double value) { return int16_t(std::lrint(std::fmax(-32768.0, std::fmin(32767.0, value)))); }

// A tone of 32-frame cycles (250 Hz at 8000 Hz, about C-4 at the player's
// reference rate) with decaying odd and even partials.
std::vector<int16_t> leadTone() {
    std::vector<int16_t> pcm(2048);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double phase = 2 * M_PI * double(i) / 32.0;
        pcm[i] = clip(9000 * std::sin(phase) + 3000 * std::sin(2 * phase) + 1500 * std::sin(3 * phase) +
                      700 * std::sin(5 * phase));
    }
    return pcm;
}

// A round bass of 64-frame cycles (one octave below the lead).
std::vector<int16_t> bassTone() {
    std::vector<int16_t> pcm(1024);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double phase = 2 * M_PI * double(i) / 64.0;
        pcm[i] = clip(12000 * std::sin(phase) + 2500 * std::sin(2 * phase));
    }
    return pcm;
}

// A kick: a sine falling from 150 Hz to 45 Hz under a fast decay.
std::vector<int16_t> kick() {
    std::vector<int16_t> pcm(2400);
    double phase = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / SampleRate;
        phase += 2 * M_PI * (45 + 105 * std::exp(-t * 30)) / SampleRate;
        pcm[i] = clip(20000 * std::sin(phase) * std::exp(-t * 9));
    }
    return pcm;
}

// A snare: noise and a short 180 Hz body under a fast decay.
std::vector<int16_t> snare() {
    std::vector<int16_t> pcm(2000);
    Noise noise;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double t = double(i) / SampleRate;
        pcm[i] = clip(14000 * noise.next() * std::exp(-t * 18) + 8000 * std::sin(2 * M_PI * 180 * t) * std::exp(-t * 40));
    }
    return pcm;
}

// A closed hi-hat: differentiated noise, very short.
std::vector<int16_t> hat() {
    std::vector<int16_t> pcm(600);
    Noise noise;
    noise.state = 0xBEEF;
    double previous = 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const double white = noise.next();
        pcm[i] = clip(9000 * (white - previous) * std::exp(-double(i) / SampleRate * 60));
        previous = white;
    }
    return pcm;
}

PatternCell note(int semitoneFromC4, int instrument, int volumeColumn = 0, int effect = 0, int parameter = 0) {
    return PatternCell{uint8_t(49 + semitoneFromC4), uint8_t(instrument), uint8_t(volumeColumn), uint8_t(effect),
                       uint8_t(parameter)};
}
constexpr PatternCell KeyOff{97, 0, 0, 0, 0};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: placeholder_module OUT\n");
        return 2;
    }
    ModuleWriter module(Channels, 6, 131);

    // 1: lead, IMA ADPCM, forward loop over its last 1024 frames; a volume
    // envelope with sustain and a slow auto-vibrato.
    InstrumentSpec lead;
    ModuleWriter::setEnvelope(lead.block, true, {{0, 0}, {4, 64}, {16, 40}, {60, 0}}, EnvelopeOn | EnvelopeSustain, 2);
    lead.block.volumeFadeout = 0x300;
    lead.block.autoVibratoDepth = 6;
    lead.block.autoVibratoRate = 12;
    lead.block.autoVibratoSweep = 24;
    SampleSpec leadSample;
    leadSample.pcm = leadTone();
    leadSample.codec = CodecImaAdpcm;
    leadSample.type = 1;
    leadSample.loopStart = 1024;
    leadSample.loopEnd = 2048;
    leadSample.volume = 44;
    lead.samples = {leadSample};
    const int leadInstrument = module.addInstrument(lead);

    // 2: bass, MS ADPCM, ping-pong loop; a decaying volume envelope and a
    // panning envelope that sways from side to side in a loop.
    InstrumentSpec bass;
    ModuleWriter::setEnvelope(bass.block, true, {{0, 64}, {20, 48}, {80, 20}}, EnvelopeOn);
    ModuleWriter::setEnvelope(bass.block, false, {{0, 32}, {24, 20}, {48, 44}}, EnvelopeOn | EnvelopeLoop, 0, 1, 2);
    bass.block.volumeFadeout = 0x400;
    SampleSpec bassSample;
    bassSample.pcm = bassTone();
    bassSample.codec = CodecMsAdpcm;
    bassSample.type = 2;
    bassSample.loopStart = 256;
    bassSample.loopEnd = 1024;
    bassSample.relativeNote = -12;
    bass.samples = {bassSample};
    const int bassInstrument = module.addInstrument(bass);

    // 3: drum kit, kick (A-law) below C-4 and snare (GSM 06.10) from C-4 up.
    InstrumentSpec drums;
    for (int n = 48; n < 96; ++n) drums.block.noteSamples[n] = 1;
    ModuleWriter::setEnvelope(drums.block, true, {{0, 64}, {30, 0}}, EnvelopeOn);
    SampleSpec kickSample;
    kickSample.pcm = kick();
    kickSample.codec = CodecALaw;
    SampleSpec snareSample;
    snareSample.pcm = snare();
    snareSample.codec = CodecGsm610;
    snareSample.volume = 52;
    snareSample.panning = 150;
    drums.samples = {kickSample, snareSample};
    const int drumInstrument = module.addInstrument(drums);

    // 4: hi-hat, mu-law, lightly amplified.
    InstrumentSpec hats;
    ModuleWriter::setEnvelope(hats.block, true, {{0, 64}, {6, 0}}, EnvelopeOn);
    SampleSpec hatSample;
    hatSample.pcm = hat();
    hatSample.codec = CodecMuLaw;
    hatSample.amplification = 8;
    hatSample.volume = 36;
    hatSample.panning = 90;
    hats.samples = {hatSample};
    const int hatInstrument = module.addInstrument(hats);

    // Two chord shapes over a walking bass; pattern 2 ends the loop with a fill.
    const int chords[2][4] = {{0, 4, 7, 12}, {-3, 0, 4, 9}};
    const int bassLine[2][4] = {{0, 0, 7, 5}, {-3, -3, 2, 4}};
    for (int p = 0; p < 3; ++p) {
        const int pattern = module.addPattern(Rows);
        const int shape = p == 1 ? 1 : 0;
        for (int row = 0; row < Rows; ++row) {
            if (row % 8 == 0) module.setCell(pattern, row, 0, note(chords[shape][row / 8], leadInstrument, 0, 4, 0x34));
            if (row % 8 == 6) module.setCell(pattern, row, 0, KeyOff);
            if (row % 4 == 0) module.setCell(pattern, row, 1, note(bassLine[shape][row / 8] - 12, bassInstrument));
            if (row % 4 == 2) module.setCell(pattern, row, 1, PatternCell{0, 0, 0, 10, 0x02});
            if (row % 8 == 0) module.setCell(pattern, row, 2, note(-12, drumInstrument));
            if (row % 8 == 4) module.setCell(pattern, row, 2, note(0, drumInstrument));
            if (row % 2 == 1) module.setCell(pattern, row, 3, note(0, hatInstrument, row % 4 == 1 ? 0x40 : 0x28));
        }
        if (p == 2)
            for (int row = 28; row < Rows; ++row)
                module.setCell(pattern, row, 2, note(0, drumInstrument, 0x28 + 8 * (row - 28)));
    }
    module.setOrder({0, 1, 0, 2}, 0);

    std::vector<uint8_t> image;
    if (!module.build(image)) {
        std::fprintf(stderr, "placeholder_module: a sample could not be encoded\n");
        return 1;
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(image.data(), 1, image.size(), out) != image.size() || std::fclose(out) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    return 0;
}
