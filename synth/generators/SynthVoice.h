#pragma once
// One voice of the polyphonic synthesizer, driven by one track.
//
// Two table oscillators (osc2 modulates osc1 by phase or frequency), a
// sub-oscillator an octave below osc1, up to 16 detuned unison copies of all
// three, four envelopes (amplitude, modulation depth, filter, pitch), glide and
// the ten-mode VoiceFilter. Everything but the oscillators is evaluated once per
// block; renderOscillators() renders the voice's mono block into `work`, which
// the machine filters (all its voices' filters at once) and adds to its mix.
#include <cstdint>

#include "AdditiveNoise.h"
#include "AdsrEnvelope.h"
#include "VoiceFilter.h"

class PolySynthMachine;

class SynthVoice {
public:
    static constexpr int maxUnison = 16;
    static constexpr int maxFrames = 512;

    // Filter in mode 0 with cleared state (builds the filter tables on first use),
    // envelopes idle, frequencies 0.
    SynthVoice() = default;

    // The track bytes of one tick: note 0 = none, 255 = note-off, else octave in
    // the high and semitone 1 ... 12 in the low four bits; volume 255 = keep,
    // else volume / 128.
    void playNote(int noteByte, int volumeByte);

    // Renders `frames` (at most 512) frames of the oscillators into `work`,
    // scaled by the amplitude envelope, and sets the block's filterCutoff;
    // false while the amplitude envelope is idle (then only the other
    // envelopes advance). The voice's output is then `work` through `filter`
    // at that cutoff and the machine's resonance.
    bool renderOscillators(int frames);

    // The 16 unison detune factors for spread byte `spread`, drawn from the
    // runtime random sequence seeded with the detune seed.
    void setSpread(int spread);
    void setUnisonCount(int count);

    VoiceFilter filter;
    const int16_t* osc1Waveform = nullptr;  // level-0 tables, latched at note-on
    const int16_t* osc2Waveform = nullptr;
    const int16_t* subWaveform = nullptr;
    AdsrEnvelope amplitudeEnvelope;
    AdsrEnvelope modulationEnvelope;
    AdsrEnvelope filterEnvelope;
    AdsrEnvelope pitchEnvelope;
    float baseFrequency = 0.0f;    // Hz; where a glide starts
    float targetFrequency = 0.0f;  // Hz; the pitch of the last note
    uint32_t osc1Phases[maxUnison] = {};
    uint32_t osc2Phases[maxUnison] = {};
    uint32_t subPhases[maxUnison] = {};
    float detuneFactors[maxUnison] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f,
                                      1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    int32_t detuneSeed = 0;
    int32_t unisonCount = 1;
    float glideStep = 1.0f;    // frequency factor per frame while gliding
    float glideFactor = 1.0f;  // accumulated since the note-on
    int32_t glideFrames = 0;   // frames of glide left
    uint8_t glided = 0;        // 1 once a note was played with glide on
    AdditiveNoise noise;
    float volume = 1.0f;
    float work[maxFrames] = {};
    double filterCutoff = 0.0;  // of the block renderOscillators() rendered
    const PolySynthMachine* owner = nullptr;
    uint8_t note = 0;  // last note byte; 0 after a note-off
};
