// The polyphonic synthesizer (machine type 2): envelopes, note handling,
// glide, unison, LFOs and the oscillator path of a voice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "AdsrEnvelope.h"
#include "AllMachines.h"
#include "PolySynthMachine.h"
#include "RenderSong.h"
#include "RuntimeRandom.h"
#include "SongWriter.h"
#include "WaveBank.h"

namespace {

// ---------------------------------------------------------------- envelope

AdsrEnvelope envelopeIn(int stage, float level, float step, int remaining) {
    AdsrEnvelope e;
    e.attackTime = 0.01f;
    e.decayTime = 0.02f;
    e.sustainLevel = 0.5f;
    e.releaseTime = 0.1f;
    e.stage = stage;
    e.level = level;
    e.step = step;
    e.remaining = remaining;
    return e;
}

TEST(AdsrEnvelope, StagesFollowEachOther) {
    AdsrEnvelope e;
    e.start(0.01f, 0.02f, 0.5f, 0.1f);  // attack 441 frames, decay 882 frames
    EXPECT_EQ(e.stage, AdsrEnvelope::attack);
    EXPECT_EQ(e.remaining, 441);
    EXPECT_FLOAT_EQ(e.step, float(1.0 / 44100 / 0.01f));
    e.advance(440);
    EXPECT_EQ(e.stage, AdsrEnvelope::attack);
    EXPECT_EQ(e.advance(1), 1.0f);
    EXPECT_EQ(e.stage, AdsrEnvelope::decay);
    EXPECT_EQ(e.remaining, 882);
    EXPECT_FLOAT_EQ(e.step, float(-0.5 / 44100 / 0.02f));
    EXPECT_EQ(e.advance(882), 0.5f);
    EXPECT_EQ(e.stage, AdsrEnvelope::sustain);
    EXPECT_EQ(e.remaining, AdsrEnvelope::forever);
    e.advance(100000);
    EXPECT_EQ(e.level, 0.5f);

    // Sustain 0: the end of the decay is the end of the note.
    AdsrEnvelope percussive;
    percussive.start(0.01f, 0.02f, 0.0f, 0.1f);
    percussive.advance(441);
    percussive.advance(882);
    EXPECT_EQ(percussive.stage, AdsrEnvelope::idle);
    EXPECT_EQ(percussive.level, 0.0f);
}

TEST(AdsrEnvelope, BlockOvershootStartsDecayAtOne) {
    AdsrEnvelope e = envelopeIn(AdsrEnvelope::attack, 0.9f, 0.001f, 100);
    EXPECT_EQ(e.advance(128), 1.0f);
    EXPECT_EQ(e.stage, AdsrEnvelope::decay);
    EXPECT_EQ(e.remaining, 882);
}

TEST(AdsrEnvelope, ReleaseFromAnyStage) {
    struct Case {
        int stage;
        float level, step;
    };
    for (const Case c : {Case{AdsrEnvelope::attack, 0.3f, 0.0001f}, Case{AdsrEnvelope::decay, 0.8f, -0.0001f},
                         Case{AdsrEnvelope::sustain, 0.5f, 0.0f}}) {
        AdsrEnvelope e = envelopeIn(c.stage, c.level, c.step, 5000);
        e.releaseAtNextAdvance();
        EXPECT_EQ(e.stage, AdsrEnvelope::sustain);
        EXPECT_EQ(e.remaining, 1);
        // The next block still moves by its step, then the release starts there.
        const float from = float(c.level + 64.0 * c.step);
        EXPECT_EQ(e.advance(64), from) << c.stage;
        EXPECT_EQ(e.stage, AdsrEnvelope::release);
        EXPECT_EQ(e.remaining, 4410);
        EXPECT_FLOAT_EQ(e.step, float(-from / 44100.0 / 0.1f));
        e.advance(4410);
        EXPECT_EQ(e.stage, AdsrEnvelope::idle);
        EXPECT_EQ(e.level, 0.0f);
    }
    // Releasing and idle envelopes ignore a note-off.
    for (int stage : {int(AdsrEnvelope::release), int(AdsrEnvelope::idle)}) {
        AdsrEnvelope e = envelopeIn(stage, 0.4f, -0.001f, 300);
        e.releaseAtNextAdvance();
        EXPECT_EQ(e.stage, stage);
        EXPECT_EQ(e.remaining, 300);
    }
}

TEST(AdsrEnvelope, RetriggerAttacksFromCurrentLevel) {
    AdsrEnvelope e = envelopeIn(AdsrEnvelope::sustain, 0.6f, 0.0f, AdsrEnvelope::forever);
    e.start(0.01f, 0.02f, 0.5f, 0.1f);
    EXPECT_EQ(e.level, 0.6f);
    EXPECT_FLOAT_EQ(e.step, float(0.4 / 44100 / 0.01f));
    EXPECT_NEAR(e.advance(440), 1.0f, 1e-3f);
    EXPECT_EQ(e.stage, AdsrEnvelope::attack);
}

// ---------------------------------------------------------------- random

TEST(RuntimeRandom, ReproducesTheRuntimeSequence) {
    RuntimeRandom random(1);
    for (int expected : {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464})
        EXPECT_EQ(random.next(), expected);
    random.seed(0);
    EXPECT_EQ(random.next(), 38);
    EXPECT_EQ(random.next(), 7719);
}

// ---------------------------------------------------------------- machine

// A plain patch: sine oscillators, no modulation, osc1 only, no sub, identity
// filter (two-pole high-pass at cutoff 0), amplitude envelope at once at full
// sustain, 128-frame control blocks, phases reset at note-on.
std::vector<uint8_t> plainPatch() {
    std::vector<uint8_t> p(PolySynthMachine::globalByteCount, 0);
    p[6] = p[7] = 64;         // osc2 transpose, fine: unity
    p[8] = 1;                 // phase mode: reset at note-on
    p[15] = 64;               // modulation envelope amount 0
    p[24] = 64;               // pitch envelope amount 0
    p[26] = 9;                // two-pole high-pass ...
    p[33] = 64;               // ... without filter envelope: cutoff 0 passes the input unchanged
    p[34] = 7;                // control block 128 frames
    p[37] = 127, p[38] = 10;  // amplitude: 2-frame attack and decay, full sustain
    p[49] = 1;                // unison 1
    return p;
}

struct SynthRig {
    SongClock clock;  // 0 frames per tick, as while a song's machines are created
    std::unique_ptr<PolySynthMachine> machine{new PolySynthMachine};
    std::vector<uint8_t> global;
    std::vector<uint8_t> track;

