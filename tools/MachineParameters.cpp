#include "MachineParameters.h"

#include "AllMachines.h"

#include "MachineTypeInfo.h"

namespace {

using enum ParameterKind;

// Shorthand for the common rows: one byte whose meaningful values are min ... max
// (plain: 0 ... 254) and whose 255 means no change.
constexpr Parameter ranged(const char* name, int index, int min, int max, const char* meaning) {
    return {name, index, 1, min, max, 255, Value, meaning};
}
constexpr Parameter plain(const char* name, int index, const char* meaning) {
    return ranged(name, index, 0, 254, meaning);
}

const Parameter masterGlobal[] = {
    plain("unused0", 0, "not used by the engine"),
    plain("unused1", 1, "not used by the engine"),
    {"bpm", 2, 2, 1, 65534, 65535, Value, "tempo in beats per minute"},
    ranged("ticksperbeat", 4, 1, 254, "ticks (pattern rows) per beat"),
};
const Parameter masterTrack[] = {
    plain("input", 0, "the row's byte for one master input, in input order; recorded, not applied"),
};

const Parameter polySynthGlobal[] = {
    ranged("osc1wave", 0, 0, 4,
           "osc1 waveform: 0 sine, 1 saw, 2 square, 3 triangle (taken at note-on), 4 noise"),
    ranged("osc1shift", 1, 0, 127, "phase offset of osc1's second read, v/128 cycle (v << 25)"),
    ranged("osc1mode", 2, 0, 2, "osc1 with its shifted read: 0 single, 1 difference, 2 product"),
    ranged("osc2wave", 3, 0, 4, "osc2 (modulator) waveform, as osc1wave"),
    ranged("osc2shift", 4, 0, 127, "phase offset of osc2's second read, v/128 cycle"),
    ranged("osc2mode", 5, 0, 3, "osc2: 0 shifted read, 1 difference, 2 product, 3 and up plain read"),
    plain("transpose", 6, "osc2 transpose, v - 64 semitones"),
    plain("finetune", 7, "osc2 fine tune, v - 64 steps of 1/756 octave (63 ~ a semitone)"),
    ranged("phasemode", 8, 0, 2, "0 free-running; 1 phases reset at note-on; 2 also hard-syncs osc2 to osc1"),
    ranged("modtype", 9, 0, 2, "osc2 modulates osc1 by: 0 phase, 1 phase with inverted depth, 2 frequency"),
    plain("moddepth", 10, "modulation depth, v << 12"),
    plain("modattack", 11, "modulation envelope attack time, as attack"),
    plain("moddecay", 12, "modulation envelope decay time, as attack"),
    ranged("modsustain", 13, 0, 127, "modulation envelope sustain level, v / 127"),
    plain("modrelease", 14, "modulation envelope release time, as attack"),
    plain("modamount", 15, "modulation envelope depth, (v - 64) << 11"),
    ranged("balance", 16, 0, 128, "0 osc1 only, 64 both at half gain, 128 osc2 only"),
    ranged("mixmode", 17, 0, 4,
           "osc1 X with osc2 Y: 0 X + Y, 1 X - Y, 2 X * Y / 32768, 3 the louder, 4 the quieter"),
    ranged("subwave", 18, 0, 3,
           "sub-oscillator (an octave down) waveform: 0 sine, 1 saw, 2 square, 3 triangle"),
    plain("sublevel", 19, "sub-oscillator level, v / 128"),
    plain("pitchattack", 20, "pitch envelope attack time, as attack"),
    plain("pitchdecay", 21, "pitch envelope decay time, as attack"),
    ranged("pitchsustain", 22, 0, 127, "pitch envelope sustain level, v / 127"),
    plain("pitchrelease", 23, "pitch envelope release time, as attack"),
    plain("pitchamount", 24, "pitch envelope depth, v - 64 semitones at full level"),
    plain("glide", 25, "glide of v * 220 frames per octave, 0 = none (taken at note-on)"),
    ranged("filtertype", 26, 0, 9,
           "0 low-pass, 1 high-pass, 2 band-pass, 3 notch (biquads), 4 low, 5 high, 6 band (state-variable), "
           "7 ladder low-pass, 8 two-pole low-pass, 9 and up two-pole high-pass"),
    plain("cutoff", 27, "filter cutoff, v / 127 (127 = top of the filter's range)"),
    plain("resonance", 28, "filter resonance, v / 127"),
    plain("filterattack", 29, "filter envelope attack time, as attack"),
    plain("filterdecay", 30, "filter envelope decay time, as attack"),
    ranged("filtersustain", 31, 0, 127, "filter envelope sustain level, v / 127"),
    plain("filterrelease", 32, "filter envelope release time, as attack"),
    plain("filteramount", 33, "filter envelope depth on the cutoff, (v - 64) / 64"),
    ranged("controlrate", 34, 0, 9, "modulation (LFOs, envelopes, glide) is updated every 2^v frames"),
    plain("attack", 35,
          "amplitude envelope attack, 10 * ((v + 2) / 129)^3 s: 37 us at 0, 1.34 s at 64, 10 s at 127"),
    plain("decay", 36, "amplitude envelope decay time, as attack"),
    ranged("sustain", 37, 0, 127,
           "amplitude envelope sustain level, v / 127 (0 ends the note after the decay)"),
    plain("release", 38, "amplitude envelope release time, as attack"),
    ranged("lfo1wave", 39, 0, 5,
           "LFO 1: 0 sine, 1 saw, 2 square, 3 triangle, 4 sample and hold, 5 smooth random"),
    ranged("lfo1rate", 40, 0, 127,
           "LFO 1 rate: up to 120, 10 * ((2v + 2) / 129)^3 Hz; 121 ... 124 one cycle in 1 ... 4 ticks, "
           "125 in 8, 126 in 16, 127 in 32"),
    ranged("lfo1phase", 41, 0, 127, "sets LFO 1's phase to v/128 cycle"),
    plain("lfo1amount", 42, "LFO 1 depth"),
    ranged(
        "lfo1dest", 43, 0, 10,
        "LFO 1 moves: 0 nothing, 1 osc1 pitch, 2 osc2 pitch, 3 osc1 shift, 4 osc2 shift, 5 modulation depth, "
        "6 balance, 7 cutoff, 8 resonance, 9 filter envelope depth, 10 amplitude"),
    ranged("lfo2wave", 44, 0, 5, "LFO 2 waveform, as lfo1wave"),
    ranged("lfo2rate", 45, 0, 127, "LFO 2 rate, as lfo1rate"),
    ranged("lfo2phase", 46, 0, 127, "sets LFO 2's phase to v/128 cycle"),
    plain("lfo2amount", 47, "LFO 2 depth"),
    ranged("lfo2dest", 48, 0, 10, "LFO 2 target, as lfo1dest; adds to (multiplies) LFO 1's result"),
    ranged("unison", 49, 1, 16, "detuned copies of the oscillators per voice"),
    plain("spread", 50, "unison detune spread (0 tunes every copy 1/756 octave flat)"),
};
const Parameter polySynthTrack[] = {
    {"note", 0, 1, 0x01, 0xFC, noNote, SynthNote,
     "note-on (C-0 is 16.35 Hz, A-4 440 Hz), off = note-off, ... = nothing"},
    plain("volume", 1, "voice volume, v / 128 (128 = unity)"),
};

const Parameter squareBankGlobal[] = {
    ranged("outputs", 0, 0, 7, "filter outputs summed: bit 0 low-pass, bit 1 band-pass, bit 2 high-pass"),
    plain("frequency", 1, "filter frequency coefficient, v / 254"),
    plain("damping", 2, "filter damping, v / 254"),
    plain("noise", 3, "noise level, v / 254 * 20"),
    plain("decay", 4, "per-sample amplitude factor, (v + 65267) / 65534: 0.99594 ... 0.99980"),
    plain("level", 5, "start amplitude, v / 254"),
};
const Parameter sineDropGlobal[] = {
    plain("pitch", 0, "base rate of both sines, v / 254 * 0.01 rad per step (0.01 ~ 561 Hz)"),
    plain("sweepfactor", 1, "second sine's share of the sweep, v / 254 * 10"),
    plain("sweep", 2, "start of the pitch sweep, 2v / 65535 rad per step"),
    plain("sweepdecay", 3, "per-sample sweep factor, (2.106299213 v + 65000) / 65535: 0.99184 ... 1.0"),
    plain("decay", 4,
          "per-sample amplitude factor, (v + 65400) / 65535: 0.99794 ... 1.00182 (grows above 135)"),
    plain("noise", 5, "start level of the noise, v / 254"),
    plain("noisedecay", 6, "per-sample noise factor, v / 254 * 0.174608987 + 0.82538"),
    ranged("drive", 7, 1, 254, "arctangent clipper drive, v / 254 * 255 (0 leaves the sound undefined)"),
    plain("gain", 8, "gain before the clipper, v / 254"),
};
// Both drum sampler types: a global byte rebuilds the whole sound.
const Parameter drumSamplerTrack[] = {
    {"note", 0, 1, 13, 254, noNote, SemitoneNote,
     "plays the sound 2^((n - 69) / 12) times its own speed (A-4 = own pitch), off = stop, ... = nothing"},
    plain("volume", 1, "voice volume, v / 255"),
};

const Parameter sweepDrumGlobal[] = {
    plain("startfreq", 0, "tone start, 80 + v * 520/254 Hz (80 ... 600)"),
    plain("endfreq", 1, "tone end, 20 + v * 380/254 Hz (20 ... 400)"),
    plain("sweeptime", 2, "sweep time, 10 + v * 290/254 ms (10 ... 300)"),
    plain("startlevel", 3, "mode 0: tone level at the start, v * 32767/254"),
    plain("endlevel", 4, "mode 0: tone level at the end of the note, v * 32767/254"),
    plain("length", 5, "note length, 10 + v * 490/254 ms (10 ... 500)"),
    plain("volume", 6, "volume, v / 254"),
    ranged("curve", 7, 0, 3,
           "sweep: 0 straight, 1 fast start going half as far again, 2 slowing down, 3 and up none"),
    ranged("mode", 8, 0, 1,
           "0 fixed pitch with a level ramp; 1 and up pitch from the note, attack-decay-release"),
    plain("unused", 9, "stored, no effect"),
    ranged("attack", 10, 0, 100, "attack end, percent of the note length (0 = no attack)"),
    ranged("decayend", 11, 0, 100, "decay end, percent of the note length"),
    ranged("sustain", 12, 0, 100, "level after the decay, percent of full"),
    ranged("click", 13, 0, 200,
           "click against tone, v - 100: below 0 a quieter click, above 0 a quieter tone"),
    plain("clicklength", 14, "click length, v tenths of a millisecond (0 = no click)"),
    plain("clickfreq", 15, "click frequency, 220 + v * 5780/254 Hz (220 ... 6000)"),
};
const Parameter sweepDrumTrack[] = {
    {"note", 0, 1, 1, 254, noNote, SemitoneNote,
     "note-on, semitones from C-3 (48 plays the set frequencies; mode 0 ignores the pitch), off = fade out"},
    plain("unused", 1, "not read"),
};

const Parameter noiseBurstGlobal[] = {
    plain("frequency", 0, "filter frequency, v / 128"),
    plain("tail", 1, "noise tail of v * 2048 frames after the three bursts (0 = bursts only)"),
};
const Parameter noiseBurstTrack[] = {
    plain("trigger", 0, "starts the sound at velocity v / 254 (only the first track is read)"),
};

const Parameter echoGlobal[] = {
    plain("time", 0, "delay T = v * 173.62 frames (up to 1 s): right repeats every T, left every 1.5 T"),
    plain("feedback", 1, "feedback gain, v / 256"),
    plain("dry", 2, "input level, v / 254"),
    plain("wet", 3, "echo level, v / 254"),
    ranged("mode", 4, 0, 1, "0 time from the time byte, 1 tick-synchronised; a time byte applies it"),
    plain("synclength", 5, "synchronised mode: T = 2 * v ticks (needs a time byte in a pattern row)"),
};

const Parameter chorusGlobal[] = {
    plain("delay", 0, "base delay, v * 1024 / 254 frames"),
    plain("depth", 1, "modulation depth, v / 254 of the base delay"),
    plain("rate", 2, "oscillator rate, up to 0.69 Hz at 254"),
    plain("feedbackleft", 3, "left feedback, v - 100 percent"),
    plain("phase", 4, "right oscillator's phase offset, v * pi / 256"),
    plain("feedbackright", 5, "right feedback, v - 100 percent"),
    plain("dry", 6, "input level, (v - 127) / 127: -1 ... +1"),
    plain("wet", 7, "delayed level, (v - 127) / 127: -1 ... +1"),
};

const Parameter phaserGlobal[] = {
    plain("low", 0, "sweep low end, v * 0.00073115644 (allpass coefficient)"),
    plain("high", 1, "sweep high end, v * 0.00073115644"),
    plain("rate", 2, "sweep rate, v * 0.003935547 sweeps per second"),
    plain("feedback", 3, "feedback, v / 254"),
    plain("mix", 4, "any value sets the mix from the rate byte of the same row, rate * 0.003935547"),
};

const Parameter reverbGlobal[] = {
    plain("room", 0, "room size 0.7 + v / 255 * 0.28 (tail 0.7 s at 0, 11 s at 254)"),
    plain("damping", 1, "damping, (v - 1) / 254 * 0.4"),
    plain("wet", 2, "reverb level, v / 128 * 3"),
    plain("dry", 3, "input level, v / 128 * 2"),
    plain("width", 4, "stereo width, v / 128"),
};

const Parameter gateGlobal[] = {
    plain("ramp", 0, "gain change per frame, (v * 32.248 + 1) / 8192"),
    plain("open", 1, "frames open at the start of each tick, v * 8.059 + 1 (1 ... 2048)"),
};

const Parameter equalizerGlobal[] = {
    plain("low", 0, "gain below the low corner, (v - 127) * 32 / 127 dB"),
    plain("mid", 1, "gain of the middle band and overall, (v - 127) * 32 / 127 dB"),
    plain("high", 2, "gain above the high corner, (v - 127) * 32 / 127 dB"),
    plain("lowcorner", 3, "low corner, 10 + v * 62.95 Hz (10 ... 16000)"),
    plain("highcorner", 4, "high corner, 10 + v * 62.95 Hz (kept above the low corner)"),
};

const Parameter compressorGlobal[] = {
    plain("threshold", 0, "threshold, (v - 128) / 2 dB"),
    plain("ratio", 1, "ratio (v - 1) / 2 + 1 to 1: 1 none, 3 = 2:1 (0 expands)"),
    plain("attack", 2, "attack time, v * 62.99 + 1 ms"),
    plain("release", 3, "release time, v * 62.99 + 1 ms"),
    plain("gain", 4, "output gain, v dB"),
};

const Parameter filterCompressorGlobal[] = {
    ranged("filtermode", 0, 0, 4, "0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 and up no filter"),
    ranged("cutoff", 1, 0, 127, "cutoff step, 30.8 Hz at 0 ... 18.6 kHz at 127 (above acts as 127)"),
    ranged("resonance", 2, 0, 127, "resonance step (above 127 acts as 127)"),
    plain("threshold", 3, "threshold, (v - 128) / 2 dB"),
    plain("ratio", 4, "ratio v * 0.1 + 1 to 1: 0 none, 10 = 2:1"),
    plain("knee", 5, "soft knee half-width, v * 0.1 (natural log of the level)"),
    {"attack", 6, 1, 1, 255, 0, Value, "attack time, v * 0.1 ms; 0 leaves it as it is and 255 is a value"},
    {"release", 7, 1, 1, 255, 0, Value, "release time, v * 0.1 ms; 0 leaves it as it is and 255 is a value"},
    plain("gain", 8, "output gain, v dB"),
    ranged("dynamics", 9, 0, 2,
           "0 filtered signal, 1 input compressed by the filtered level, 2 and up input"),
};

const Parameter clipperGlobal[] = {
    plain("drive", 0, "gain before limiting, v - 32 dB"),
    plain("upper", 1, "upper threshold, (v - 200) / 4 dB from full scale"),
    plain("lower", 2, "lower threshold, (v - 200) / 4 dB from full scale (negative side)"),
    ranged("uppermode", 3, 0, 5,
           "above the upper threshold: 0 clamp, 1 zero, 2 reflect, 3 quantise, 4 soften, 5 fold"),
    ranged("lowermode", 4, 0, 5, "below the lower threshold: as uppermode"),
    plain("lowpass", 5, "low-pass smoothing coefficient, about (v / 254)^2 (0 freezes the output)"),
    plain("highpass", 6, "high-pass smoothing coefficient, about (v / 254)^2 (0 passes everything)"),
    plain("dry", 7, "untouched input level, v - 64 dB"),
    plain("processed", 8, "limited signal level, v - 64 dB"),
};

const MachineParameters tables[] = {
    {0, machineTypeNames[0], masterGlobal, masterTrack},
    {2, machineTypeNames[2], polySynthGlobal, polySynthTrack},
    {4, machineTypeNames[4], squareBankGlobal, drumSamplerTrack},
    {5, machineTypeNames[5], sineDropGlobal, drumSamplerTrack},
    {6, machineTypeNames[6], sweepDrumGlobal, sweepDrumTrack},
    {7, machineTypeNames[7], noiseBurstGlobal, noiseBurstTrack},
    {9, machineTypeNames[9], echoGlobal, {}},
    {10, machineTypeNames[10], chorusGlobal, {}},
    {11, machineTypeNames[11], phaserGlobal, {}},
    {14, machineTypeNames[14], reverbGlobal, {}},
    {15, machineTypeNames[15], gateGlobal, {}},
    {16, machineTypeNames[16], equalizerGlobal, {}},
    {17, machineTypeNames[17], compressorGlobal, {}},
    {18, machineTypeNames[18], filterCompressorGlobal, {}},
    {22, machineTypeNames[22], clipperGlobal, {}},
};

constexpr const char* letters[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};

// Semitone 0 ... 11 and octave of a name like "C-4" or "A#10", or false.
bool parseNote(std::string_view name, int& semitone, int& octave) {
    if (name.size() < 3 || name.size() > 4) return false;
    semitone = -1;
    for (int s = 0; s < 12; ++s)
        if (name.substr(0, 2) == letters[s]) semitone = s;
    if (semitone < 0) return false;
    octave = 0;
    for (char c : name.substr(2)) {
        if (c < '0' || c > '9') return false;
        octave = octave * 10 + (c - '0');
    }
    return !(name.size() == 4 && name[2] == '0');
}

}  // namespace

