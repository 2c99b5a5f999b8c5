#include "Modulation.h"

#include <cmath>
#include <cstdlib>

#include "Periods.h"

namespace {

constexpr double WaveformAngleStep = 3.141592 / 64;            // positions -32..31 span one period
constexpr float AutoVibratoAngleStep = float(3.141592 / 128);  // positions 0..255 span one period

int sine_waveform(int position) {
    return int(std::nearbyint(std::fabs(std::sin(2.0 * position * WaveformAngleStep) * 256.0)));
}

// A falling ramp: 255 at position -32 down to 0 at 0, then on to 248 at 31
// with the sign flipped by the caller.
int ramp_waveform(int position) {
    const int value = (position * 8) & 255;
    return position >= 0 ? value : 255 - value;
}

}  // namespace

int8_t advance_waveform_position(int8_t position, int speed) {
    int next = position + speed;
    if (next > 31) next -= 64;
    return int8_t(next);
}

int vibrato_waveform(int waveform, int position) {
    switch (waveform & 3) {
    case 0: return sine_waveform(position);
    case 1: return ramp_waveform(position);
    default: return 255;
    }
}

int tremolo_waveform(int waveform, int position) {
    switch (waveform & 3) {
    case 0:
    case 3: return sine_waveform(position);
    case 1: return ramp_waveform(position);
    default: return 255;
    }
}

void do_vibrato(Channel& channel, PlayRules rules) {
    const int w = vibrato_waveform(channel.waveformControl & 0x0F, channel.vibratoPosition);
    const int d = ((w * channel.vibratoDepth) >> 5) & (rules == RulesStandard ? ~0 : ~3);
    channel.pitchOffset = channel.vibratoPosition >= 0 ? -d : d;
    channel.updateFlags |= UpdateFrequency;
}

void do_tremolo(Channel& channel) {
    const int w = tremolo_waveform(channel.waveformControl >> 4, channel.tremoloPosition);
    int d = (w * channel.tremoloDepth) >> 6;
    if (channel.tremoloPosition >= 0) {
        if (channel.volume + d > 64) d = 64 - channel.volume;
        channel.volumeOffset = d;
    } else {
        if (channel.volume - d < 0) d = channel.volume;
        channel.volumeOffset = -d;
    }
    channel.tremoloPosition = advance_waveform_position(channel.tremoloPosition, channel.tremoloSpeed);
    channel.updateFlags |= UpdateVolume;
}

void do_tremor(Channel& channel) {
    if (channel.tremorCounter >= channel.tremorOnTicks) channel.volumeOffset = -channel.volume;
    channel.tremorCounter = uint8_t(channel.tremorCounter + 1);
    if (channel.tremorCounter == uint8_t(channel.tremorOnTicks + channel.tremorOffTicks)) channel.tremorCounter = 0;
    channel.updateFlags |= UpdateVolume;
}

void do_tone_portamento(Channel& channel, const TrackerModule& module) {
    const int amount = channel.tonePortamentoSpeed * 4;
    if (channel.period < channel.tonePortamentoTarget) {
        channel.period += amount;
        if (channel.period > channel.tonePortamentoTarget) channel.period = channel.tonePortamentoTarget;
    } else if (channel.period > channel.tonePortamentoTarget) {
        channel.period -= amount;
        if (channel.period < channel.tonePortamentoTarget) channel.period = channel.tonePortamentoTarget;
    }
    if (module.rules == RulesStandard && channel.glissando)
        channel.pitchOffset +=
            channel.period - nearest_note_period(module.frequencyTable, channel.period, channel.finetune, 0);
    channel.updateFlags |= UpdateFrequency;
}

void do_auto_vibrato(Channel& channel, const Instrument& instrument) {
    const InstrumentBlock& block = instrument.block;
    const int a = channel.autoVibratoPosition;
    int v = 0;
    switch (block.autoVibratoType) {
    case 0: v = int(std::nearbyint(std::sin(a * double(AutoVibratoAngleStep)) * 64.0)); break;
    case 1: v = a < 128 ? 64 : -64; break;
    case 2: v = (128 - ((a + 128) % 256)) >> 1; break;
    case 3: v = (128 - ((384 - a) % 256)) >> 1; break;
    default: break;  // not a type of the format: no auto-vibrato
    }
    int e = block.autoVibratoDepth * v;
    const int sweep = block.autoVibratoSweep;
    if (sweep != 0) e = channel.autoVibratoSweepCounter * e / sweep;
    channel.pitchOffset += e >> 6;
    if (channel.autoVibratoSweepCounter < sweep) channel.autoVibratoSweepCounter += 1;
    int next = a + block.autoVibratoRate;
    if (next > 255) next -= 256;
    channel.autoVibratoPosition = next;
    channel.updateFlags |= UpdateFrequency;
}
