#pragma once
// The sample synthesizer of the module sources: a sum of sine partials and
// filtered noise, each under its own attack and decay, rendered at 8000 Hz
// as 16-bit mono PCM and scaled to a given peak. Partials at or above half
// the rate (4000 Hz) are left out.
//
// For a forward-looped sample the rendering makes the loop seamless: every
// partial's frequency is rounded to a whole number of cycles over the loop,
// envelopes hold the value they have at the loop start, and noise inside the
// loop repeats with the loop's period. A sample without a loop fades out
// over its last few frames, so the voice ends without a click.
#include <cstdint>
#include <vector>

struct SynthEnvelope {
    double attack = 0;   // seconds of the linear rise from 0 to 1
    double decay = 0;    // seconds to fall 60 dB from 1 towards the sustain level; 0 = no fall
    double sustain = 0;  // level the decay falls towards, 0 ... 1
};

struct SynthPartial {
    double ratio = 1;  // frequency as a multiple of the fundamental
    double level = 1;
    double detune = 0;  // cents
    SynthEnvelope envelope;
};

struct SynthNoise {
    double level = 1;
    double lowpass = 0;   // Hz, one-pole; 0 = none
    double highpass = 0;  // Hz, one-pole; 0 = none
    SynthEnvelope envelope;
};

struct SynthRecipe {
    double period = 32;       // frames per cycle of the fundamental (8000 / period Hz)
    uint32_t length = 8000;   // frames
    double peak = 0.5;        // largest magnitude of the result, as a fraction of full scale
    double sweep = 0;         // semitones above the fundamental at the start, falling away
    double sweepTime = 0.05;  // seconds: time constant of that fall
    uint32_t seed = 1;        // of the noise
    uint32_t loopStart = 0;   // forward loop, frames; loopEnd 0 = no loop
    uint32_t loopEnd = 0;
    std::vector<SynthPartial> partials;
    std::vector<SynthNoise> noises;
};

constexpr double SynthRate = 8000.0;

std::vector<int16_t> synthesize(const SynthRecipe& recipe);
