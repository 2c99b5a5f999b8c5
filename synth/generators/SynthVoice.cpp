#include "SynthVoice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "PolySynthMachine.h"
#include "Rounding.h"
#include "RuntimeRandom.h"
#include "SampleVectors.h"
#include "WaveBank.h"

namespace {

constexpr double phasePerHertz = PolySynthMachine::phasePerHertz;
// Pitch of a note byte: n semitones above 16.3516 Hz (octave 0, semitone 1).
constexpr float lowestNote = 16.351600646972656f;
constexpr float twelfth = PolySynthMachine::twelfth;
constexpr float fineTuneFactor = PolySynthMachine::fineTuneFactor;
constexpr float spreadPerDraw = 6.103701889514923e-05f;  // 2 / 32767
constexpr float volumePerStep = 0.0078125f;              // volume byte 128 = unity
// Band level: highest set bit of round(increment * bandScale), minus 22.
constexpr double bandScale = 0.707;
constexpr int bandBitOfLevel0 = 22;

int clampLevel(int level) { return level < 0 ? 0 : level > 7 ? 7 : level; }

int highestBit(uint32_t increment) {
    const uint64_t scaled = uint64_t(roundToInt64(increment * bandScale));
    return scaled ? std::bit_width(scaled) - 1 : 0;
}

// A frequency in phase units per frame, rounded to nearest and wrapped to 32 bits.
uint32_t phaseIncrement(double value) { return uint32_t(uint64_t(roundToInt64(value))); }

int32_t wrappingProduct(int32_t x, int32_t y) { return int32_t(uint32_t(x) * uint32_t(y)); }

// How a block's oscillator samples are formed; all constant for the block, so
// the per-frame loop is instantiated for each combination.
enum class Modulator { noise, shifted, difference, product, plain };
enum class Carrier { noise, plain, difference, product };
enum class Mix { sum, difference, ring, louder, quieter, silent };

// One unison copy's settings and phases for one block.
struct CopyBlock {
    const int16_t* osc1;
    const int16_t* osc2;
    const int16_t* sub;
    uint32_t phase1, phase2, subPhase;
    uint32_t increment1, increment2;
    uint32_t shift1, shift2;
    uint32_t phaseModulation;  // carrier phase offset per unit of modulator
    int32_t frequencyModulation;
    double gain1, gain2, subGain;
    AdditiveNoise* noise;
};

// Per frame: modulator a (osc2) and carrier b (osc1, read at its phase minus
// a * phaseModulation), optional frequency modulation of the carrier increment,
// mix of b * gain1 and a * gain2, plus the sub-oscillator; with sync the
// carrier's wrap restarts osc2 with the carried-over fraction of the cycle.
template <Modulator modulator, Carrier carrier, Mix mix, bool fm, bool sync>
void renderCopy(CopyBlock& c, float* work, int frames) {
    const int16_t* const w1 = c.osc1;
    const int16_t* const w2 = c.osc2;
    const int16_t* const ws = c.sub;
    const uint32_t f1 = c.increment1, f2 = c.increment2;
    const uint32_t shift1 = c.shift1, shift2 = c.shift2;
    const double g1 = c.gain1, g2 = c.gain2, subGain = c.subGain;
    uint32_t ph1 = c.phase1, ph2 = c.phase2, phs = c.subPhase;
    AdditiveNoise noise = *c.noise;
    for (int j = 0; j < frames; ++j) {
        int32_t a;
        if constexpr (modulator == Modulator::noise) a = noise.next();
        else if constexpr (modulator == Modulator::shifted) a = w2[(ph2 + shift2) >> 21];
        else if constexpr (modulator == Modulator::difference) a = w2[ph2 >> 21] - w2[(ph2 + shift2) >> 21];
        else if constexpr (modulator == Modulator::product) a = (w2[ph2 >> 21] * w2[(ph2 + shift2) >> 21]) >> 15;
        else a = w2[ph2 >> 21];

        int32_t b;
        if constexpr (carrier == Carrier::noise) {
            b = noise.next();
        } else {
            const uint32_t q = ph1 - uint32_t(a) * c.phaseModulation;
            if constexpr (carrier == Carrier::difference) b = w1[q >> 21] - w1[(q + shift1) >> 21];
            else if constexpr (carrier == Carrier::product) b = (w1[q >> 21] * w1[(q + shift1) >> 21]) >> 15;
            else b = w1[q >> 21];
        }

        uint32_t increment = f1;
        // Frequency modulation: all products wrap at 32 bits and are taken as
        // signed, so every right shift here is arithmetic.
        if constexpr (fm) {
            const int32_t scaled = wrappingProduct(c.frequencyModulation >> 5, a) >> 8;
            increment = f1 + uint32_t(wrappingProduct(scaled, int32_t(f1 >> 8)) >> 2);
        }

        const float x = float(b * g1);
        const float y = float(a * g2);
        double t;
        if constexpr (mix == Mix::sum) t = double(y) + x;
        else if constexpr (mix == Mix::difference) t = double(x) - y;
        else if constexpr (mix == Mix::ring) t = double(x) * y / 32768.0;
        else if constexpr (mix == Mix::louder) t = std::fabs(y) >= std::fabs(x) ? y : x;
        else if constexpr (mix == Mix::quieter) t = std::fabs(y) <= std::fabs(x) ? y : x;
        else t = 0.0;
        work[j] = float(work[j] + (ws[phs >> 21] * subGain + t));

        ph2 += f2;
        phs += f1 >> 1;
        const uint32_t next = ph1 + increment;
        if constexpr (sync)
            if (next < ph1) ph2 = uint32_t(uint64_t(next) * f2 / increment);
        ph1 = next;
    }
    c.phase1 = ph1;
    c.phase2 = ph2;
    c.subPhase = phs;
    *c.noise = noise;
}

// renderCopy for the copies whose phases advance by constant steps (no
// noise, no frequency modulation, no sync): four frames at a time, each lane
// computing one frame exactly as renderCopy does; the last frames are
// renderCopy's own.
// The phases of four frames from `phase` on.
UInts4 fourPhases(uint32_t phase, uint32_t increment) {
    return UInts4{phase, phase + increment, phase + 2 * increment, phase + 3 * increment};
}

// With `modulated` false the phase modulation is 0 and the carrier reads at
// its own phase. With `withSub` false the sub-oscillator's term, a zero of
// either sign, is left out: renderCopyFour asks for that only where the
// oscillators' term is never -0, so adding the zero would change no bit.
// With `floatGains` both gains are floats, and a table value times one is
// taken in float: the exact product has at most 40 bits, so rounding it
// once to float gives what rounding it to double and then to float gives.
template <Modulator modulator, Carrier carrier, Mix mix, bool modulated, bool withSub, bool floatGains>
void renderCopyFourLoop(CopyBlock& c, float* work, int frames) {
    const int16_t* const w1 = c.osc1;
    const int16_t* const w2 = c.osc2;
    const int16_t* const ws = c.sub;
    const uint32_t f1 = c.increment1, f2 = c.increment2, fs = f1 >> 1;
    const uint32_t shift1 = c.shift1, shift2 = c.shift2;
    const double g1 = c.gain1, g2 = c.gain2, subGain = c.subGain;
    UInts4 ph1 = fourPhases(c.phase1, f1), ph2 = fourPhases(c.phase2, f2), phs = fourPhases(c.subPhase, fs);
    const uint32_t step1 = 4 * f1, step2 = 4 * f2, stepSub = 4 * fs;
    int j = 0;
    for (; j + 4 <= frames; j += 4) {
        Ints4 a;
        if constexpr (modulator == Modulator::shifted) a = lookup(w2, (ph2 + shift2) >> 21);
        else if constexpr (modulator == Modulator::difference)
            a = lookup(w2, ph2 >> 21) - lookup(w2, (ph2 + shift2) >> 21);
        else if constexpr (modulator == Modulator::product)
            a = (lookup(w2, ph2 >> 21) * lookup(w2, (ph2 + shift2) >> 21)) >> 15;
        else a = lookup(w2, ph2 >> 21);

        UInts4 q = ph1;
        if constexpr (modulated) q -= UInts4(a) * c.phaseModulation;
        Ints4 b;
        if constexpr (carrier == Carrier::difference) b = lookup(w1, q >> 21) - lookup(w1, (q + shift1) >> 21);
        else if constexpr (carrier == Carrier::product)
            b = (lookup(w1, q >> 21) * lookup(w1, (q + shift1) >> 21)) >> 15;
        else b = lookup(w1, q >> 21);

        Floats4 x, y;
        if constexpr (floatGains) {
            x = __builtin_convertvector(b, Floats4) * float(g1);
            y = __builtin_convertvector(a, Floats4) * float(g2);
        } else {
            x = toFloats(__builtin_convertvector(b, Doubles4) * g1);
            y = toFloats(__builtin_convertvector(a, Doubles4) * g2);
        }
        Doubles4 t;
        if constexpr (mix == Mix::sum) t = toDoubles(y) + toDoubles(x);
        else if constexpr (mix == Mix::difference) t = toDoubles(x) - toDoubles(y);
        else if constexpr (mix == Mix::ring) t = toDoubles(x) * toDoubles(y) / 32768.0;
        else if constexpr (mix == Mix::louder) t = toDoubles(absolute(y) >= absolute(x) ? y : x);
        else if constexpr (mix == Mix::quieter) t = toDoubles(absolute(y) <= absolute(x) ? y : x);
        else t = Doubles4{};
        if constexpr (withSub) {
            const Doubles4 sub = __builtin_convertvector(lookup(ws, phs >> 21), Doubles4) * subGain;
            t = sub + t;
        }
        storeFloats4(work + j, toFloats(toDoubles(loadFloats4(work + j)) + t));

        ph1 += step1;
        ph2 += step2;
        phs += stepSub;
    }
    c.phase1 = ph1[0];
    c.phase2 = ph2[0];
    c.subPhase = phs[0];
    renderCopy<modulator, carrier, mix, false, false>(c, work + j, frames - j);
}

template <Modulator modulator, Carrier carrier, Mix mix, bool modulated>
void renderCopyFourFor(CopyBlock& c, float* work, int frames) {
    // A sub gain of zero makes the sub term a signed zero. Adding it to the
    // oscillators' term changes that term only when it is -0, which it never
    // is when each product of a table value and a gain of at least FLT_MIN
    // is +0 or away from zero and the mix only adds, subtracts or picks them
    // (a ring product of a zero and a negative value would be -0).
    const bool subSilent =
        c.subGain == 0.0 && mix != Mix::ring && c.gain1 >= double(FLT_MIN) && c.gain2 >= double(FLT_MIN);
    const bool floatGains = double(float(c.gain1)) == c.gain1 && double(float(c.gain2)) == c.gain2;
    if (subSilent && floatGains) renderCopyFourLoop<modulator, carrier, mix, modulated, false, true>(c, work, frames);
    else if (subSilent) renderCopyFourLoop<modulator, carrier, mix, modulated, false, false>(c, work, frames);
    else if (floatGains) renderCopyFourLoop<modulator, carrier, mix, modulated, true, true>(c, work, frames);
    else renderCopyFourLoop<modulator, carrier, mix, modulated, true, false>(c, work, frames);
}

template <Modulator modulator, Carrier carrier, Mix mix>
void renderCopyFour(CopyBlock& c, float* work, int frames) {
    if (c.phaseModulation != 0) renderCopyFourFor<modulator, carrier, mix, true>(c, work, frames);
    else renderCopyFourFor<modulator, carrier, mix, false>(c, work, frames);
}

using CopyRenderer = void (*)(CopyBlock&, float*, int);
constexpr int modulatorKinds = 5, carrierKinds = 4, mixKinds = 6;
constexpr int rendererCount = modulatorKinds * carrierKinds * mixKinds * 2 * 2;

constexpr int rendererIndex(Modulator modulator, Carrier carrier, Mix mix, bool fm, bool sync) {
    return (((int(modulator) * carrierKinds + int(carrier)) * mixKinds + int(mix)) * 2 + fm) * 2 + sync;
}

template <std::size_t index>
constexpr CopyRenderer rendererAt() {
    constexpr bool sync = index % 2;
    constexpr bool fm = (index / 2) % 2;
    constexpr auto mix = Mix((index / 4) % mixKinds);
    constexpr auto carrier = Carrier((index / (4 * mixKinds)) % carrierKinds);
    constexpr auto modulator = Modulator(index / (4 * mixKinds * carrierKinds));
    if constexpr (!fm && !sync && modulator != Modulator::noise && carrier != Carrier::noise)
        return &renderCopyFour<modulator, carrier, mix>;
    else return &renderCopy<modulator, carrier, mix, fm, sync>;
}

template <std::size_t... indices>
constexpr std::array<CopyRenderer, sizeof...(indices)> makeRenderers(std::index_sequence<indices...>) {
    return {rendererAt<indices>()...};
}

constexpr std::array<CopyRenderer, rendererCount> copyRenderers =
    makeRenderers(std::make_index_sequence<rendererCount>{});

}  // namespace

