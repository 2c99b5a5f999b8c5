/*
 * Handles a channel's volume column and effect column. effect_row runs on a row's first tick: it
 * stores parameters into the channel's effect memories and does the one-shot changes. effect_tick
 * and volume_column_tick run on the row's other ticks and apply slides and modulators from those
 * memories. Nothing is sent to the voice directly; each change sets or clears ChannelUpdate bits
 * in updateFlags for the caller to act on. Clearing bits (tone portamento, note delay) holds back
 * a note the row would otherwise start. The standard rules and the other rules differ throughout
 * in clamping, memory sharing and when a slide acts.
 */
#include "Effects.h"

#include <algorithm>

#include "Envelopes.h"
#include "Modulation.h"
#include "Periods.h"

namespace {

// Periods move without a limit under some slides; they stop here instead of
// overflowing (far beyond any audible pitch: the frequency is clamped anyway).
constexpr int32_t PeriodLimit = 1 << 30;

// The standard rules keep periods within 1..31999 under every slide.
constexpr int32_t LowestStandardPeriod = 1;
constexpr int32_t HighestStandardPeriod = 31999;

// Standard rules clamp to 1..31999 and the other rules only to ±2^30. For example, a standard
// period 40 moved by -48 ends at 1, not -8.
void move_period(Channel& channel, int delta, PlayRules rules) {
    if (rules == RulesStandard)
        channel.period = std::clamp(channel.period + delta, LowestStandardPeriod, HighestStandardPeriod);
    else channel.period = std::clamp(channel.period + delta, -PeriodLimit, PeriodLimit);
}

// Floors at 0. The caller's flag makes apply_channel push the new volume.
void slide_volume_down(Channel& channel, int amount) {
    channel.volume = std::max(channel.volume - amount, 0);
    channel.updateFlags |= UpdateVolume;
}

// Caps at 64. A volume above 64 (from an unclamped set volume) drops to 64 on any upward step,
// e.g. 80 up by 1 gives 64.
void slide_volume_up(Channel& channel, int amount) {
    channel.volume = std::min(channel.volume + amount, 64);
    channel.updateFlags |= UpdateVolume;
}

// Axy, 5xy, 6xy on the ticks after the first: up by x if x is not 0, else down by y.
void volume_slide(Channel& channel) {
    // The three effects share one memory, and the high nibble wins: A37 slides up by 3 and ignores
    // the 7.
    const int memory = channel.volumeSlideMemory;
    if (memory >> 4) slide_volume_up(channel, memory >> 4);
    else slide_volume_down(channel, memory & 15);
}

void advance_vibrato(Channel& channel) {
    // Callers apply the vibrato first and advance afterwards, so each tick uses the position
    // reached on the previous one.
    channel.vibratoPosition = advance_waveform_position(channel.vibratoPosition, channel.vibratoSpeed);
}

// Volume-column panning slides: not clamped for module images, within 0..255
// under the standard rules.
void slide_panning(Channel& channel, int amount, PlayRules rules) {
    // Without the standard clamp the panning can leave 0..255, e.g. 250 plus 15 gives 265.
    channel.panning += amount;
    if (rules == RulesStandard) channel.panning = std::clamp(channel.panning, 0, 255);
    channel.updateFlags |= UpdatePanning;
}

// sub is the Ex effect's high nibble and lo its value. Effects reading flow see what earlier
// channels of the row already requested.
void extended_row(Channel& channel, const NoteSample& sample, int sub, int lo, const RememberedChannel& remembered,
                  FlowRequests& flow, PlayRules rules) {
    const bool standard = rules == RulesStandard;
    switch (sub) {
    case 0x1:
        if (lo) channel.finePortaUpMemory = uint8_t(lo);
        // Fine slides act once, on the row, at 4 period units per step: E12 lowers the period by
        // 8, raising the pitch.
        move_period(channel, -channel.finePortaUpMemory * 4, rules);
        break;
    case 0x2:
        if (lo) channel.finePortaDownMemory = uint8_t(lo);
        move_period(channel, channel.finePortaDownMemory * 4, rules);
        break;
    case 0x3:
        // Only the standard rules keep the glissando flag; the other rules ignore E3x.
        if (standard) channel.glissando = uint8_t(lo != 0);
        break;
    // Replaces only the vibrato nibble and keeps the tremolo waveform in the high nibble.
    case 0x4: channel.waveformControl = uint8_t((channel.waveformControl & 0xF0) | lo); break;
    case 0x5:
        // Module images: the sample's finetune for this player, which every
        // later note of it uses. The standard rules set the finetune of the
        // row's note only (the sequencer does).
        if (!standard && sample.finetune) *sample.finetune = int8_t(lo);
        break;
    case 0x6:
        // E60 marks the row this channel's loop returns to.
        if (lo == 0) {
            channel.patternLoopRow = flow.row;
        } else {
            // A count of 0 loads x and any other count is decremented. For E62: 0 becomes 2 (jump
            // back), 2 becomes 1 (jump back), 1 becomes 0 (go on), so the looped rows play three
            // times.
            channel.patternLoopCount = channel.patternLoopCount == 0 ? lo : channel.patternLoopCount - 1;
            if (channel.patternLoopCount != 0) {
                // One less than the loop row, because the sequencer plays the row after flow.row
                // next.
                flow.row = channel.patternLoopRow - 1;
                // The standard players remember the loop row as the row the
                // next pattern starts at, once the loop is done.
                if (standard) flow.loopBreakRow = channel.patternLoopRow;
            }
        }
        break;
    case 0x7: channel.waveformControl = uint8_t((channel.waveformControl & 0x0F) | (lo << 4)); break;
    case 0x8:
        // E8x gives coarse panning in steps of 16, 0..240.
        channel.panning = lo * 16;
        channel.updateFlags |= UpdatePanning;
        break;
    case 0xA:
        if (lo) channel.fineVolumeSlideMemory = uint8_t(lo);
        slide_volume_up(channel, channel.fineVolumeSlideMemory);
        break;
    case 0xB: {
        // The standard rules keep EBx's memory apart from EAx's.
        uint8_t& memory = standard ? channel.fineVolumeDownMemory : channel.fineVolumeSlideMemory;
        if (lo) memory = uint8_t(lo);
        slide_volume_down(channel, memory);
        break;
    }
    case 0xC:
        // Under the standard rules EC0 cuts at once.
        if (standard && lo == 0) {
            channel.volume = 0;
            channel.updateFlags |= UpdateVolume;
        }
        break;
    case 0xD:
        // Note delay: the row's changes wait for the delay tick. Under the
        // standard rules ED0 plays the note on the row.
        if (standard && lo == 0) break;
        // The row's changes are undone and their update bits cleared, so nothing reaches the voice
        // before the delay tick. There extended_tick or standard_extended_tick start the note.
        channel.volume = remembered.volume;
        channel.period = remembered.period;
        channel.panning = remembered.panning;
        channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | UpdateNoteStart);
        break;
    // Uses flow.speed as requested so far on this row: at speed 6, EE2 adds 12 ticks.
    case 0xE: flow.extraTicks = flow.speed * lo; break;
    default: break;  // E0, E9 and EF do nothing on the row, nor E3 for module images
    }
}