    explicit SynthRig(int tracks = 1, std::vector<uint8_t> patch = plainPatch())
        : global(std::move(patch)), track(2 * tracks, 0) {
        machine->init(nullptr, clock);
        machine->trackCount = tracks;
        tick();
    }
    // Applies `global` and `track`, then forgets them (255 = no change).
    void tick() {
        machine->globalParams = global.data();
        machine->trackParams = track.data();
        machine->tick();
        global.assign(global.size(), 255);
        track.assign(track.size(), 0);
    }
    void play(int trackIndex, int note, int volume = 255) {
        track[2 * trackIndex] = uint8_t(note);
        track[2 * trackIndex + 1] = uint8_t(volume);
        tick();
    }
    // The left channel of `frames` frames (the right one must equal it).
    std::vector<float> work(int frames, bool* audible = nullptr) {
        std::vector<float> stereo(2 * frames, -1.0f);
        const bool result = machine->work(stereo.data(), frames, false);
        if (audible) *audible = result;
        std::vector<float> left(frames);
        for (int i = 0; i < frames; ++i) {
            left[i] = stereo[2 * i];
            EXPECT_EQ(stereo[2 * i + 1], left[i]);
        }
        return left;
    }
    SynthVoice& voice(int i = 0) { return machine->voices[i]; }
    // Osc1's phase increment for copy 0 without pitch modulation or glide.
    uint32_t osc1Increment() {
        return uint32_t(std::nearbyint(double(voice().detuneFactors[0]) * voice().baseFrequency * 97480.890625));
    }
};

TEST(PolySynth, NoteBytePitch) {
    SynthRig rig;
    struct Case {
        int note;
        double hertz;
    };
    for (const Case c : {Case{0x01, 16.3516}, Case{0x4A, 440.0}, Case{0x3A, 220.0}, Case{0x0D, 32.7032}}) {
        rig.play(0, c.note);
        EXPECT_NEAR(rig.voice().targetFrequency, c.hertz, c.hertz * 1e-6) << c.note;
        EXPECT_EQ(rig.voice().baseFrequency, rig.voice().targetFrequency);
        EXPECT_EQ(rig.voice().note, c.note);
    }
}

TEST(PolySynth, NoteOffAndVolumeOnly) {
    SynthRig rig;
    rig.play(0, 0x4A, 128);
    rig.work(128);
    rig.work(128);
    ASSERT_EQ(rig.voice().amplitudeEnvelope.stage, AdsrEnvelope::sustain);
    // Volume only: no retrigger.
    rig.play(0, 0, 64);
    EXPECT_EQ(rig.voice().volume, 0.5f);
    EXPECT_EQ(rig.voice().amplitudeEnvelope.stage, AdsrEnvelope::sustain);
    EXPECT_EQ(rig.voice().note, 0x4A);
    // Note-off releases the amplitude, filter and pitch envelopes, not the modulation one.
    rig.play(0, 255);
    EXPECT_EQ(rig.voice().note, 0);
    EXPECT_EQ(rig.voice().amplitudeEnvelope.remaining, 1);
    EXPECT_NE(rig.voice().modulationEnvelope.remaining, 1);
    rig.work(128);
    ASSERT_EQ(rig.voice().amplitudeEnvelope.stage, AdsrEnvelope::release);
    const AdsrEnvelope releasing = rig.voice().amplitudeEnvelope;
    rig.play(0, 255);  // a second note-off changes nothing
    EXPECT_EQ(rig.voice().amplitudeEnvelope.stage, releasing.stage);
    EXPECT_EQ(rig.voice().amplitudeEnvelope.remaining, releasing.remaining);
}

TEST(PolySynth, GlideReachesTargetAfterGlideLength) {
    std::vector<uint8_t> patch = plainPatch();
    patch[25] = 1;  // 220 frames per octave
    SynthRig rig(1, patch);
    rig.play(0, 0x41);  // first note: its own pitch
    EXPECT_EQ(rig.voice().glideFrames, 0);
    const float from = rig.voice().targetFrequency;
    EXPECT_EQ(rig.voice().baseFrequency, from);
    rig.play(0, 0x51);  // an octave up
    EXPECT_EQ(rig.voice().glideFrames, 220);
    rig.work(128);
    EXPECT_EQ(rig.voice().glideFrames, 92);
    EXPECT_EQ(rig.voice().baseFrequency, from);
    rig.work(128);  // frame 220 lies in this block
    EXPECT_EQ(rig.voice().glideFrames, 0);
    EXPECT_EQ(rig.voice().baseFrequency, rig.voice().targetFrequency);
    EXPECT_NEAR(rig.voice().glideFactor, 2.0f, 1e-4f);

    // A note with glide off resets the voice: after glide is back on, the next
    // note starts at its own pitch again.
    rig.global[25] = 0;
    rig.play(0, 0x41);
    rig.global[25] = 1;
    rig.play(0, 0x61);
    EXPECT_EQ(rig.voice().glideFrames, 0);
    EXPECT_EQ(rig.voice().baseFrequency, rig.voice().targetFrequency);
}

TEST(PolySynth, UnisonSpread) {
    SynthRig rig(2);
    const float flat = float(1.0 / 1.0009173154830933);
    for (float factor : rig.voice(0).detuneFactors) EXPECT_FLOAT_EQ(factor, flat);
    rig.global[50] = 100;
    rig.global[49] = 40;  // clamped to 16 copies
    rig.tick();
    EXPECT_EQ(rig.voice(0).unisonCount, 16);
    std::vector<float> first(rig.voice(0).detuneFactors, rig.voice(0).detuneFactors + 16);
    for (float factor : first) {
        EXPECT_GE(factor, flat);
        EXPECT_LE(factor, float(std::pow(1.0009173154830933, 100 * 2.0 - 1.0)));
    }
    EXPECT_NE(first[0], first[1]);
    // Every voice gets the same factors, and re-sending the byte reproduces them.
    EXPECT_EQ(std::vector<float>(rig.voice(1).detuneFactors, rig.voice(1).detuneFactors + 16), first);
    rig.global[50] = 100;
    rig.tick();
    EXPECT_EQ(std::vector<float>(rig.voice(0).detuneFactors, rig.voice(0).detuneFactors + 16), first);
    rig.global[49] = 0;
    rig.tick();
    EXPECT_EQ(rig.voice(0).unisonCount, 1);
}

TEST(PolySynth, LfoIncrements) {
    struct Case {
        int rate;
        int32_t framesPerTick;
        uint32_t increment;
    };
    for (const Case c : {Case{0, 6000, 4}, Case{120, 6000, 6435710}, Case{121, 6000, 715828}, Case{124, 6000, 178957},
                         Case{125, 6000, 89478}, Case{127, 6000, 22370}, Case{121, 0, 0}, Case{127, 0, 0}})
        EXPECT_EQ(PolySynthMachine::lfoIncrement(c.rate, c.framesPerTick), c.increment)
            << c.rate << " " << c.framesPerTick;

    // A synchronised rate among the initial bytes stands still until a row sets it again.
    std::vector<uint8_t> patch = plainPatch();
    patch[40] = 121;
    SynthRig rig(1, patch);
    EXPECT_EQ(rig.machine->lfo1.increment, 0u);
    rig.clock.samplesPerTick = 6000;
    rig.global[40] = 121;
    rig.tick();
    EXPECT_EQ(rig.machine->lfo1.increment, 715828u);
}

TEST(PolySynth, InactiveMachineOnlyAdvancesItsLfos) {
    std::vector<uint8_t> patch = plainPatch();
    patch[40] = 60;  // some rate
    patch[44] = 4;   // LFO 2: sample and hold, increment 0
    SynthRig rig(1, patch);
    const uint32_t increment = rig.machine->lfo1.increment;
    ASSERT_GT(increment, 0u);
    bool audible = true;
    rig.work(100, &audible);
    EXPECT_FALSE(audible);
    EXPECT_EQ(rig.machine->lfo1.phase, increment * 100);
    EXPECT_EQ(rig.machine->lfo2.value, 0);
    EXPECT_EQ(rig.voice().amplitudeEnvelope.stage, AdsrEnvelope::idle);

    // A note makes it active; when no voice sounds any more it goes quiet.
    rig.play(0, 0x4A);
    rig.work(128, &audible);
    EXPECT_TRUE(audible);
    rig.play(0, 255);
    rig.work(128, &audible);  // release (10: a few ms) starts
    rig.work(512, &audible);
    rig.work(128, &audible);
    EXPECT_FALSE(audible);
    EXPECT_EQ(rig.machine->active, 0);
}

// The oscillator path: with one copy, osc1 only, no modulation and no sub, the
// block is the osc1 table at increment f1 per frame, times the volume and the
// amplitude envelope's level at the end of the block.
TEST(PolySynth, BlockIsTheOsc1TableRead) {
    struct Case {
        int note, waveform, level;  // level: the band level the pitch selects
    };
    for (const Case c : {Case{0x4A, 0, 2}, Case{0x21, 1, 0}, Case{0x6A, 2, 4}, Case{0x3A, 3, 1}}) {
        std::vector<uint8_t> patch = plainPatch();
        patch[0] = uint8_t(c.waveform);
        SynthRig rig(1, patch);
        rig.play(0, c.note, 100);
        const std::vector<float> first = rig.work(128);
        const std::vector<float> second = rig.work(128);
        const SynthVoice& voice = rig.voice();
        const uint32_t f1 = rig.osc1Increment();
        const int16_t* table = WaveBank::table(c.level, c.waveform);
        const float level = voice.amplitudeEnvelope.level;  // sustain: the same at both block ends
        for (int j = 0; j < 256; ++j) {
            const float x = float(table[(uint32_t(j) * f1) >> 21] * (100 / 128.0));
            const float expected = float(x * double(level));
            EXPECT_EQ(j < 128 ? first[j] : second[j - 128], expected) << "note " << c.note << " frame " << j;
        }
    }
}

// The mix modes on osc1 = sine and osc2 = the same sine half a cycle on, at
// balance 64: x = b / 2 and y = a / 2 (a close to -b, so the pick of the louder
// or quieter one is often a tie, which goes to osc2).
TEST(PolySynth, MixModes) {
    std::vector<std::vector<float>> outputs;
    uint32_t f1 = 0;
    for (int mode = 0; mode <= 5; ++mode) {
        std::vector<uint8_t> patch = plainPatch();
        patch[4] = 64;
        patch[16] = 64;
        patch[17] = uint8_t(mode);
        SynthRig rig(1, patch);
        rig.play(0, 0x4A, 128);
        outputs.push_back(rig.work(128));
        f1 = rig.osc1Increment();
    }
    const int16_t* sine = WaveBank::table(2, WaveBank::sine);
    int ties = 0;
    for (int j = 0; j < 128; ++j) {
        const uint32_t phase = uint32_t(j) * f1;
        const float x = sine[phase >> 21] * 0.5f;
        const float y = sine[(phase + 0x8000'0000u) >> 21] * 0.5f;
        ties += std::fabs(x) == std::fabs(y) && x != y;
        const float expected[6] = {float(double(y) + x),
                                   float(double(x) - y),
                                   float(double(x) * y / 32768.0),
                                   std::fabs(y) >= std::fabs(x) ? y : x,
                                   std::fabs(y) <= std::fabs(x) ? y : x,
                                   0.0f};  // above 4: silence
        for (int mode = 0; mode <= 5; ++mode)
            EXPECT_EQ(outputs[mode][j], expected[mode]) << "mode " << mode << " frame " << j;
    }
    EXPECT_GT(ties, 10);
}

// The voice block written straight from the per-frame rule, with every setting
// tested per frame: the specialised loops must give the same bits for every
// combination of oscillator sources, mix mode, modulation type and sync. The
// filter passes its input (two-pole high-pass at cutoff 0); the amplitude
// envelope sits at its sustain.
std::vector<float> referenceBlock(const PolySynthMachine& m, SynthVoice v, int frames, double amplitude) {
    std::vector<float> work(frames, 0.0f);
    const double base = double(v.baseFrequency) * 97480.890625;
    int32_t d = m.depth;  // modulation envelope amount 0
    if (m.modulationType == 1) d = -d;
    const bool fm = m.modulationType == 2;
    const int32_t fmDepth = fm ? d >> 7 : 0;
    const int32_t pm = fm ? 0 : d;
    auto level = [](uint32_t f, int offset) {
        const uint64_t r = uint64_t(std::llrint(f * 0.707));
        int bit = 0;
        while (r >> (bit + 1)) ++bit;
        return std::clamp(bit - 22 + offset, 0, 7);
    };
    for (int k = 0; k < v.unisonCount; ++k) {
        const uint32_t f1 = uint32_t(std::llrint(double(m.osc1PitchFactor) * v.detuneFactors[k] * base));
        const uint32_t f2 =
            uint32_t(std::llrint(double(m.osc2Fine) * m.osc2Transpose * m.osc2PitchFactor * v.detuneFactors[k] * base));
        const int16_t* w1 = v.osc1Waveform + 8192 * level(f1, 0);
        const int16_t* ws = v.subWaveform + 8192 * level(f1, -1);
        const int16_t* w2 = v.osc2Waveform + 8192 * level(f2, fm ? 1 : 0);
        uint32_t ph1 = v.osc1Phases[k], ph2 = v.osc2Phases[k], phs = v.subPhases[k];
        for (int j = 0; j < frames; ++j) {
            int32_t a;
            if (m.osc2Noise) a = v.noise.next();
            else if (m.osc2CombineMode == 0) a = w2[(ph2 + m.osc2Shift) >> 21];
            else if (m.osc2CombineMode == 1) a = w2[ph2 >> 21] - w2[(ph2 + m.osc2Shift) >> 21];
            else if (m.osc2CombineMode == 2) a = (w2[ph2 >> 21] * w2[(ph2 + m.osc2Shift) >> 21]) >> 15;
            else a = w2[ph2 >> 21];
            int32_t b;
            const uint32_t q = ph1 - uint32_t(a) * uint32_t(pm);
            if (m.osc1Noise) b = v.noise.next();
            else if (m.osc1CombineMode == 1) b = w1[q >> 21] - w1[(q + m.osc1Shift) >> 21];
            else if (m.osc1CombineMode == 2) b = (w1[q >> 21] * w1[(q + m.osc1Shift) >> 21]) >> 15;
            else b = w1[q >> 21];
            uint32_t inc1 = f1;
            if (fm)
                inc1 = f1 +
                       uint32_t(int32_t(uint32_t(int32_t(uint32_t(fmDepth >> 5) * uint32_t(a)) >> 8) * (f1 >> 8)) >> 2);
            const float x = float(b * (double(m.osc1Gain) * v.volume));
            const float y = float(a * (double(m.osc2Gain) * v.volume));
            double t = 0.0;
            switch (m.mixMode) {
            case 0: t = double(y) + x; break;
            case 1: t = double(x) - y; break;
            case 2: t = double(x) * y / 32768.0; break;
            case 3: t = std::fabs(y) >= std::fabs(x) ? y : x; break;
            case 4: t = std::fabs(y) <= std::fabs(x) ? y : x; break;
            }
            work[j] = float(work[j] + (ws[phs >> 21] * (double(m.subLevel) * m.subGainFactor * v.volume) + t));
            ph2 += f2;
            phs += f1 >> 1;
            const uint32_t next = ph1 + inc1;
            if (m.phaseMode == 2 && next < ph1) ph2 = uint32_t(uint64_t(next) * f2 / inc1);
            ph1 = next;
        }
    }
    for (float& sample : work) sample = float(sample * amplitude);
    return work;
}

TEST(PolySynth, SpecialisedLoopsMatchThePerFrameRule) {
    int combinations = 0;
    for (int osc2 : {0, 1, 2, 3, 4})   // osc2 combine mode 0 ... 3, or noise
        for (int osc1 : {0, 1, 2, 3})  // osc1 combine mode 0 ... 2, or noise
            for (int mix = 0; mix <= 5; ++mix)
                for (int modulation : {0, 1, 2, 3})  // phase, inverted phase, frequency; 3: phase of depth 0
                    for (int phaseMode : {1, 2}) {
                        std::vector<uint8_t> patch = plainPatch();
                        patch[0] = osc1 == 3 ? 4 : 1, patch[1] = 40, patch[2] = uint8_t(osc1 == 3 ? 0 : osc1);
                        patch[3] = osc2 == 4 ? 4 : 2, patch[4] = 70, patch[5] = uint8_t(osc2 == 4 ? 0 : osc2);
                        patch[6] = 71, patch[8] = uint8_t(phaseMode), patch[9] = uint8_t(modulation % 3);
                        patch[10] = modulation == 3 ? 0 : 20;
                        patch[16] = 50, patch[17] = uint8_t(mix), patch[18] = 2, patch[19] = 50;
                        patch[49] = 2, patch[50] = 40;
                        SynthRig rig(1, patch);
                        rig.play(0, 0x3A, 110);
                        rig.work(128);
                        rig.work(128);  // now at full sustain
                        // Blocks of whole vectors and of odd lengths.
                        for (const int frames : {128, 125, 3}) {
                            const SynthVoice before = rig.voice();
                            const std::vector<float> out = rig.work(frames);
                            const double amplitude = rig.voice().amplitudeEnvelope.level * 0.5;
                            ASSERT_EQ(out, referenceBlock(*rig.machine, before, frames, amplitude))
                                << "osc2 " << osc2 << " osc1 " << osc1 << " mix " << mix << " modulation " << modulation
                                << " phase mode " << phaseMode << ", " << frames << " frames";
                        }
                        ++combinations;
                    }
    EXPECT_EQ(combinations, 960);
}

TEST(PolySynth, BalanceClampsUnderLfo) {
    std::vector<uint8_t> patch = plainPatch();
    patch[16] = 32;
    patch[39] = 0, patch[41] = 96;   // LFO 1: sine, three quarters into the cycle (-32767) ...
    patch[42] = 127, patch[43] = 6;  // ... on the balance: -64
    SynthRig rig(1, patch);
    rig.play(0, 0x4A);
    rig.work(1);
    EXPECT_EQ(rig.machine->osc1Gain, 1.0f);
    EXPECT_EQ(rig.machine->osc2Gain, 0.0f);
    EXPECT_EQ(rig.machine->balance, 32);
}

// Both LFOs on one destination: LFO 1 (sine at three quarters, -32767, amount
// 127) sets it from the base value, LFO 2 (sine at a quarter, +32767, amount 64)
// adds to it.
TEST(PolySynth, LfoDestinations) {
    const double m1 = -32767.0 * 127, m2 = 32767.0 * 64;
    const double unit = 1.0 / (32768.0 * 127);
    for (int destination = 0; destination <= 11; ++destination) {
        std::vector<uint8_t> patch = plainPatch();
        patch[1] = 10, patch[4] = 20, patch[10] = 20, patch[16] = 64;
        patch[27] = 60, patch[28] = 30, patch[33] = 80;
        patch[39] = 0, patch[41] = 96, patch[42] = 127, patch[43] = uint8_t(destination);
        patch[44] = 0, patch[46] = 32, patch[47] = 64, patch[48] = uint8_t(destination);
        SynthRig rig(1, patch);
        rig.play(0, 0x4A);
        rig.work(1);
        const PolySynthMachine& m = *rig.machine;
        const auto shifted = [&](uint32_t base) {
            return destination == 3 || destination == 4
                       ? base + (uint32_t(int32_t(m1)) << 8) + (uint32_t(int32_t(m2)) << 8)
                       : base;
        };
        // The table's step is 2^(1/16384) in single precision.
        const double pitch = std::pow(1.0000423192977905, std::floor(m1 / 128)) * std::pow(2.0, m2 / (32768.0 * 254));
        EXPECT_NEAR(m.osc1PitchFactor, destination == 1 ? pitch : 1.0, 1e-6) << destination;
        EXPECT_NEAR(m.osc2PitchFactor, destination == 2 ? pitch : 1.0, 1e-6) << destination;
        EXPECT_EQ(m.osc1Shift, destination == 3 ? shifted(m.osc1ShiftBase) : m.osc1ShiftBase) << destination;
        EXPECT_EQ(m.osc2Shift, destination == 4 ? shifted(m.osc2ShiftBase) : m.osc2ShiftBase) << destination;
        // Depth: 81920 - 65023 = 16897, then + 32767.
        EXPECT_EQ(m.depth, destination == 5 ? 16897 + 32767 : 81920) << destination;
        // Balance 64 - 64 + 31 = 31 of 128.
        const double balance = destination == 6 ? 31 / 128.0 : 0.5;
        const double amp = destination == 10 ? 1.0 + (m1 + m2) * unit : 1.0;
        EXPECT_NEAR(m.osc1Gain, (1 - balance) * amp, 1e-6) << destination;
        EXPECT_NEAR(m.osc2Gain, balance * amp, 1e-6) << destination;
        EXPECT_NEAR(m.subGainFactor, amp, 1e-6) << destination;
        const double shift = (m1 + m2) * unit;
        EXPECT_NEAR(m.cutoff, m.cutoffBase + (destination == 7 ? shift : 0.0), 1e-6) << destination;
        EXPECT_NEAR(m.resonance, m.resonanceBase + (destination == 8 ? shift : 0.0), 1e-6) << destination;
        EXPECT_NEAR(m.filterEnvelopeAmount, m.filterEnvelopeAmountBase + (destination == 9 ? shift : 0.0), 1e-6)
            << destination;
    }
    // Depth below 0 after LFO 1 is 0 before LFO 2 adds: 0 - 65023 -> 0, + 32767.
    std::vector<uint8_t> patch = plainPatch();
    patch[41] = 96, patch[42] = 127, patch[43] = 5;
    patch[46] = 32, patch[47] = 64, patch[48] = 5;
    SynthRig rig(1, patch);
    rig.play(0, 0x4A);
    rig.work(1);
    EXPECT_EQ(rig.machine->depth, 32767);
}

// Random LFOs: sample-and-hold takes the next noise value at each wrap; smooth
// random runs in straight lines from one noise value to the next, so it never
// jumps, not even at a wrap.
TEST(PolySynth, RandomLfos) {
    std::vector<uint8_t> patch = plainPatch();
    patch[39] = 5, patch[40] = 120;  // LFO 1: smooth random, a cycle in about 667 frames
    patch[44] = 4, patch[45] = 120;  // LFO 2: sample and hold, same rate
    SynthRig rig(1, patch);
    const uint32_t increment = rig.machine->lfo1.increment;
    AdditiveNoise noise;
    int wraps = 0;
    int16_t held = 0;
    int16_t previous = rig.machine->lfo1.value;
    for (int block = 0; block < 100; ++block) {
        const uint32_t phaseBefore = rig.machine->lfo1.phase;
        rig.work(64);
        const bool wrapped = rig.machine->lfo1.phase < phaseBefore;
        if (wrapped) {
            ++wraps;
            noise.next();         // LFO 1's draw comes first
            held = noise.next();  // then LFO 2's
        }
        EXPECT_EQ(rig.machine->lfo2.value, held) << block;
        const int16_t value = rig.machine->lfo1.value;
        // A 64-frame step along a line spanning at most 65535 over one cycle.
        EXPECT_LE(std::abs(value - previous), int(65535.0 * increment * 64 / 4294967296.0) + 2) << block;
        previous = value;
    }
    EXPECT_GE(wraps, 8);
}

// Hard sync restarts osc2 with osc1's cycle: osc2's phase stays osc1's phase
// times the frequency ratio; free-running it drifts away after osc1's first wrap.
TEST(PolySynth, HardSyncFollowsOsc1Cycle) {
    for (int phaseMode : {1, 2}) {
        std::vector<uint8_t> patch = plainPatch();
        patch[8] = uint8_t(phaseMode);
        patch[6] = 76;   // osc2 an octave up ...
        patch[7] = 100;  // ... and a little more
        SynthRig rig(1, patch);
        rig.play(0, 0x4A);
        rig.work(500);
        const SynthVoice& voice = rig.voice();
        const double base = double(voice.detuneFactors[0]) * voice.baseFrequency * 97480.890625;
        const double f1 = rig.osc1Increment();
        const double f2 = std::nearbyint(double(rig.machine->osc2Fine) * rig.machine->osc2Transpose * base);
        const uint32_t following = uint32_t(uint64_t(double(voice.osc1Phases[0]) * f2 / f1));
        const int32_t distance = int32_t(voice.osc2Phases[0] - following);
        if (phaseMode == 2) EXPECT_LT(std::abs(distance), 1000) << distance;
        else EXPECT_GT(std::abs(distance), 1000000) << distance;
    }
}

TEST(PolySynth, LongWorkCallsRunInPieces) {
    SynthRig whole, pieces;
    whole.play(0, 0x4A);
    pieces.play(0, 0x4A);
    const std::vector<float> out = whole.work(1200);
    std::vector<float> expected = pieces.work(512);
    for (int n : {512, 176}) {
        const std::vector<float> more = pieces.work(n);
        expected.insert(expected.end(), more.begin(), more.end());
    }
    EXPECT_EQ(out, expected);
}

TEST(PolySynth, SongsWithMoreThan16TracksAreRefused) {
    for (int tracks : {16, 17}) {
        SongWriter w(120, 4);
        w.connectMaster(w.addMachine(2, tracks), 1.0f, 1.0f);
        w.setEnd(1);
        const LoadedSong loaded = loadSong(w.build(), allMachines, false);
        EXPECT_EQ(loaded.ok, tracks == 16) << tracks;
        if (!loaded.ok) {
            EXPECT_NE(loaded.error.what.find("at most 16"), std::string::npos) << loaded.error.what;
        }
    }
}

}  // namespace
