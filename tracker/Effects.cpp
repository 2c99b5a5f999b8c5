#include "Effects.h"

#include <algorithm>

#include "Envelopes.h"
#include "Modulation.h"

namespace {

// Periods move without a limit under some slides; they stop here instead of
// overflowing (far beyond any audible pitch: the frequency is clamped anyway).
constexpr int32_t PeriodLimit = 1 << 30;

void move_period(Channel& channel, int delta) {
    channel.period = std::clamp(channel.period + delta, -PeriodLimit, PeriodLimit);
}

void slide_volume_down(Channel& channel, int amount) {
    channel.volume = std::max(channel.volume - amount, 0);
    channel.updateFlags |= UpdateVolume;
}

void slide_volume_up(Channel& channel, int amount) {
    channel.volume = std::min(channel.volume + amount, 64);
    channel.updateFlags |= UpdateVolume;
}

// Axy, 5xy, 6xy on the ticks after the first: up by x if x is not 0, else down by y.
void volume_slide(Channel& channel) {
    const int memory = channel.volumeSlideMemory;
    if (memory >> 4) slide_volume_up(channel, memory >> 4);
    else slide_volume_down(channel, memory & 15);
}

void advance_vibrato(Channel& channel) {
    channel.vibratoPosition = advance_waveform_position(channel.vibratoPosition, channel.vibratoSpeed);
}

// Volume-column panning slides are not clamped.
void slide_panning_unclamped(Channel& channel, int amount) {
    channel.panning += amount;
    channel.updateFlags |= UpdatePanning;
}

void extended_row(Channel& channel, const NoteSample& sample, int sub, int lo, const RememberedChannel& remembered,
                  FlowRequests& flow) {
    switch (sub) {
    case 0x1:
        if (lo) channel.finePortaUpMemory = uint8_t(lo);
        move_period(channel, -channel.finePortaUpMemory * 4);
        break;
    case 0x2:
        if (lo) channel.finePortaDownMemory = uint8_t(lo);
        move_period(channel, channel.finePortaDownMemory * 4);
        break;
    case 0x4: channel.waveformControl = uint8_t((channel.waveformControl & 0xF0) | lo); break;
    case 0x5:
        // The sample's finetune for this player: every later note of it uses the new one.
        if (sample.finetune) *sample.finetune = int8_t(lo);
        break;
    case 0x6:
        if (lo == 0) {
            channel.patternLoopRow = flow.row;
        } else {
            channel.patternLoopCount = channel.patternLoopCount == 0 ? lo : channel.patternLoopCount - 1;
            if (channel.patternLoopCount != 0) flow.row = channel.patternLoopRow - 1;
        }
        break;
    case 0x7: channel.waveformControl = uint8_t((channel.waveformControl & 0x0F) | (lo << 4)); break;
    case 0x8:
        channel.panning = lo * 16;
        channel.updateFlags |= UpdatePanning;
        break;
    case 0xA:
        if (lo) channel.fineVolumeSlideMemory = uint8_t(lo);
        slide_volume_up(channel, channel.fineVolumeSlideMemory);
        break;
    case 0xB:
        if (lo) channel.fineVolumeSlideMemory = uint8_t(lo);
        slide_volume_down(channel, channel.fineVolumeSlideMemory);
        break;
    case 0xD:
        // Note delay: the row's changes wait for the delay tick.
        channel.volume = remembered.volume;
        channel.period = remembered.period;
        channel.panning = remembered.panning;
        channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | UpdateNoteStart);
        break;
    case 0xE: flow.extraTicks = flow.speed * lo; break;
    default: break;  // E0, E3 (glissando), EC, E9 and EF do nothing on the row
    }
}

void extended_tick(Channel& channel, const PatternCell& cell, const Sample& sample, int tick, int sub, int lo) {
    switch (sub) {
    case 0x9:
        if (lo != 0 && tick % lo == 0) channel.updateFlags |= UpdateNoteStart | UpdateVolume | UpdateFrequency;
        break;
    case 0xC:
        if (tick == lo) {
            channel.volume = 0;
            channel.updateFlags |= UpdateVolume;
        }
        break;
    case 0xD:
        if (tick == lo) {
            reset_channel(channel, sample);
            channel.period = channel.notePeriod;
            channel.updateFlags |= UpdateFrequency;
            if (cell.volumeColumn != 0) volume_column_row(channel, cell.volumeColumn);
            channel.updateFlags |= UpdateNoteStart;
        } else {
            channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | UpdateNoteStart);
        }
        break;
    default: break;
    }
}

}  // namespace