// Runs on the ticks after a row's first. sub and lo are the Ex nibbles as in extended_row.
void extended_tick(Channel& channel, const PatternCell& cell, const Sample& sample, int tick, int sub, int lo) {
    switch (sub) {
    case 0x9:
        // E90 never retriggers, since lo 0 would divide by zero. Otherwise every tick that is a
        // multiple of lo restarts the note with fresh volume and frequency.
        if (lo != 0 && tick % lo == 0) channel.updateFlags |= UpdateNoteStart | UpdateVolume | UpdateFrequency;
        break;
    case 0xC:
        if (tick == lo) {
            channel.volume = 0;
            channel.updateFlags |= UpdateVolume;
        }
        break;
    case 0xD:
        // The note start is set after the volume column is replayed. A volume-column Fx clears
        // UpdateNoteStart, and without this order it would cancel the delayed note.
        if (tick == lo) {
            reset_channel(channel, sample);
            channel.period = channel.notePeriod;
            channel.updateFlags |= UpdateFrequency;
            // The volume column is replayed here with the compact rules, whatever the module's
            // rules are.
            if (cell.volumeColumn != 0) volume_column_row(channel, cell.volumeColumn, RulesCompact);
            channel.updateFlags |= UpdateNoteStart;
        } else {
            // On every other tick the update bits are cleared again, so the delayed note stays
            // silent and unchanged until its tick.
            channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | UpdateNoteStart);
        }
        break;
    default: break;
    }
}