void SynthVoice::setUnisonCount(int count) { unisonCount = count < 1 ? 1 : count > maxUnison ? maxUnison : count; }

// Factor k = 2^(1/756)^(r_k * spread * 2 / 32767 - 1): spread 0 tunes every copy
// 1/756 octave flat; each voice draws the same 16 values from its seed.
void SynthVoice::setSpread(int spread) {
    RuntimeRandom random{uint32_t(detuneSeed)};
    for (float& factor : detuneFactors) {
        const int draw = random.next();
        factor = float(std::pow(double(fineTuneFactor), draw * spread * double(spreadPerDraw) - 1.0));
    }
}

void SynthVoice::playNote(int noteByte, int volumeByte) {
    if (volumeByte != 255) volume = float(volumeByte * double(volumePerStep));
    if (noteByte == 255) {
        note = 0;
        amplitudeEnvelope.releaseAtNextAdvance();
        filterEnvelope.releaseAtNextAdvance();
        pitchEnvelope.releaseAtNextAdvance();
        return;
    }
    if (noteByte == 0) return;

    const PolySynthMachine& machine = *owner;
    note = uint8_t(noteByte);
    for (auto [envelope, settings] :
         {std::pair{&amplitudeEnvelope, &machine.amplitudeSettings},
          std::pair{&modulationEnvelope, &machine.modulationSettings},
          std::pair{&filterEnvelope, &machine.filterSettings}, std::pair{&pitchEnvelope, &machine.pitchSettings}})
        envelope->start(settings->attack, settings->decay, settings->sustain, settings->release);

    const int semitones = (noteByte & 15) + 12 * (noteByte >> 4) - 1;
    targetFrequency = float(lowestNote * std::pow(2.0, semitones * double(twelfth)));

    // Glide runs from the base frequency, which only a finished glide moves to
    // the target; the first note with glide on starts at its own pitch.
    const int32_t glide = machine.glideLength;
    if (glide == 0) {
        baseFrequency = targetFrequency;
        glided = 0;
    } else {
        glideStep = float(std::pow(targetFrequency > baseFrequency ? 2.0 : 0.5, 1.0 / glide));
        glideFactor = 1.0f;
        if (glided == 0) {
            glided = 1;
            baseFrequency = targetFrequency;
            glideFrames = 0;
        } else {
            glideFrames =
                int32_t(std::lrint(std::log(double(targetFrequency) / baseFrequency) / std::log(double(glideStep))));
        }
    }

    if (machine.phaseMode != 0)
        for (int k = 0; k < maxUnison; ++k) osc1Phases[k] = osc2Phases[k] = subPhases[k] = 0;
    osc1Waveform = machine.osc1Waveform;
    osc2Waveform = machine.osc2Waveform;
    subWaveform = machine.subWaveform;
}