const std::span<const MachineParameters> allMachineParameters{tables};

const MachineParameters* machineParameters(int type) {
    for (const MachineParameters& table : tables)
        if (table.type == type) return &table;
    return nullptr;
}

const MachineParameters* machineParametersByName(std::string_view typeName) {
    for (const MachineParameters& table : tables)
        if (typeName == table.typeName) return &table;
    return nullptr;
}

const Parameter* findParameter(std::span<const Parameter> parameters, std::string_view name) {
    for (const Parameter& parameter : parameters)
        if (name == parameter.name) return &parameter;
    return nullptr;
}

int rowGlobalBytes(int type) { return type == 0 ? 5 : machineTypeInfo[type].globalBytes; }
int rowBytesPerTrack(int type) { return type == 0 ? 1 : machineTypeInfo[type].bytesPerTrack; }

const Parameter* trackParameter(const MachineParameters* table, int field) {
    if (table)
        for (const Parameter& p : table->track)
            if (p.byte == field) return &p;
    return nullptr;
}

void restRow(int type, int tracks, std::vector<uint8_t>& global, std::vector<uint8_t>& track) {
    const int fields = rowBytesPerTrack(type);
    global.assign(size_t(rowGlobalBytes(type)), 255);
    track.assign(size_t(fields * tracks), 255);
    const MachineParameters* table = machineParameters(type);
    if (!table) return;
    for (const Parameter& p : table->global) {
        global[size_t(p.byte)] = uint8_t(p.rest & 0xff);
        if (p.width == 2) global[size_t(p.byte + 1)] = uint8_t(p.rest >> 8);
    }
    for (int t = 0; t < tracks; ++t)
        for (const Parameter& p : table->track) track[size_t(t * fields + p.byte)] = uint8_t(p.rest);
}

int noteByte(ParameterKind kind, std::string_view name) {
    int semitone = 0;
    int octave = 0;
    if (!parseNote(name, semitone, octave)) return -1;
    if (kind == SynthNote) return octave <= 15 ? (octave << 4) | (semitone + 1) : -1;
    const int byte = 12 * (octave + 1) + semitone;
    return kind == SemitoneNote && byte <= 254 ? byte : -1;
}

std::string noteName(ParameterKind kind, int byte) {
    if (byte == noNote || byte == noteOff) return "";
    if (kind == SynthNote) {
        const int semitone = (byte & 15) - 1;
        if (semitone < 0 || semitone > 11) return "";
        return letters[semitone] + std::to_string(byte >> 4);
    }
    if (kind == SemitoneNote && byte >= 12) return letters[byte % 12] + std::to_string(byte / 12 - 1);
    return "";
}

const MachineKind* machineKind(int type) { return allMachines.find(type); }