// Arpeggio under the standard rules: the row's ticks count down from the
// speed, so the third that plays first depends on it (at speed 6: the low
// nibble's note, the high nibble's, the base note, ...); the notes are whole
// notes above the one nearest to the period, in the module's frequency table.
void standard_arpeggio(Channel& channel, const TrackerModule& module, int speed, int tick, int hi, int lo) {
    // Guards the modulo against speed 0, which F00 can set.
    const int ticksPerRow = std::max(speed, 1);
    // At speed 6: tick 1 gives (6-1)%3 = 2 (the low nibble), tick 2 gives 1 (the high nibble), and
    // tick 3 gives 0 (the base note).
    const int phase = (ticksPerRow - tick % ticksPerRow) % 3;
    const int semitones = phase == 1 ? hi : phase == 2 ? lo : 0;
    // Higher notes have smaller periods, so current period minus target period gives the positive
    // pitchOffset that the field's convention requires.
    channel.pitchOffset = semitones == 0 ? 0
                                         : channel.period - nearest_note_period(module.frequencyTable, channel.period,
                                                                                channel.finetune, semitones);
    channel.updateFlags |= UpdateFrequency;
}

// The delayed note (EDx) of the standard rules at its tick: the envelopes,
// key and modulators restart, volume and panning come from the sample only
// beside an instrument, and of the volume column only a set-volume or a
// set-panning acts. The envelopes play the tick from their start. A delayed
// key-off releases the key.
void play_delayed_note(Channel& channel, const PatternCell& cell, const Sample& sample, const Instrument& instrument) {
    // A delayed key-off only releases the key. Envelopes, period and volume stay as they are.
    if (cell.note == NoteKeyOff) {
        release_key(channel, instrument);
        return;
    }
    restart_envelopes(channel);
    if (cell.instrument != 0) reset_volume_and_panning(channel, sample);
    channel.period = channel.notePeriod;
    channel.updateFlags |= UpdateFrequency | UpdateNoteStart;
    const uint8_t v = cell.volumeColumn;
    // Only set volume 0x10..0x50 (0..64) and set panning Cx act here; slides and vibrato in the
    // volume column are ignored.
    if (v >= 0x10 && v <= 0x50) {
        channel.volume = v - 0x10;
        channel.updateFlags |= UpdateVolume;
    } else if ((v >> 4) == 0xC) {
        channel.panning = (v & 15) * 16;
        channel.updateFlags |= UpdatePanning;
    }
    // The envelopes are stepped once at once, so the note's first tick already has envelope
    // output.
    step_envelopes(channel, instrument, false, RulesStandard);
}

void standard_extended_tick(Channel& channel, const PatternCell& cell, const Sample& sample,
                            const Instrument& instrument, int tick, int sub, int lo) {
    switch (sub) {
    case 0xD:
        if (tick == lo) play_delayed_note(channel, cell, sample, instrument);
        else channel.updateFlags &= ~(UpdateFrequency | UpdateVolume | UpdatePanning | UpdateNoteStart);
        break;
    default: extended_tick(channel, cell, sample, tick, sub, lo); break;
    }
}

}  // namespace

