#include "PolySynthMachine.h"

#include <cmath>
#include <initializer_list>

#include "PitchModTable.h"
#include "SampleVectors.h"
#include "WaveBank.h"

namespace {

// Byte v of a level (sustain, cutoff, resonance) is v / 127.
constexpr float levelPerStep = 0.007874015718698502f;
// 2^(1/12) in single precision: osc2 transpose step.
constexpr float semitoneFactor = 1.0594631433486938f;
// LFO output (16 bits) times amount (up to 127) to a 0 ... 1 scale: 1 / (32768 * 127);
// and the second LFO's pitch exponent, 1 / (32768 * 254).
constexpr float lfoToUnit = 2.4029588985285955e-07f;
constexpr float lfoToOctaves = 1.2014794492642977e-07f;

// Envelope time of byte v: 10 * ((v + 2) / 129)^3 seconds (37 us ... 10 s at 127).
float envelopeSeconds(int v) { return float(10.0 * std::pow((v + 2) / 129.0, 3.0)); }

const int16_t* waveformTable(int waveform) { return WaveBank::table(0, waveform); }

int clampInt(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

}  // namespace

PolySynthMachine::PolySynthMachine() {
    for (SynthVoice& voice : voices) voice.owner = this;
}

void PolySynthMachine::init(const uint8_t*, SongClock& clock) {
    clock_ = &clock;
    // A parameter the first row leaves out starts as if its byte were 0, so no
    // working value is ever undefined (times of 0 seconds would divide by zero).
    for (int index = 0; index < globalByteCount; ++index) applyGlobal(index, 0);

    osc1Waveform = osc2Waveform = subWaveform = waveformTable(WaveBank::sawtooth);
    lfoNoise.reset();
    for (SynthLfo* lfo : {&lfo1, &lfo2}) {
        *lfo = SynthLfo{};
        lfo->table = waveformTable(WaveBank::sine);
    }
    for (SynthVoice& voice : voices) {
        for (int k = 0; k < SynthVoice::maxUnison; ++k)
            voice.osc1Phases[k] = voice.osc2Phases[k] = voice.subPhases[k] = 0;
        voice.osc1Waveform = osc1Waveform;
        voice.osc2Waveform = osc2Waveform;
        voice.subWaveform = subWaveform;
        voice.note = 0;
        voice.volume = 1.0f;
        voice.glideFrames = 0;
        voice.glided = 0;
        voice.detuneSeed = 0;
        voice.noise.reset();
    }
}

uint32_t PolySynthMachine::lfoIncrement(int rate, int32_t framesPerTick) {
    if (rate <= 120) return uint32_t(std::llrint(10.0 * std::pow((2 * rate + 2) / 129.0, 3.0) * phasePerHertz));
    // Tempo-synchronised: one cycle per `ticks` ticks.
    const uint32_t ticks = rate <= 124 ? uint32_t(rate - 120) : uint32_t(1) << ((rate - 122) % 32);
    const int32_t cycleFrames = int32_t(uint32_t(framesPerTick) * ticks);
    if (cycleFrames == 0) return 0;
    return uint32_t(std::llrint(4294967296.0 / cycleFrames));
}

void PolySynthMachine::applyGlobal(int index, int v) {
    switch (index) {
    case Global::osc1Wave:
    case Global::osc2Wave: {
        // 4 (and, clamped, anything above) selects noise; the table stays as it was.
        uint8_t& noise = index == Global::osc1Wave ? osc1Noise : osc2Noise;
        noise = v >= 4;
        if (v < 4) (index == Global::osc1Wave ? osc1Waveform : osc2Waveform) = waveformTable(v);
        break;
    }
    case Global::osc1Shift: osc1ShiftBase = uint32_t(v) << 25; break;
    case Global::osc1Mode: osc1CombineMode = v; break;
    case Global::osc2Shift: osc2ShiftBase = uint32_t(v) << 25; break;
    case Global::osc2Mode: osc2CombineMode = v; break;
    case Global::transpose: osc2Transpose = float(std::pow(double(semitoneFactor), v - 64)); break;
    case Global::fineTune: osc2Fine = float(std::pow(double(fineTuneFactor), v - 64)); break;
    case Global::phaseMode: phaseMode = v; break;
    case Global::modType: modulationType = v; break;
    case Global::modDepth: depthBase = v << 12; break;
    case Global::modAttack: modulationSettings.attack = envelopeSeconds(v); break;
    case Global::modDecay: modulationSettings.decay = envelopeSeconds(v); break;
    case Global::modSustain: modulationSettings.sustain = float(v * double(levelPerStep)); break;
    case Global::modRelease: modulationSettings.release = envelopeSeconds(v); break;
    case Global::modAmount: modulationEnvelopeAmount = (v - 64) * 2048; break;
    case Global::balance: balance = v; break;
    case Global::mixMode: mixMode = v; break;
    case Global::subWave: subWaveform = waveformTable(clampInt(v, 0, 3)); break;
    case Global::subLevel: subLevel = float(v * 0.0078125); break;
    case Global::pitchAttack: pitchSettings.attack = envelopeSeconds(v); break;
    case Global::pitchDecay: pitchSettings.decay = envelopeSeconds(v); break;
    case Global::pitchSustain: pitchSettings.sustain = float(v * double(levelPerStep)); break;
    case Global::pitchRelease: pitchSettings.release = envelopeSeconds(v); break;
    case Global::pitchAmount: pitchEnvelopeAmount = float(std::pow(2.0, (v - 64) * double(twelfth)) - 1.0); break;
    case Global::glide: glideLength = v * 220; break;
    case Global::filterType: filterType = v; break;
    case Global::cutoff: cutoffBase = float(v * double(levelPerStep)); break;
    case Global::resonance: resonanceBase = float(v * double(levelPerStep)); break;
    case Global::filterAttack: filterSettings.attack = envelopeSeconds(v); break;
    case Global::filterDecay: filterSettings.decay = envelopeSeconds(v); break;
    case Global::filterSustain: filterSettings.sustain = float(v * double(levelPerStep)); break;
    case Global::filterRelease: filterSettings.release = envelopeSeconds(v); break;
    case Global::filterAmount: filterEnvelopeAmountBase = float((v - 64) * 0.015625); break;
    case Global::controlRate: controlBlock = uint32_t(1) << (v % 32); break;
    case Global::attack: amplitudeSettings.attack = envelopeSeconds(v); break;
    case Global::decay: amplitudeSettings.decay = envelopeSeconds(v); break;
    case Global::sustain: amplitudeSettings.sustain = float(v * double(levelPerStep)); break;
    case Global::release: amplitudeSettings.release = envelopeSeconds(v); break;
    case Global::lfo1Wave:
    case Global::lfo2Wave: {
        SynthLfo& lfo = index == Global::lfo1Wave ? lfo1 : lfo2;
        lfo.waveform = v;
        if (v < 4) lfo.table = waveformTable(v);
        break;
    }
    case Global::lfo1Rate: lfo1.increment = lfoIncrement(v, clock_->samplesPerTick); break;
    case Global::lfo2Rate: lfo2.increment = lfoIncrement(v, clock_->samplesPerTick); break;
    case Global::lfo1Phase: lfo1.phase = uint32_t(v) << 25; break;
    case Global::lfo2Phase: lfo2.phase = uint32_t(v) << 25; break;
    case Global::lfo1Amount: lfo1.amount = v; break;
    case Global::lfo2Amount: lfo2.amount = v; break;
    case Global::lfo1Destination: lfo1.destination = v; break;
    case Global::lfo2Destination: lfo2.destination = v; break;
    case Global::unison:
        for (SynthVoice& voice : voices) voice.setUnisonCount(v);
        break;
    case Global::spread:
        for (SynthVoice& voice : voices) voice.setSpread(v);
        break;
    default: break;
    }
}

void PolySynthMachine::tick() {
    for (int index = 0; index < globalByteCount; ++index)
        if (globalParams[index] != 255) applyGlobal(index, globalParams[index]);
    const int tracks = clampInt(trackCount, 0, maxTracks);
    for (int i = 0; i < tracks; ++i) {
        const uint8_t note = trackParams[2 * i + Track::note];
        const uint8_t volume = trackParams[2 * i + Track::volume];
        if (note != 0) {
            voices[i].playNote(note, volume);
            active = 1;
        } else if (volume != 255) {
            voices[i].playNote(0, volume);
        }
    }
}

bool PolySynthMachine::work(float* buffer, int frames, bool hasInput) {
    (void)hasInput;
    // The voices' block buffers hold 512 frames: longer calls run in pieces. A
    // piece that is silent after an audible one is written as silence.
    bool audible = false;
    for (int done = 0; done < frames; done += maxFrames) {
        const int piece = frames - done < maxFrames ? frames - done : maxFrames;
        float* out = buffer + 2 * done;
        if (workPiece(out, piece)) audible = true;
        else
            for (int i = 0; i < 2 * piece; ++i) out[i] = 0.0f;
    }
    return audible;
}

// Control blocks: the LFOs and all modulation are evaluated once per block of
// `controlBlock` frames, then every voice renders that block.
bool PolySynthMachine::workPiece(float* buffer, int frames) {
    const bool wasActive = active != 0;
    if (wasActive)
        for (int i = 0; i < frames; ++i) mixBuffer[i] = 0.0f;
    const int tracks = clampInt(trackCount, 0, maxTracks);
    int remaining = frames;
    int position = 0;
    bool sounded = false;
    while (remaining > 0) {
        const int length = uint32_t(remaining) < controlBlock ? remaining : int(controlBlock);
        bool wrapped[2];
        SynthLfo* lfos[2] = {&lfo1, &lfo2};
        for (int n = 0; n < 2; ++n) {
            const uint32_t next = lfos[n]->phase + lfos[n]->increment * uint32_t(length);
            wrapped[n] = next < lfos[n]->phase;
            lfos[n]->phase = next;
        }
        osc1Shift = osc1ShiftBase;
        osc2Shift = osc2ShiftBase;
        depth = depthBase;
        cutoff = cutoffBase;
        resonance = resonanceBase;
        filterEnvelopeAmount = filterEnvelopeAmountBase;
        osc1PitchFactor = 1.0f;
        osc2PitchFactor = 1.0f;
        int32_t bal = balance;
        double amp = 1.0;
        updateLfoValue(lfo1, wrapped[0]);
        updateLfoValue(lfo2, wrapped[1]);
        if (active) {
            subGainFactor = 1.0f;
            applyFirstLfo(lfo1.destination, int32_t(lfo1.value) * lfo1.amount, amp, bal);
            applySecondLfo(lfo2.destination, int32_t(lfo2.value) * lfo2.amount, amp, bal);
            bal = clampInt(bal, 0, 128);
            osc1Gain = float((1.0 - bal * 0.0078125) * amp);
            osc2Gain = float(bal * 0.0078125 * amp);
            // The voices' filters run side by side; their outputs are added in voice order.
            VoiceFilter* filters[maxTracks];
            float* outputs[maxTracks];
            double cutoffs[maxTracks];
            int count = 0;
            for (int i = 0; i < tracks; ++i) {
                SynthVoice& voice = voices[i];
                if (!voice.renderOscillators(length)) continue;
                filters[count] = &voice.filter;
                outputs[count] = voice.work;
                cutoffs[count] = voice.filterCutoff;
                ++count;
            }
            VoiceFilter::processSeveral(filters, outputs, cutoffs, resonance, count, length);
            float* mix = mixBuffer + position;
            for (int k = 0; k < count; ++k) {
                int i = 0;
                for (; i + 4 <= length; i += 4)
                    storeFloats4(mix + i, loadFloats4(mix + i) + loadFloats4(outputs[k] + i));
                for (; i < length; ++i) mix[i] += outputs[k][i];
            }
            if (count > 0) sounded = true;
        }
        remaining -= length;
        position += length;
    }
    int i = 0;
    for (; i + 4 <= frames; i += 4) {
        const Floats4 mono = loadFloats4(mixBuffer + i);
        storeFloats4(buffer + 2 * i, __builtin_shufflevector(mono, mono, 0, 0, 1, 1));
        storeFloats4(buffer + 2 * i + 4, __builtin_shufflevector(mono, mono, 2, 2, 3, 3));
    }
    for (; i < frames; ++i) buffer[2 * i] = buffer[2 * i + 1] = mixBuffer[i];
    if (!wasActive) return false;
    active = sounded;
    return sounded;
}

void PolySynthMachine::updateLfoValue(SynthLfo& lfo, bool wrapped) {
    if (lfo.waveform >= 0 && lfo.waveform < 4) {
        lfo.value = lfo.table[lfo.phase >> 21];
        return;
    }
    if (lfo.waveform == 4) {
        if (wrapped) lfo.value = lfoNoise.next();
        return;
    }
    if (wrapped) {
        lfo.segmentStart = int16_t(lfo.segmentStart + lfo.segmentSpan);
        const int16_t target = lfoNoise.next();
        lfo.segmentSpan = int32_t(target) - lfo.segmentStart;
    }
    if (lfo.waveform == 5) lfo.value = int16_t(lfo.segmentStart + ((int32_t(lfo.phase >> 17) * lfo.segmentSpan) >> 15));
}

// LFO 1 sets its destination from the base value.
void PolySynthMachine::applyFirstLfo(int destination, int32_t m, double& amp, int32_t& bal) {
    switch (destination) {
    case 1: osc1PitchFactor = PitchModTable::at((m >> 7) + PitchModTable::unity); break;
    case 2: osc2PitchFactor = PitchModTable::at((m >> 7) + PitchModTable::unity); break;
    case 3: osc1Shift = osc1ShiftBase + (uint32_t(m) << 8); break;
    case 4: osc2Shift = osc2ShiftBase + (uint32_t(m) << 8); break;
    case 5:
        depth = depthBase + (m >> 6);
        if (depth < 0) depth = 0;
        break;
    case 6: bal += m >> 16; break;
    case 7: cutoff = float(cutoffBase + m * double(lfoToUnit)); break;
    case 8: resonance = float(resonanceBase + m * double(lfoToUnit)); break;
    case 9: filterEnvelopeAmount = float(filterEnvelopeAmountBase + m * double(lfoToUnit)); break;
    case 10:
        amp = 1.0 + m * double(lfoToUnit);
        subGainFactor = float(amp);
        break;
    default: break;
    }
}

// LFO 2 adds to (or, for pitch, multiplies) what LFO 1 left.
void PolySynthMachine::applySecondLfo(int destination, int32_t m, double& amp, int32_t& bal) {
    switch (destination) {
    case 1: osc1PitchFactor = float(osc1PitchFactor * std::pow(2.0, m * double(lfoToOctaves))); break;
    case 2: osc2PitchFactor = float(osc2PitchFactor * std::pow(2.0, m * double(lfoToOctaves))); break;
    case 3: osc1Shift += uint32_t(m) << 8; break;
    case 4: osc2Shift += uint32_t(m) << 8; break;
    case 5:
        depth += m >> 6;
        if (depth < 0) depth = 0;
        break;
    case 6: bal += m >> 16; break;
    case 7: cutoff = float(cutoff + m * double(lfoToUnit)); break;
    case 8: resonance = float(resonance + m * double(lfoToUnit)); break;
    case 9: filterEnvelopeAmount = float(filterEnvelopeAmount + m * double(lfoToUnit)); break;
    case 10:
        amp = amp + m * double(lfoToUnit);
        subGainFactor = float(subGainFactor + m * double(lfoToUnit));
        break;
    default: break;
    }
}

static_assert(matchesTypeTable(PolySynthMachine::layout));
const MachineKind polySynthMachineKind{PolySynthMachine::layout.type, "PolySynthMachine",
                                       createMachineOf<PolySynthMachine>, PolySynthMachine::maxTracks,
                                       &PolySynthMachine::layout};
