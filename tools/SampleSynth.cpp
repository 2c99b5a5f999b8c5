#include "SampleSynth.h"

#include <algorithm>
#include <cmath>

namespace {

// Frames of the fade at the end of a sample without a loop.
constexpr uint32_t EndFadeFrames = 48;
// A decay of `decay` seconds falls by this factor (60 dB).
const double DecayDepth = std::log(1000.0);
// Repetitions of the loop's noise before the one kept, so filters settle.
constexpr int NoiseSettlingPasses = 2;

double envelopeAt(const SynthEnvelope& envelope, double seconds) {
    if (seconds < envelope.attack) return seconds / envelope.attack;
    if (envelope.decay <= 0) return 1.0;
    const double fall = std::exp(-(seconds - envelope.attack) * DecayDepth / envelope.decay);
    return envelope.sustain + (1.0 - envelope.sustain) * fall;
}

// Deterministic white noise in -1 ... 1: a 32-bit linear congruential generator.
struct WhiteNoise {
    uint32_t state;
    double next() {
        state = state * 1664525u + 1013904223u;
        return double(int32_t(state)) / 2147483648.0;
    }
};

// One-pole low-pass and high-pass filters in series.
struct NoiseFilter {
    double lowCoefficient = 1;   // 1 = pass everything
    double highCoefficient = 0;  // 0 = remove nothing
    double low = 0;
    double highState = 0;

    explicit NoiseFilter(const SynthNoise& noise) {
        if (noise.lowpass > 0) lowCoefficient = 1 - std::exp(-2 * M_PI * noise.lowpass / SynthRate);
        if (noise.highpass > 0) highCoefficient = 1 - std::exp(-2 * M_PI * noise.highpass / SynthRate);
    }
    double step(double x) {
        low += lowCoefficient * (x - low);
        highState += highCoefficient * (low - highState);
        return low - highState;
    }
};

// The noise of one component: free-running before the loop, one loop-length
// period repeated inside it.
std::vector<double> renderNoise(const SynthNoise& noise, const SynthRecipe& recipe, uint32_t seed) {
    std::vector<double> out(recipe.length, 0.0);
    const bool looped = recipe.loopEnd > recipe.loopStart;
    const uint32_t freeEnd = looped ? recipe.loopStart : recipe.length;
    WhiteNoise white{seed};
    NoiseFilter filter(noise);
    for (uint32_t t = 0; t < freeEnd && t < recipe.length; ++t)
        out[t] = filter.step(white.next()) * envelopeAt(noise.envelope, t / SynthRate);
    if (!looped) return out;

    const uint32_t loopLength = recipe.loopEnd - recipe.loopStart;
    std::vector<double> period(loopLength);
    for (double& v : period) v = white.next();
    std::vector<double> filtered(loopLength);
    for (int pass = 0; pass <= NoiseSettlingPasses; ++pass)
        for (uint32_t i = 0; i < loopLength; ++i) filtered[i] = filter.step(period[i]);
    const double held = envelopeAt(noise.envelope, recipe.loopStart / SynthRate);
    for (uint32_t t = recipe.loopStart; t < recipe.length; ++t)
        out[t] = filtered[(t - recipe.loopStart) % loopLength] * held;
    return out;
}

}  // namespace

std::vector<int16_t> synthesize(const SynthRecipe& recipe) {
    std::vector<double> mix(recipe.length, 0.0);
    const bool looped = recipe.loopEnd > recipe.loopStart && recipe.loopEnd <= recipe.length;
    const double loopLength = looped ? double(recipe.loopEnd - recipe.loopStart) : 0.0;
    const double fundamental = SynthRate / recipe.period;

    for (const SynthPartial& partial : recipe.partials) {
        double frequency = fundamental * partial.ratio * std::pow(2.0, partial.detune / 1200.0);
        if (frequency >= SynthRate / 2) continue;  // it would fold back below half the rate
        if (looped) frequency = std::round(frequency * loopLength / SynthRate) * SynthRate / loopLength;
        const double held = looped ? envelopeAt(partial.envelope, recipe.loopStart / SynthRate) : 0.0;
        // Before the loop the phase follows the pitch sweep; inside it the
        // partial runs at its rounded frequency, so the loop holds whole cycles.
        double phase = 0;
        for (uint32_t t = 0; t < recipe.length; ++t) {
            const double seconds = t / SynthRate;
            if (looped && t >= recipe.loopStart) {
                const double inLoop = double((t - recipe.loopStart) % uint32_t(loopLength));
                mix[t] += partial.level * held * std::sin(phase + 2 * M_PI * frequency * inLoop / SynthRate);
                continue;
            }
            mix[t] += partial.level * envelopeAt(partial.envelope, seconds) * std::sin(phase);
            double glide = 1.0;
            if (recipe.sweep != 0) glide = std::pow(2.0, recipe.sweep / 12.0 * std::exp(-seconds / recipe.sweepTime));
            phase = std::fmod(phase + 2 * M_PI * frequency * glide / SynthRate, 2 * M_PI);
        }
    }
    uint32_t seed = recipe.seed;
    for (const SynthNoise& noise : recipe.noises) {
        const std::vector<double> rendered = renderNoise(noise, recipe, seed);
        for (uint32_t t = 0; t < recipe.length; ++t) mix[t] += noise.level * rendered[t];
        seed = seed * 2654435761u + 1;
    }
    if (!looped)
        for (uint32_t i = 0; i < EndFadeFrames && i < recipe.length; ++i)
            mix[recipe.length - 1 - i] *= double(i) / EndFadeFrames;

    double largest = 0;
    for (double v : mix) largest = std::max(largest, std::fabs(v));
    std::vector<int16_t> pcm(recipe.length, 0);
    if (largest == 0) return pcm;
    const double scale = recipe.peak * 32767.0 / largest;
    for (uint32_t t = 0; t < recipe.length; ++t)
        pcm[t] = int16_t(std::lrint(std::clamp(mix[t] * scale, -32768.0, 32767.0)));
    return pcm;
}