// Runs on the row's first tick. Values 0x51..0x5F fall in the set-volume range but are ignored by
// the guard below.
void volume_column_row(Channel& channel, uint8_t v, PlayRules rules) {
    const int y = v & 15;
    const bool standard = rules == RulesStandard;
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
        // The other rules slide 6x and 7x on the first tick as well. volume_column_tick also
        // slides them on later ticks under every rule.
        if (!standard) slide_volume_down(channel, y);
        break;
    case 0x7:
        if (!standard) slide_volume_up(channel, y);
        break;
    // 8x and 9x are fine slides. They act only here, once per row, under both rules.
    case 0x8: slide_volume_down(channel, y); break;
    case 0x9: slide_volume_up(channel, y); break;
    case 0xA:
        if (y != 0 || !standard) channel.vibratoSpeed = uint8_t(y);
        break;
    case 0xB:
        if (!standard) {
            channel.vibratoDepth = uint8_t(y);
        } else {
            if (y != 0) channel.vibratoDepth = uint8_t(y);
            // Under the standard rules Bx applies the vibrato on the row as well, without
            // advancing its position.
            do_vibrato(channel, rules);
        }
        break;
    case 0xC:
        channel.panning = y * 16;
        channel.updateFlags |= UpdatePanning;
        break;
    case 0xD:
        if (!standard) slide_panning(channel, -y, rules);
        break;
    case 0xE:
        if (!standard) slide_panning(channel, y, rules);
        break;
    case 0xF:
        // The volume column's speed is scaled by 16, so F4 equals tone portamento 340.
        if (y != 0) channel.tonePortamentoSpeed = uint8_t(y * 16);
        channel.tonePortamentoTarget = channel.notePeriod;
        // Clearing the note start lets the current note slide toward the row's note instead of
        // restarting. Unlike 3xx, the frequency update stays set.
        channel.updateFlags &= ~UpdateNoteStart;
        break;
    default: break;
    }
}

void volume_column_tick(Channel& channel, uint8_t v, const TrackerModule& module) {
    const PlayRules rules = module.rules;
    const int y = v & 15;
    switch (v >> 4) {
    case 0x6: slide_volume_down(channel, y); break;
    case 0x7: slide_volume_up(channel, y); break;
    case 0xB:
        // The standard rules keep the remembered depth on B0; the other rules store 0 and so stop
        // the vibrato.
        if (y != 0 || rules != RulesStandard) channel.vibratoDepth = uint8_t(y);
        do_vibrato(channel, rules);
        // The offset is computed at the current position and advanced afterwards for the next
        // tick.
        advance_vibrato(channel);
        break;
    case 0xD: slide_panning(channel, -y, rules); break;
    case 0xE: slide_panning(channel, y, rules); break;
    case 0xF: do_tone_portamento(channel, module); break;
    default: break;
    }
}

