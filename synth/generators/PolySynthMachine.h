#pragma once
// Machine type 2: the polyphonic synthesizer, the songs' melodic voice.
//
// 51 global parameter bytes shape all voices; each track (at most 16) plays its
// own SynthVoice from two track bytes (note, volume). Two machine-wide LFOs
// modulate pitch, oscillator shifts, modulation depth, balance, filter and
// amplitude once per control block. The output is mono, written to both
// channels.
#include <cstdint>

#include "AdditiveNoise.h"
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"
#include "SynthVoice.h"

// One of the two machine-wide LFOs. Waveforms 0 ... 3 read the level-0 table of
// sine, sawtooth, square or triangle; 4 is sample-and-hold noise; 5 smooth
// random (a straight line from one random value to the next over each cycle);
// above 5 the value holds while the random segments still advance.
struct SynthLfo {
    uint32_t phase = 0;
    uint32_t increment = 0;
    const int16_t* table = nullptr;
    int32_t waveform = 0;
    int32_t destination = 0;  // 1 ... 10; 0 or above 10 = none
    int32_t amount = 0;
    int16_t value = 0;
    int16_t segmentStart = 0;
    int32_t segmentSpan = 0;
};

// Attack, decay and release in seconds; sustain level 0 ... 1.
struct EnvelopeSettings {
    float attack = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
};

class PolySynthMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t {
            osc1Wave,
            osc1Shift,
            osc1Mode,
            osc2Wave,
            osc2Shift,
            osc2Mode,
            transpose,
            fineTune,
            phaseMode,
            modType,
            modDepth,
            modAttack,
            modDecay,
            modSustain,
            modRelease,
            modAmount,
            balance,
            mixMode,
            subWave,
            subLevel,
            pitchAttack,
            pitchDecay,
            pitchSustain,
            pitchRelease,
            pitchAmount,
            glide,
            filterType,
            cutoff,
            resonance,
            filterAttack,
            filterDecay,
            filterSustain,
            filterRelease,
            filterAmount,
            controlRate,
            attack,
            decay,
            sustain,
            release,
            lfo1Wave,
            lfo1Rate,
            lfo1Phase,
            lfo1Amount,
            lfo1Destination,
            lfo2Wave,
            lfo2Rate,
            lfo2Phase,
            lfo2Amount,
            lfo2Destination,
            unison,
            spread
        };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::ranged("osc1wave", Global::osc1Wave, 0, 4,
                          "osc1 waveform: 0 sine, 1 saw, 2 square, 3 triangle (taken at note-on), 4 noise"),
        Parameter::ranged("osc1shift", Global::osc1Shift, 0, 127,
                          "phase offset of osc1's second read, v/128 cycle (v << 25)"),
        Parameter::ranged("osc1mode", Global::osc1Mode, 0, 2,
                          "osc1 with its shifted read: 0 single, 1 difference, 2 product"),
        Parameter::ranged("osc2wave", Global::osc2Wave, 0, 4, "osc2 (modulator) waveform, as osc1wave"),
        Parameter::ranged("osc2shift", Global::osc2Shift, 0, 127, "phase offset of osc2's second read, v/128 cycle"),
        Parameter::ranged("osc2mode", Global::osc2Mode, 0, 3,
                          "osc2: 0 shifted read, 1 difference, 2 product, 3 and up plain read"),
        Parameter::plain("transpose", Global::transpose, "osc2 transpose, v - 64 semitones"),
        Parameter::plain("finetune", Global::fineTune,
                         "osc2 fine tune, v - 64 steps of 1/756 octave (63 ~ a semitone)"),
        Parameter::ranged("phasemode", Global::phaseMode, 0, 2,
                          "0 free-running; 1 phases reset at note-on; 2 also hard-syncs osc2 to osc1"),
        Parameter::ranged("modtype", Global::modType, 0, 2,
                          "osc2 modulates osc1 by: 0 phase, 1 phase with inverted depth, 2 frequency"),
        Parameter::plain("moddepth", Global::modDepth, "modulation depth, v << 12"),
        Parameter::plain("modattack", Global::modAttack, "modulation envelope attack time, as attack"),
        Parameter::plain("moddecay", Global::modDecay, "modulation envelope decay time, as attack"),
        Parameter::ranged("modsustain", Global::modSustain, 0, 127, "modulation envelope sustain level, v / 127"),
        Parameter::plain("modrelease", Global::modRelease, "modulation envelope release time, as attack"),
        Parameter::plain("modamount", Global::modAmount, "modulation envelope depth, (v - 64) << 11"),
        Parameter::ranged("balance", Global::balance, 0, 128, "0 osc1 only, 64 both at half gain, 128 osc2 only"),
        Parameter::ranged("mixmode", Global::mixMode, 0, 4,
                          "osc1 X with osc2 Y: 0 X + Y, 1 X - Y, 2 X * Y / 32768, 3 the louder, 4 the quieter"),
        Parameter::ranged("subwave", Global::subWave, 0, 3,
                          "sub-oscillator (an octave down) waveform: 0 sine, 1 saw, 2 square, 3 triangle"),
        Parameter::plain("sublevel", Global::subLevel, "sub-oscillator level, v / 128"),
        Parameter::plain("pitchattack", Global::pitchAttack, "pitch envelope attack time, as attack"),
        Parameter::plain("pitchdecay", Global::pitchDecay, "pitch envelope decay time, as attack"),
        Parameter::ranged("pitchsustain", Global::pitchSustain, 0, 127, "pitch envelope sustain level, v / 127"),
        Parameter::plain("pitchrelease", Global::pitchRelease, "pitch envelope release time, as attack"),
        Parameter::plain("pitchamount", Global::pitchAmount, "pitch envelope depth, v - 64 semitones at full level"),
        Parameter::plain("glide", Global::glide, "glide of v * 220 frames per octave, 0 = none (taken at note-on)"),
        Parameter::ranged("filtertype", Global::filterType, 0, 9,
                          "0 low-pass, 1 high-pass, 2 band-pass, 3 notch (biquads), 4 low, 5 high, 6 band "
                          "(state-variable), 7 ladder low-pass, 8 two-pole low-pass, 9 and up two-pole high-pass"),
        Parameter::plain("cutoff", Global::cutoff, "filter cutoff, v / 127 (127 = top of the filter's range)"),
        Parameter::plain("resonance", Global::resonance, "filter resonance, v / 127"),
        Parameter::plain("filterattack", Global::filterAttack, "filter envelope attack time, as attack"),
        Parameter::plain("filterdecay", Global::filterDecay, "filter envelope decay time, as attack"),
        Parameter::ranged("filtersustain", Global::filterSustain, 0, 127, "filter envelope sustain level, v / 127"),
        Parameter::plain("filterrelease", Global::filterRelease, "filter envelope release time, as attack"),
        Parameter::plain("filteramount", Global::filterAmount, "filter envelope depth on the cutoff, (v - 64) / 64"),
        Parameter::ranged("controlrate", Global::controlRate, 0, 9,
                          "modulation (LFOs, envelopes, glide) is updated every 2^v frames"),
        Parameter::plain("attack", Global::attack,
                         "amplitude envelope attack, 10 * ((v + 2) / 129)^3 s: 37 us at 0, 1.34 s at 64, 10 s at 127"),
        Parameter::plain("decay", Global::decay, "amplitude envelope decay time, as attack"),
        Parameter::ranged("sustain", Global::sustain, 0, 127,
                          "amplitude envelope sustain level, v / 127 (0 ends the note after the decay)"),
        Parameter::plain("release", Global::release, "amplitude envelope release time, as attack"),
        Parameter::ranged("lfo1wave", Global::lfo1Wave, 0, 5,
                          "LFO 1: 0 sine, 1 saw, 2 square, 3 triangle, 4 sample and hold, 5 smooth random"),
        Parameter::ranged("lfo1rate", Global::lfo1Rate, 0, 127,
                          "LFO 1 rate: up to 120, 10 * ((2v + 2) / 129)^3 Hz; 121 ... 124 one cycle in 1 ... 4 ticks, "
                          "125 in 8, 126 in 16, 127 in 32"),
        Parameter::ranged("lfo1phase", Global::lfo1Phase, 0, 127, "sets LFO 1's phase to v/128 cycle"),
        Parameter::plain("lfo1amount", Global::lfo1Amount, "LFO 1 depth"),
        Parameter::ranged("lfo1dest", Global::lfo1Destination, 0, 10,
                          "LFO 1 moves: 0 nothing, 1 osc1 pitch, 2 osc2 pitch, 3 osc1 shift, 4 osc2 shift, 5 "
                          "modulation depth, 6 balance, 7 cutoff, 8 resonance, 9 filter envelope depth, 10 amplitude"),
        Parameter::ranged("lfo2wave", Global::lfo2Wave, 0, 5, "LFO 2 waveform, as lfo1wave"),
        Parameter::ranged("lfo2rate", Global::lfo2Rate, 0, 127, "LFO 2 rate, as lfo1rate"),
        Parameter::ranged("lfo2phase", Global::lfo2Phase, 0, 127, "sets LFO 2's phase to v/128 cycle"),
        Parameter::plain("lfo2amount", Global::lfo2Amount, "LFO 2 depth"),
        Parameter::ranged("lfo2dest", Global::lfo2Destination, 0, 10,
                          "LFO 2 target, as lfo1dest; adds to (multiplies) LFO 1's result"),
        Parameter::ranged("unison", Global::unison, 1, 16, "detuned copies of the oscillators per voice"),
        Parameter::plain("spread", Global::spread, "unison detune spread (0 tunes every copy 1/756 octave flat)"),
    };

    // The bytes of one track by position, and what each means.
    struct Track {
        enum : uint8_t { note, volume };
    };
    static constexpr Parameter trackParameters[] = {
        {"note", Track::note, 1, 0x01, 0xFC, noNote, ParameterKind::synthNote,
         "note-on (C-0 is 16.35 Hz, A-4 440 Hz), off = note-off, ... = nothing"},
        Parameter::plain("volume", Track::volume, "voice volume, v / 128 (128 = unity)"),
    };
    static constexpr ParameterLayout layout{2, "polysynth", globalParameters, trackParameters};

    static constexpr int globalByteCount = layoutBytes(globalParameters);
    static constexpr int maxTracks = 16;
    static constexpr int maxFrames = SynthVoice::maxFrames;
    // Phase increment per hertz: 2^32 / 44100 raised by about 1/756 octave.
    static constexpr double phasePerHertz = 97480.890625;
    // 2^(1/756) in single precision: osc2 fine tune and unison detune step.
    static constexpr float fineTuneFactor = 1.0009173154830933f;
    // 1/12 in single precision: a semitone as a power of 2.
    static constexpr float twelfth = 0.0833333358168602f;

    PolySynthMachine();
    // Sets the defaults; keeps the clock for the tempo-synchronised LFO rates.
    void init(const uint8_t* data, SongClock& clock) override;
    // Global bytes (255 = keep), then each track's note and volume.
    void tick() override;
    bool work(float* buffer, int frames, bool hasInput) override;

    // Stores one global parameter byte (0 ... 254) as its working value.
    void applyGlobal(int index, int value);

    // LFO phase increment per frame for rate byte `rate` (tempo-synchronised
    // rates above 120 use samplesPerTick and are 0 while it is 0).
    static uint32_t lfoIncrement(int rate, int32_t framesPerTick);

    float mixBuffer[maxFrames] = {};
    const int16_t* osc1Waveform = nullptr;
    uint32_t osc1ShiftBase = 0, osc1Shift = 0;
    int32_t osc1CombineMode = 0;
    const int16_t* osc2Waveform = nullptr;
    uint32_t osc2ShiftBase = 0, osc2Shift = 0;
    int32_t osc2CombineMode = 0;
    float subGainFactor = 1.0f;
    uint8_t osc1Noise = 0, osc2Noise = 0;
    const int16_t* subWaveform = nullptr;
    float subLevel = 0.0f;
    int32_t glideLength = 0;  // frames per octave; 0 = no glide
    int32_t modulationType = 0;
    int32_t depthBase = 0, depth = 0;
    int32_t modulationEnvelopeAmount = 0;
    float osc2Transpose = 1.0f, osc2Fine = 1.0f;
    int32_t balance = 0;
    float osc1Gain = 1.0f, osc2Gain = 0.0f;
    int32_t mixMode = 0;
    int32_t filterType = 0;
    float cutoffBase = 0.0f, resonanceBase = 0.0f, cutoff = 0.0f, resonance = 0.0f;
    EnvelopeSettings amplitudeSettings, modulationSettings, filterSettings;
    float filterEnvelopeAmountBase = 0.0f, filterEnvelopeAmount = 0.0f;
    EnvelopeSettings pitchSettings;
    float pitchEnvelopeAmount = 0.0f;
    float osc1PitchFactor = 1.0f, osc2PitchFactor = 1.0f;
    AdditiveNoise lfoNoise;
    SynthLfo lfo1, lfo2;
    uint32_t controlBlock = 1;  // frames per modulation update, 1 << (byte mod 32)
    int32_t phaseMode = 0;
    SynthVoice voices[maxTracks];
    uint8_t active = 0;

private:
    const SongClock* clock_ = nullptr;

    bool workPiece(float* buffer, int frames);
    void updateLfoValue(SynthLfo& lfo, bool wrapped);
    void applyFirstLfo(int destination, int32_t m, double& amp, int32_t& bal);
    void applySecondLfo(int destination, int32_t m, double& amp, int32_t& bal);
};

// Machine type 2 for the factory tables.
extern const MachineKind polySynthMachineKind;