void volume_column_row(Channel& channel, uint8_t v) {
    const int y = v & 15;
    switch (v >> 4) {
    case 0x1:
    case 0x2:
    case 0x3:
    case 0x4:
    case 0x5:
        if (v <= 0x50) {
            channel.volume = v - 0x10;
            channel.updateFlags |= UpdateVolume;
        }
        break;
    case 0x6:
    case 0x8: slide_volume_down(channel, y); break;
    case 0x7:
    case 0x9: slide_volume_up(channel, y); break;
    case 0xA: channel.vibratoSpeed = uint8_t(y); break;
    case 0xB: channel.vibratoDepth = uint8_t(y); break;
    case 0xC:
        channel.panning = y * 16;
        channel.updateFlags |= UpdatePanning;
        break;
    case 0xD: slide_panning_unclamped(channel, -y); break;
    case 0xE: slide_panning_unclamped(channel, y); break;
    case 0xF:
        if (y != 0) channel.tonePortamentoSpeed = uint8_t(y * 16);
        channel.tonePortamentoTarget = channel.notePeriod;
        channel.updateFlags &= ~UpdateNoteStart;
        break;
    default: break;
    }
}

void volume_column_tick(Channel& channel, uint8_t v) {
    const int y = v & 15;
    switch (v >> 4) {
    case 0x6: slide_volume_down(channel, y); break;
    case 0x7: slide_volume_up(channel, y); break;
    case 0xB:
        channel.vibratoDepth = uint8_t(y);
        do_vibrato(channel);
        advance_vibrato(channel);
        break;
    case 0xD: slide_panning_unclamped(channel, -y); break;
    case 0xE: slide_panning_unclamped(channel, y); break;
    case 0xF: do_tone_portamento(channel); break;
    default: break;
    }
}

void effect_row(TrackerPlayer& player, Channel& channel, const PatternCell& cell, const NoteSample& note,
                const Instrument& instrument, const RememberedChannel& remembered, FlowRequests& flow) {
    const Sample& sample = *note.sample;
    const int x = cell.parameter;
    const int hi = x >> 4;
    const int lo = x & 15;
    switch (cell.effect) {
    case EffectPortaUp:
        if (x) channel.portaUpMemory = uint8_t(x);
        break;
    case EffectPortaDown:
        if (x) channel.portaDownMemory = uint8_t(x);
        break;
    case EffectTonePortamento:
        if (x) channel.tonePortamentoSpeed = uint8_t(x);
        channel.tonePortamentoTarget = channel.notePeriod;
        channel.updateFlags &= ~(UpdateFrequency | UpdateNoteStart);
        break;
    case EffectVibrato:
        if (hi) channel.vibratoSpeed = uint8_t(hi);
        if (lo) channel.vibratoDepth = uint8_t(lo);
        do_vibrato(channel);
        break;
    case EffectTonePortamentoVolumeSlide:
        channel.tonePortamentoTarget = channel.notePeriod;
        if (x) channel.volumeSlideMemory = uint8_t(x);
        channel.updateFlags &= ~(UpdateFrequency | UpdateNoteStart);
        break;
    case EffectVibratoVolumeSlide:
        if (x) channel.volumeSlideMemory = uint8_t(x);
        do_vibrato(channel);
        break;
    case EffectTremolo:
        if (hi) channel.tremoloSpeed = uint8_t(hi);
        if (lo) channel.tremoloDepth = uint8_t(lo);
        break;
    case EffectSetPanning:
        channel.panning = x;
        channel.updateFlags |= UpdatePanning;
        break;
    case EffectSampleOffset: {
        if (x) channel.sampleOffsetMemory = x;
        const uint64_t offset = uint64_t(channel.sampleOffsetMemory) * 256;
        if (offset >= uint64_t(sample.loopStart) + sample.loopLength) {
            channel.updateFlags &= ~UpdateNoteStart;
            channel.updateFlags |= UpdateOffsetPastEnd;
        } else {
            channel.voice->startOffset = uint32_t(offset);
        }
        break;
    }
    case EffectVolumeSlide:
        if (x) channel.volumeSlideMemory = uint8_t(x);
        break;
    case EffectPositionJump:
        flow.pendingRow = 0;
        flow.pendingOrder = x >= player.module.header.songLength ? 0 : x;
        flow.jumped = true;
        break;
    case EffectSetVolume:
        channel.volume = x;  // not clamped
        channel.updateFlags |= UpdateVolume;
        break;
    case EffectPatternBreak: {
        const int target = hi * 10 + lo;
        flow.pendingRow = target > 63 ? 0 : target;
        if (!flow.jumped) flow.pendingOrder = player.orderPosition + 1;
        if (flow.pendingOrder >= player.module.header.songLength) flow.pendingOrder = 0;
        break;
    }
    case EffectExtended: extended_row(channel, note, hi, lo, remembered, flow); break;
    case EffectSpeedTempo:
        if (x < 32) flow.speed = x;
        else flow.tempo = x;
        break;
    case EffectGlobalVolume:
        player.globalVolume = std::min(x, 64);
        channel.updateFlags |= UpdateVolume;
        break;
    case EffectGlobalVolumeSlide:
        if (x) player.globalVolumeSlideMemory = uint8_t(x);
        break;
    case EffectKeyOff: channel.keyOff = 1; break;
    case EffectEnvelopePosition: {
        const EnvelopeShape shape = volume_envelope_shape(instrument);
        if (shape.type & EnvelopeOn) set_envelope_position(channel.volumeEnvelope, shape, x);
        break;
    }
    case EffectPanningSlide:
        if (x) {
            channel.panningSlideMemory = uint8_t(x);
            channel.updateFlags |= UpdatePanning;
        }
        break;
    case EffectMultiRetrig:
        if (x) {
            channel.retrigVolumeAction = uint8_t(hi);
            channel.retrigInterval = uint8_t(lo);
        }
        break;
    case EffectTremor:
        if (x) {
            channel.tremorOnTicks = uint8_t(hi + 1);
            channel.tremorOffTicks = uint8_t(lo + 1);
        }
        do_tremor(channel);
        break;
    case EffectExtraFinePorta:
        if (hi == 1) {
            if (lo) channel.extraFinePortaUpMemory = uint8_t(lo);
            move_period(channel, -channel.extraFinePortaUpMemory);
        } else if (hi == 2) {
            if (lo) channel.extraFinePortaDownMemory = uint8_t(lo);
            move_period(channel, channel.extraFinePortaDownMemory);
        }
        break;
    default: break;  // arpeggio and the others do nothing on the row
    }
}