// Runs on a row's first tick, after the row's note, so notePeriod and the UpdateNoteStart bit
// already describe this row.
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
        // The row's note becomes only the target: the frequency and note-start updates are
        // cleared, so the pitch slides from where it is.
        channel.updateFlags &= ~(UpdateFrequency | UpdateNoteStart);
        break;
    case EffectVibrato:
        if (hi) channel.vibratoSpeed = uint8_t(hi);
        if (lo) channel.vibratoDepth = uint8_t(lo);
        do_vibrato(channel, player.module.rules);
        break;
    case EffectTonePortamentoVolumeSlide:
        channel.tonePortamentoTarget = channel.notePeriod;
        if (x) channel.volumeSlideMemory = uint8_t(x);
        channel.updateFlags &= ~(UpdateFrequency | UpdateNoteStart);
        break;
    case EffectVibratoVolumeSlide:
        if (x) channel.volumeSlideMemory = uint8_t(x);
        do_vibrato(channel, player.module.rules);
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
        // Offsets are in units of 256 samples; the 64-bit product cannot overflow. For example,
        // 940 gives 0x40 * 256 = 16384.
        const uint64_t offset = uint64_t(channel.sampleOffsetMemory) * 256;
        const bool pastEnd = offset >= uint64_t(sample.loopStart) + sample.loopLength;
        if (player.module.rules == RulesStandard) {
            // Only a note on the row takes the offset; past the sample's end
            // the note starts silent.
            if (!(channel.updateFlags & UpdateNoteStart)) break;
            if (pastEnd) channel.updateFlags |= UpdateOffsetPastEnd;
            else channel.voice->startOffset = uint32_t(offset);
            break;
        }
        if (pastEnd) {
            // The other rules keep the new note from starting and mark the offset as beyond the
            // loop end instead.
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
        // An order past the song's end wraps to 0. Setting jumped keeps a later Dxx on this row
        // from overriding the order.
        flow.pendingOrder = x >= player.module.header.songLength ? 0 : x;
        flow.jumped = true;
        break;
    case EffectSetVolume:
        // Not clamped for module images; at most 64 under the standard rules.
        channel.volume = player.module.rules == RulesStandard ? std::min(x, 64) : x;
        channel.updateFlags |= UpdateVolume;
        break;
    case EffectPatternBreak: {
        // The parameter is read as two decimal digits: D32 goes to row 32, D1A to row 20, and
        // anything above 63 to row 0.
        const int target = hi * 10 + lo;
        flow.pendingRow = target > 63 ? 0 : target;
        // Without an earlier Bxx the break goes to the next order position, wrapping to 0 at the
        // song's end.
        if (!flow.jumped) flow.pendingOrder = player.orderPosition + 1;
        if (flow.pendingOrder >= player.module.header.songLength) flow.pendingOrder = 0;
        break;
    }
    case EffectExtended: extended_row(channel, note, hi, lo, remembered, flow, player.module.rules); break;
    case EffectSpeedTempo:
        // F00 sets speed 0, which the arpeggio code guards against.
        if (x < 32) flow.speed = x;
        else flow.tempo = x;
        break;
    case EffectGlobalVolume:
        // Global volume is capped at 64. The change also flags this channel's volume for an
        // update.
        player.globalVolume = std::min(x, 64);
        channel.updateFlags |= UpdateVolume;
        break;
    case EffectGlobalVolumeSlide:
        if (x) player.globalVolumeSlideMemory = uint8_t(x);
        break;
    case EffectKeyOff:
        // The standard rules release the key on tick x (the sequencer does).
        if (player.module.rules != RulesStandard) channel.keyOff = 1;
        break;
    case EffectEnvelopePosition: {
        const EnvelopeShape volume = volume_envelope_shape(instrument);
        if (player.module.rules != RulesStandard) {
            // The other rules set only the volume envelope's position and set no update bits.
            if (volume.type & EnvelopeOn) set_envelope_position(channel.volumeEnvelope, volume, x);
            break;
        }
        if (volume.type & EnvelopeOn) move_envelope(channel, channel.volumeEnvelope, volume, x, UpdateVolume);
        // The standard players move the panning envelope too when the volume
        // envelope has its sustain set.
        const EnvelopeShape panning = panning_envelope_shape(instrument);
        if ((volume.type & EnvelopeSustain) && (panning.type & EnvelopeOn))
            move_envelope(channel, channel.panningEnvelope, panning, x, UpdatePanning);
        break;
    }
    case EffectPanningSlide:
        // Only a nonzero parameter updates the memory. The sliding itself happens in effect_tick.
        if (x) {
            channel.panningSlideMemory = uint8_t(x);
            channel.updateFlags |= UpdatePanning;
        }
        break;
    case EffectMultiRetrig:
        // R00 keeps both remembered values. Any other parameter sets both, so R05 sets volume
        // action 0.
        if (x) {
            channel.retrigVolumeAction = uint8_t(hi);
            channel.retrigInterval = uint8_t(lo);
        }
        break;
    case EffectTremor:
        if (x) {
            // Both counts are stored plus one: T12 gives 2 ticks on and 3 off. The tremor also
            // runs on the row's first tick.
            channel.tremorOnTicks = uint8_t(hi + 1);
            channel.tremorOffTicks = uint8_t(lo + 1);
        }
        do_tremor(channel);
        break;
    case EffectExtraFinePorta:
        // X1x and X2x move the period one unit per step, without the ×4 of E1x and E2x; other high
        // nibbles do nothing.
        if (hi == 1) {
            if (lo) channel.extraFinePortaUpMemory = uint8_t(lo);
            move_period(channel, -channel.extraFinePortaUpMemory, player.module.rules);
        } else if (hi == 2) {
            if (lo) channel.extraFinePortaDownMemory = uint8_t(lo);
            move_period(channel, channel.extraFinePortaDownMemory, player.module.rules);
        }
        break;
    default: break;  // arpeggio and the others do nothing on the row
    }
}

