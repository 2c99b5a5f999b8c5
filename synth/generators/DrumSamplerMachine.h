#pragma once
// Machine types 4 and 5: synthesises one percussive sound of 30000 samples
// whenever its global bytes change and plays it on up to four voices, one per
// track. Type 4 builds it from a bank of pulse oscillators and noise through a
// state-variable filter, type 5 from two falling sines and noise through an
// arctangent clipper.
#include <cstdint>

#include "DrumVoice.h"
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

// The sampler's noise: a linear congruential generator whose low 23 bits,
// read as a mantissa, give a float in -1 ... +1.
struct DrumNoise {
    uint32_t state = 0x12345678;
    float next();
};

// Square bank (type 4): six fixed pulse oscillators (8x oversampled) plus noise
// through a 4x oversampled state-variable filter, decaying exponentially.
struct SquareBankSettings {
    struct Oscillator {
        uint32_t increment = 0;  // phase step per oversampling step
        int32_t pulseWidth = 0;  // half the high part of the period
        int32_t waveformBits = 0;
    };
    Oscillator oscillators[6];
    float filterF = 0.0f;
    float filterDamping = 0.0f;
    int32_t filterOutputs = 0;  // bit 0 low-pass, bit 1 band-pass, bit 2 high-pass
    float noiseLevel = 0.0f;
    float decay = 0.0f;  // per-sample amplitude factor
    float startAmplitude = 0.0f;
};

// Sine drop (type 5): two 8x oversampled sine rotators whose rate falls
// exponentially, plus decaying noise, through an arctangent clipper.
struct SineDropSettings {
    float baseRate = 0.0f;     // radians per oversampling step of both sines
    float sweepFactor = 0.0f;  // how much of the sweep the second sine takes
    float startSweep = 0.0f;
    float sweepDecay = 0.0f;      // per sample
    float amplitudeDecay = 0.0f;  // per sample; above 1 the amplitude grows
    float noiseLevel = 0.0f;
    float noiseDecay = 0.0f;  // per sample
    float clipAmount = 0.0f;  // arctangent drive; 0 means no clipping
    float gain = 0.0f;        // before the clipper
};

class DrumSamplerMachine : public Machine {
public:
    // The global bytes of type 4 (square bank) by position; any of them rebuilds the sound.
    struct SquareBank {
        enum : uint8_t { outputs, frequency, damping, noise, decay, level };
    };
    static constexpr Parameter squareBankParameters[] = {
        Parameter::ranged("outputs", SquareBank::outputs, 0, 7,
                          "filter outputs summed: bit 0 low-pass, bit 1 band-pass, bit 2 high-pass"),
        Parameter::plain("frequency", SquareBank::frequency, "filter frequency coefficient, v / 254"),
        Parameter::plain("damping", SquareBank::damping, "filter damping, v / 254"),
        Parameter::plain("noise", SquareBank::noise, "noise level, v / 254 * 20"),
        Parameter::plain("decay", SquareBank::decay,
                         "per-sample amplitude factor, (v + 65267) / 65534: 0.99594 ... 0.99980"),
        Parameter::plain("level", SquareBank::level, "start amplitude, v / 254"),
    };

    // The global bytes of type 5 (sine drop) by position; any of them rebuilds the sound.
    struct SineDrop {
        enum : uint8_t { pitch, sweepFactor, sweep, sweepDecay, decay, noise, noiseDecay, drive, gain };
    };
    static constexpr Parameter sineDropParameters[] = {
        Parameter::plain("pitch", SineDrop::pitch,
                         "base rate of both sines, v / 254 * 0.01 rad per step (0.01 ~ 561 Hz)"),
        Parameter::plain("sweepfactor", SineDrop::sweepFactor, "second sine's share of the sweep, v / 254 * 10"),
        Parameter::plain("sweep", SineDrop::sweep, "start of the pitch sweep, 2v / 65535 rad per step"),
        Parameter::plain("sweepdecay", SineDrop::sweepDecay,
                         "per-sample sweep factor, (2.106299213 v + 65000) / 65535: 0.99184 ... 1.0"),
        Parameter::plain("decay", SineDrop::decay,
                         "per-sample amplitude factor, (v + 65400) / 65535: 0.99794 ... 1.00182 (grows above 135)"),
        Parameter::plain("noise", SineDrop::noise, "start level of the noise, v / 254"),
        Parameter::plain("noisedecay", SineDrop::noiseDecay,
                         "per-sample noise factor, v / 254 * 0.174608987 + 0.82538"),
        Parameter::ranged("drive", SineDrop::drive, 1, 254,
                          "arctangent clipper drive, v / 254 * 255 (0 leaves the sound undefined)"),
        Parameter::plain("gain", SineDrop::gain, "gain before the clipper, v / 254"),
    };

    // The bytes of one track (both types) by position, and what each means.
    struct Track {
        enum : uint8_t { note, volume };
    };
    static constexpr Parameter trackParameters[] = {
        {"note", Track::note, 1, 13, 254, noNote, ParameterKind::semitoneNote,
         "plays the sound 2^((n - 69) / 12) times its own speed (A-4 = own pitch), off = stop, ... = nothing"},
        Parameter::plain("volume", Track::volume, "voice volume, v / 255"),
    };
    static constexpr ParameterLayout squareBankLayout{4, "squarebank", squareBankParameters, trackParameters};
    static constexpr ParameterLayout sineDropLayout{5, "sinedrop", sineDropParameters, trackParameters};

    static constexpr uint8_t squareBankMode = 1;  // type 4
    static constexpr uint8_t sineDropMode = 0;    // type 5
    static constexpr int voiceCount = 4;

    explicit DrumSamplerMachine(uint8_t mode) : mode(mode) {}

    // Clears the sound, sets the fixed oscillators and points the voices at the sound.
    void init(const uint8_t* data, SongClock& clock) override;
    // Global bytes (any stored one rebuilds the sound), then per track a note
    // byte (255 note-off) and a volume byte.
    void tick() override;
    // Clears the buffer and mixes the voices; true while a voice was playing at
    // the start of the block.
    bool work(float* buffer, int frames, bool hasInput) override;

    // The two generators: fill `sound` with 30000 samples, each clamped to
    // -32600 ... 32600.
    static void buildSquareBank(const SquareBankSettings& settings, int16_t* sound);
    static void buildSineDrop(const SineDropSettings& settings, int16_t* sound);

    uint8_t mode;
    SineDropSettings sineDrop;
    SquareBankSettings squareBank;
    DrumVoice voices[voiceCount];
    int16_t sound[DrumVoice::soundLength] = {};
};

// Machine type 4 for the factory tables.
extern const MachineKind squareBankDrumKind;
// Machine type 5 for the factory tables.
extern const MachineKind sineDropDrumKind;