void effect_tick(TrackerPlayer& player, Channel& channel, const PatternCell& cell, const Sample& sample) {
    const int x = cell.parameter;
    const int hi = x >> 4;
    const int lo = x & 15;
    const int tick = player.tick;
    switch (cell.effect) {
    case EffectArpeggio:
        if (x) {
            const int phase = tick % 3;
            channel.pitchOffset = phase == 1 ? hi * 64 : phase == 2 ? lo * 64 : 0;
            channel.updateFlags |= UpdateFrequency;
        }
        break;
    case EffectPortaUp:
        channel.period -= channel.portaUpMemory * 4;
        if (channel.period < 56) channel.period = 56;
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency;
        break;
    case EffectPortaDown:
        move_period(channel, channel.portaDownMemory * 4);
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency;
        break;
    case EffectTonePortamento:
        channel.pitchOffset = 0;
        do_tone_portamento(channel);
        break;
    case EffectVibrato:
        do_vibrato(channel);
        advance_vibrato(channel);
        break;
    case EffectTonePortamentoVolumeSlide:
        channel.pitchOffset = 0;
        do_tone_portamento(channel);
        volume_slide(channel);
        break;
    case EffectVibratoVolumeSlide:
        do_vibrato(channel);
        advance_vibrato(channel);
        volume_slide(channel);
        break;
    case EffectTremolo: do_tremolo(channel); break;
    case EffectVolumeSlide: volume_slide(channel); break;
    case EffectExtended: extended_tick(channel, cell, sample, tick, hi, lo); break;
    case EffectGlobalVolumeSlide: {
        const int memory = player.globalVolumeSlideMemory;
        if (memory >> 4) player.globalVolume = std::min(player.globalVolume + (memory >> 4), 64);
        else player.globalVolume = std::max(player.globalVolume - (memory & 15), 0);
        break;
    }
    case EffectPanningSlide: {
        const int memory = channel.panningSlideMemory;
        if (memory >> 4) channel.panning = std::min(channel.panning + (memory >> 4), 255);
        else channel.panning = std::max(channel.panning - (memory & 15), 0);
        channel.updateFlags |= UpdatePanning;
        break;
    }
    case EffectMultiRetrig:
        if (channel.retrigInterval != 0 && tick % channel.retrigInterval == 0)
            retrig_volume(channel, channel.retrigVolumeAction);
        break;
    case EffectTremor: do_tremor(channel); break;
    default: break;
    }
}

void retrig_volume(Channel& channel, int action) {
    int& volume = channel.volume;
    switch (action) {
    case 1: volume -= 1; break;
    case 2: volume -= 2; break;
    case 3: volume -= 4; break;
    case 4: volume -= 8; break;
    case 5: volume -= 16; break;
    case 6: volume = volume * 2 / 3; break;
    case 7: volume >>= 1; break;
    case 9: volume += 1; break;
    case 10: volume += 2; break;
    case 11: volume += 4; break;
    case 12: volume += 8; break;
    case 13: volume += 16; break;
    case 14: volume = volume * 3 / 2; break;
    case 15: volume *= 2; break;
    default: break;  // 0 and 8 leave the volume
    }
    if (action >= 1 && action <= 15) {
        volume = std::clamp(volume, 0, 64);
        channel.updateFlags |= UpdateVolume;
    }
    channel.updateFlags |= UpdateNoteStart;
}