// Runs on the row's ticks after the first and applies what effect_row stored.
void effect_tick(TrackerPlayer& player, Channel& channel, const PatternCell& cell, const Sample& sample,
                 const Instrument& instrument) {
    const int x = cell.parameter;
    const int hi = x >> 4;
    const int lo = x & 15;
    const int tick = player.tick;
    const TrackerModule& module = player.module;
    const bool standard = module.rules == RulesStandard;
    switch (cell.effect) {
    case EffectArpeggio:
        if (x) {
            if (standard) {
                standard_arpeggio(channel, module, player.speed, tick, hi, lo);
                break;
            }
            const int phase = tick % 3;
            // 64 period units per semitone: A47 at tick 1 raises the pitch by 4 semitones (256).
            channel.pitchOffset = phase == 1 ? hi * 64 : phase == 2 ? lo * 64 : 0;
            channel.updateFlags |= UpdateFrequency;
        }
        break;
    case EffectPortaUp:
        if (standard) {
            move_period(channel, -channel.portaUpMemory * 4, module.rules);
        } else {
            channel.period -= channel.portaUpMemory * 4;
            // The other rules stop a slide up at period 56 here, not at -2^30.
            if (channel.period < 56) channel.period = 56;
        }
        // Clearing the offset keeps a leftover arpeggio or vibrato offset from being added to the
        // slid period.
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency;
        break;
    case EffectPortaDown:
        move_period(channel, channel.portaDownMemory * 4, module.rules);
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency;
        break;
    case EffectTonePortamento:
        channel.pitchOffset = 0;
        do_tone_portamento(channel, module);
        break;
    case EffectVibrato:
        do_vibrato(channel, player.module.rules);
        advance_vibrato(channel);
        break;
    case EffectTonePortamentoVolumeSlide:
        channel.pitchOffset = 0;
        do_tone_portamento(channel, module);
        // The tone portamento runs before the volume slide on each tick, using the speed and slide
        // memories stored on the row.
        volume_slide(channel);
        break;
    case EffectVibratoVolumeSlide:
        do_vibrato(channel, player.module.rules);
        advance_vibrato(channel);
        volume_slide(channel);
        break;
    case EffectTremolo: do_tremolo(channel); break;
    case EffectVolumeSlide: volume_slide(channel); break;
    case EffectExtended:
        if (player.module.rules == RulesStandard)
            standard_extended_tick(channel, cell, sample, instrument, tick, hi, lo);
        else extended_tick(channel, cell, sample, tick, hi, lo);
        break;
    case EffectGlobalVolumeSlide: {
        const int memory = player.globalVolumeSlideMemory;
        // Global slide: the high nibble raises the volume up to 64; otherwise the low nibble
        // lowers it down to 0.
        if (memory >> 4) player.globalVolume = std::min(player.globalVolume + (memory >> 4), 64);
        else player.globalVolume = std::max(player.globalVolume - (memory & 15), 0);
        break;
    }
    case EffectPanningSlide: {
        const int memory = channel.panningSlideMemory;
        // Unlike the volume-column panning slides, Pxy clamps to 0..255 under both rules.
        if (memory >> 4) channel.panning = std::min(channel.panning + (memory >> 4), 255);
        else channel.panning = std::max(channel.panning - (memory & 15), 0);
        channel.updateFlags |= UpdatePanning;
        break;
    }
    case EffectMultiRetrig:
        // Interval 0 never retriggers. Otherwise every tick that is a multiple of the interval
        // applies the volume action and restarts the note.
        if (channel.retrigInterval != 0 && tick % channel.retrigInterval == 0)
            retrig_volume(channel, channel.retrigVolumeAction);
        break;
    case EffectTremor: do_tremor(channel); break;
    default: break;
    }
}

// Actions 1..5 subtract 1, 2, 4, 8 or 16. Actions 9..13 add the same amounts. 6 and 14 scale by
// 2/3 and 3/2, 7 halves and 15 doubles. For example, volume 40 with action 6 gives 26, and with 15
// gives 80, clamped to 64.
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
    // Action 8 falls in this range too. It leaves the volume unchanged but still clamps it, so a
    // set volume of 80 becomes 64.
    if (action >= 1 && action <= 15) {
        volume = std::clamp(volume, 0, 64);
        channel.updateFlags |= UpdateVolume;
    }
    // The note restarts for every action, including 0 and 8.
    channel.updateFlags |= UpdateNoteStart;
}
