// Speed of the tracker player's sequencer and mixer: a module built in code
// whose channels all play looped 16-bit samples, with a new note on every row
// (so every voice pair ramps in and out) and vibrato and volume slides between.
// Prints the render speed as a multiple of real time and the mixer's cost per
// voice-frame (frames mixed times voices sounding, old notes fading included).
// The render speed is measured in the thread's CPU time, the mixer's share
// with the (cheaper to read) monotonic clock around each mix call; each figure
// is the best of several passes, so that other work on a shared machine
// disturbs them little. --quick: one pass of 2 s.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <vector>

#include "Mixer.h"
#include "Output.h"
#include "QuickMode.h"
#include "Sequencer.h"
#include "TrackerModule.h"

namespace {

double cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + 1e-9 * double(now.tv_nsec);
}

constexpr int Rate = 44100;
constexpr int Rows = 64;
constexpr int BlockFrames = 884;
double RenderSeconds = 30.0;  // per pass
int Passes = 5;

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
    module.tickHandler = on_tick;

    for (int i = 0; i < 4; ++i) {
        Sample* sample = add_sample(bench, 6000 + 1500 * uint32_t(i), 1000, i % 2 ? LoopPingPong : LoopForward,
                                    20.0 + 7.0 * i);
        Instrument instrument{};
        for (Sample*& slot : instrument.samples) slot = &empty_sample;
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

struct Result {
    double realTime;        // seconds of audio per second of work
    double nsPerVoiceFrame;  // mixer only
    double voices;          // average voices sounding
};

Result run_pass(int channels) {
    configure_output(Rate);
    BenchModule bench;
    build(bench, channels);
    TrackerModule* module = &bench.module;
    start_sequencer(module, 192);

    alignas(16) static float mix[2 * BlockFrames];
    static int16_t pcm[2 * BlockFrames];
    const long blocks = long(RenderSeconds * Rate / BlockFrames);
    double mixSeconds = 0.0;
    double voiceFrames = 0.0;
    const double start = cpu_seconds();
    for (long b = 0; b < blocks; ++b) {
        std::memset(mix, 0, sizeof mix);
        int done = 0;
        while (done < BlockFrames) {
            if (module->framesLeftInTick == 0) {
                module->tickHandler(module);
                module->framesLeftInTick = module->framesPerTick;
            }
            const int n = std::min(module->framesLeftInTick, BlockFrames - done);
            int sounding = 0;
            for (const Voice& voice : voice_pool) sounding += voice.sample != nullptr;
            voiceFrames += double(sounding) * n;
            const auto mixStart = std::chrono::steady_clock::now();
            mix_voices(mix + 2 * done, n);
            mixSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - mixStart).count();
            done += n;
            module->framesLeftInTick -= n;
        }
        convert_to_pcm16(pcm, mix, BlockFrames);
    }
    const double seconds = cpu_seconds() - start;
    const double frames = double(blocks) * BlockFrames;
    return Result{frames / Rate / seconds, mixSeconds * 1e9 / voiceFrames, voiceFrames / frames};
}

Result run(int channels) {
    Result best = run_pass(channels);
    for (int pass = 1; pass < Passes; ++pass) {
        const Result result = run_pass(channels);
        if (result.realTime > best.realTime) best.realTime = result.realTime;
        if (result.nsPerVoiceFrame < best.nsPerVoiceFrame) best.nsPerVoiceFrame = result.nsPerVoiceFrame;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (takeQuickOption(argc, argv)) {
        RenderSeconds = 2.0;
        Passes = 1;
    }
    std::printf("tracker mixer: best of %d passes of %.0f s of audio at %d Hz, new notes every row, ramps on\n",
                Passes, RenderSeconds, Rate);
    for (int channels : {8, 32}) {
        const Result result = run(channels);
        std::printf("  %2d busy channels (%.1f voices sounding): %7.0fx real time, mixer %.2f ns per voice-frame\n",
                    channels, result.voices, result.realTime, result.nsPerVoiceFrame);
    }
    return 0;
}
