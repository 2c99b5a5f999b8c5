// Speed of the tracker player's sequencer and mixer: a module built in code
// whose channels all play looped 16-bit samples, with a new note on every row
// (so every voice pair ramps in and out) and vibrato and volume slides between.
// Prints the render speed as a multiple of real time and the mixer's cost per
// voice-frame, counted two ways: per voice heard (frames mixed times voices
// with a gain, fading in or out included), and per voice active (times every
// voice holding a sample, the silent ones too: old notes faded out on a looped
// sample, which the mixer only moves on). Each set of the mixer's inner loops
// this processor runs is measured.
// Both figures come from the thread's CPU time, so that time the thread waits
// for a core is not counted: the mixer's share is the time of a pass less that
// of the same pass without mixing (the samples all loop, so the sequencer
// plays the same either way; timing each mix call would cost more than some
// calls). Each is the best of many short passes, so that other work on a
// shared machine, which can slow a core by a third for seconds at a time,
// disturbs them little; the figure from the median passes is printed beside
// it. --quick renders a little of one pass, so that the test suite can run the
// benchmark.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "MixKernels.h"
#include "Mixer.h"
#include "Sequencer.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

namespace {

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

constexpr int Rate = 44100;
constexpr int Rows = 64;
constexpr int BlockFrames = 884;

// How much is rendered: per pass, and how many passes.
struct Length {
    double seconds;
    int passes;
};
constexpr Length FullLength{7.68, 15};  // a pass plays the pattern once
constexpr Length QuickLength{2.0, 1};

// Records of the benchmark module; the vectors own everything.
struct BenchModule {
    TrackerModule module{};
    Pattern pattern{};
    std::vector<PatternCell> cells;
    std::vector<Instrument> instruments;
    std::deque<Sample> samples;
    std::deque<std::vector<int16_t>> data;
};

Sample* add_sample(BenchModule& bench, uint32_t length, uint32_t loopStart, uint8_t loopType, double cycle) {
    std::vector<int16_t> frames(length + 512, 0);
    for (uint32_t i = 0; i < length; ++i)
        frames[i] = int16_t(12000.0 * std::sin(6.283185307179586 * i / cycle) + 3000.0 * std::sin(0.37 * i));
    const uint32_t loopLength = length - loopStart;
    frames[length] = loopType == LoopForward ? frames[loopStart] : frames[length - 1];
    bench.data.push_back(std::move(frames));
    Sample sample{};
    sample.data = bench.data.back().data();
    sample.length = length;
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    sample.loopType = loopType;
    sample.volume = 48;
    sample.panning = 128;
    bench.samples.push_back(sample);
    return &bench.samples.back();
}

void build(BenchModule& bench, int channels) {
    TrackerModule& module = bench.module;
    module.header.songLength = 1;
    module.header.channelCount = uint8_t(channels);
    module.header.patternCount = 1;
    module.header.initialSpeed = 6;
    module.header.initialTempo = 125;

    for (int i = 0; i < 4; ++i) {
        Sample* sample =
            add_sample(bench, 6000 + 1500 * uint32_t(i), 1000, i % 2 ? LoopPingPong : LoopForward, 20.0 + 7.0 * i);
        Instrument instrument{};
        for (const Sample*& slot : instrument.samples) slot = &empty_sample;
        instrument.samples[0] = sample;
        instrument.sampleCount = 1;
        if (i == 1) {
            // A decaying volume envelope with a sustain point.
            const EnvelopePoint points[] = {{0, 64}, {20, 40}, {60, 48}};
            std::memcpy(instrument.block.volumeEnvelope, points, sizeof points);
            instrument.block.volumePointCount = 3;
            instrument.block.volumeSustainPoint = 2;
            instrument.block.volumeEnvelopeType = EnvelopeOn | EnvelopeSustain;
        }
        instrument.block.autoVibratoDepth = uint8_t(4 * i);
        instrument.block.autoVibratoRate = 8;
        bench.instruments.push_back(instrument);
    }
    module.header.instrumentCount = uint8_t(bench.instruments.size());
    module.instruments = bench.instruments.data();

    bench.cells.assign(size_t(Rows) * size_t(channels), PatternCell{});
    for (int row = 0; row < Rows; ++row) {
        for (int c = 0; c < channels; ++c) {
            PatternCell& cell = bench.cells[size_t(row) * size_t(channels) + size_t(c)];
            cell.note = uint8_t(37 + (c * 5 + row * 7) % 36);
            cell.instrument = uint8_t(1 + (c + row) % 4);
            cell.volumeColumn = uint8_t(0x10 + 24 + (c * 3 + row) % 40);
            cell.effect = (c + row) % 3 == 0 ? 4 : 10;  // vibrato or volume slide
            cell.parameter = (c + row) % 3 == 0 ? 0x46 : 0x01;
        }
    }
    bench.pattern.rowCount = Rows;
    bench.pattern.cells = bench.cells.data();
    module.patterns = &bench.pattern;
}

struct Pass {
    double seconds;       // CPU time
    double frames;        // rendered
    double voiceFrames;   // frames times voices heard
    double activeFrames;  // frames times voices holding a sample
};

struct Result {
    double realTime;             // seconds of audio per second of work
    double nsPerVoiceFrame;      // mixer only, per sounding voice-frame
    double medianPerVoiceFrame;  // the same from the median passes
    double nsPerActiveFrame;     // mixer only, per frame of a voice holding a sample
    double voices;               // average voices heard
    double active;               // average voices holding a sample, heard or not
};

// A voice is heard when it has a sample and a gain, or a gain it ramps from.
bool sounding(const Voice& voice) {
    return voice.sample && (voice.leftGain | voice.rightGain | voice.currentLeftGain | voice.currentRightGain) != 0;
}

// Renders a pass, mixing with `kernels`, or without mixing when null.
Pass run_pass(int channels, const Length& length, const MixKernels* kernels) {
    BenchModule bench;
    build(bench, channels);
    TrackerPlayer player(bench.module, 192, Rate);

    alignas(16) static float mix[2 * BlockFrames];
    static int16_t pcm[2 * BlockFrames];
    const long blocks = long(length.seconds * Rate / BlockFrames);
    double voiceFrames = 0.0;
    double activeFrames = 0.0;
    const double start = cpu_seconds();
    for (long b = 0; b < blocks; ++b) {
        std::memset(mix, 0, sizeof mix);
        int done = 0;
        while (done < BlockFrames) {
            if (player.framesLeftInTick == 0) {
                on_tick(player);
                player.framesLeftInTick = player.framesPerTick;
            }
            const int n = std::min(player.framesLeftInTick, BlockFrames - done);
            int heard = 0;
            int active = 0;
            for (const Voice& voice : player.voices) {
                heard += sounding(voice);
                active += voice.sample != nullptr;
            }
            voiceFrames += double(heard) * n;
            activeFrames += double(active) * n;
            if (kernels)
                mix_voices(player.voices, mix + 2 * done, n, player.output.rampLength, *kernels, player.gainUnit);
            done += n;
            player.framesLeftInTick -= n;
        }
        convert_to_pcm16(pcm, mix, BlockFrames);
    }
    return Pass{cpu_seconds() - start, double(blocks) * BlockFrames, voiceFrames, activeFrames};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Passes with and without mixing take turns, so that both meet the same
// spells of a busy machine.
Result run(int channels, const Length& length, const MixKernels& kernels) {
    std::vector<double> mixed, sequenced;
    Pass pass{};
    for (int p = 0; p < length.passes; ++p) {
        pass = run_pass(channels, length, &kernels);
        mixed.push_back(pass.seconds);
        sequenced.push_back(run_pass(channels, length, nullptr).seconds);
    }
    const double best = *std::min_element(mixed.begin(), mixed.end());
    const double mixing = std::max(best - *std::min_element(sequenced.begin(), sequenced.end()), 0.0);
    const double medianMixing = std::max(median(mixed) - median(sequenced), 0.0);
    return Result{
        pass.frames / Rate / best,        mixing * 1e9 / pass.voiceFrames, medianMixing * 1e9 / pass.voiceFrames,
        mixing * 1e9 / pass.activeFrames, pass.voiceFrames / pass.frames,  pass.activeFrames / pass.frames};
}

}  // namespace

int main(int argc, char** argv) {
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    if (argc > 2 || (argc == 2 && !quick)) {
        std::fprintf(stderr, "usage: tracker_mixer [--quick]\n");
        return 2;
    }
    const Length& length = quick ? QuickLength : FullLength;
    std::printf("tracker mixer: best of %d passes of %.2f s of audio at %d Hz, new notes every row, ramps on\n",
                length.passes, length.seconds, Rate);
    std::vector<const MixKernels*> sets = {&best_mix_kernels()};
    if (!quick && sets[0] != &baseline_mix_kernels()) sets.push_back(&baseline_mix_kernels());
    for (const MixKernels* kernels : sets) {
        for (int channels : {8, 32}) {
            const Result result = run(channels, length, *kernels);
            std::printf("  %-8s %2d busy channels, %4.1f voices heard of %4.1f active: %5.0fx real time, "
                        "mixer %.2f ns per heard voice-frame (median pass %.2f), %.2f per active\n",
                        kernels->name, channels, result.voices, result.active, result.realTime, result.nsPerVoiceFrame,
                        result.medianPerVoiceFrame, result.nsPerActiveFrame);
        }
    }
    return 0;
}