bool SynthVoice::renderOscillators(int frames) {
    if (amplitudeEnvelope.stage == AdsrEnvelope::idle) {
        filterEnvelope.advance(frames);
        modulationEnvelope.advance(frames);
        pitchEnvelope.advance(frames);
        return false;
    }
    const PolySynthMachine& machine = *owner;

    // Block constants.
    const double norm = 1.0 / unisonCount;
    filter.setMode(machine.filterType);
    const double subGain = double(machine.subLevel) * machine.subGainFactor * volume;

    const float modulationLevel = modulationEnvelope.advance(frames);
    int32_t depth = int32_t(uint32_t(roundToInt64(double(modulationLevel) * machine.modulationEnvelopeAmount)) +
                            uint32_t(machine.depth));
    if (machine.modulationType == 1) depth = int32_t(0u - uint32_t(depth));
    const bool fm = machine.modulationType == 2;
    const int32_t frequencyModulation = fm ? depth >> 7 : 0;
    const uint32_t phaseModulation = fm ? 0u : uint32_t(depth);

    const double gain1 = double(machine.osc1Gain) * volume;
    const double gain2 = double(machine.osc2Gain) * volume;

    const float pitchLevel = pitchEnvelope.advance(frames);
    double base = (double(pitchLevel) * machine.pitchEnvelopeAmount + 1.0) * baseFrequency * phasePerHertz;
    if (glideFrames != 0) {
        const int n = glideFrames < frames ? glideFrames : frames;
        glideFrames -= n;
        for (int i = 0; i < n; ++i) glideFactor = glideFactor * glideStep;
        base = base * glideFactor;
        if (glideFrames == 0) baseFrequency = targetFrequency;
    }
    const bool sync = machine.phaseMode == 2;

    const Modulator modulator = machine.osc2Noise              ? Modulator::noise
                                : machine.osc2CombineMode == 0 ? Modulator::shifted
                                : machine.osc2CombineMode == 1 ? Modulator::difference
                                : machine.osc2CombineMode == 2 ? Modulator::product
                                                               : Modulator::plain;
    const Carrier carrier = machine.osc1Noise              ? Carrier::noise
                            : machine.osc1CombineMode == 1 ? Carrier::difference
                            : machine.osc1CombineMode == 2 ? Carrier::product
                                                           : Carrier::plain;
    // Mix modes above 4 are silent (only the sub-oscillator sounds).
    const Mix mix = machine.mixMode >= 0 && machine.mixMode <= 4 ? Mix(machine.mixMode) : Mix::silent;
    const CopyRenderer renderer = copyRenderers[rendererIndex(modulator, carrier, mix, fm, sync)];

    std::fill(work, work + frames, 0.0f);

    for (int k = 0; k < unisonCount; ++k) {
        const double detune = detuneFactors[k];
        const uint32_t f1 = phaseIncrement(double(machine.osc1PitchFactor) * detune * base);
        const uint32_t f2 =
            phaseIncrement(double(machine.osc2Fine) * machine.osc2Transpose * machine.osc2PitchFactor * detune * base);
        const int bit1 = highestBit(f1);
        const int level1 = clampLevel(bit1 - bandBitOfLevel0);
        const int levelSub = clampLevel(bit1 - bandBitOfLevel0 - 1);
        const int level2 = clampLevel(highestBit(f2) - bandBitOfLevel0 + (fm ? 1 : 0));
        CopyBlock copy{osc1Waveform + level1 * WaveBank::blockLength,
                       osc2Waveform + level2 * WaveBank::blockLength,
                       subWaveform + levelSub * WaveBank::blockLength,
                       osc1Phases[k],
                       osc2Phases[k],
                       subPhases[k],
                       f1,
                       f2,
                       machine.osc1Shift,
                       machine.osc2Shift,
                       phaseModulation,
                       frequencyModulation,
                       gain1,
                       gain2,
                       subGain,
                       &noise};
        renderer(copy, work, frames);
        osc1Phases[k] = copy.phase1;
        osc2Phases[k] = copy.phase2;
        subPhases[k] = copy.subPhase;
    }

    const double amp = amplitudeEnvelope.advance(frames) * norm;
    int i = 0;
    for (; i + 4 <= frames; i += 4) storeFloats4(work + i, toFloats(toDoubles(loadFloats4(work + i)) * amp));
    for (; i < frames; ++i) work[i] = float(work[i] * amp);
    filterCutoff = double(filterEnvelope.advance(frames)) * machine.filterEnvelopeAmount + machine.cutoff;
    return true;
}
