/*
 * Advances a TrackerPlayer one tick at a time through the order list and its patterns. On tick 0,
 * on_tick moves to the pending order and row, and process_row reads each channel's cell for note,
 * instrument, volume column and effects, gathering the changes to song flow in one FlowRequests
 * that apply_flow applies after the last channel; on_tick then chooses the next row. Later ticks
 * run process_tick on the same row's cells. Channels reach their instrument and sample through
 * channel_instrument and channel_sample, which fall back to the shared empty ones.
 */
#include "Sequencer.h"

#include <algorithm>

#include "Envelopes.h"
#include "Modulation.h"
#include "Periods.h"
#include "VoiceUpdate.h"

namespace {

// Rows of an order entry that names no pattern of the module (played empty).
constexpr int MissingPatternRows = 64;

const Pattern* pattern_at(const TrackerModule& module, int orderPosition) {
    // The & 255 keeps the index within 0..255; an entry at or above patternCount names no pattern
    // and gives null.
    const int number = module.header.orderTable[orderPosition & 255];
    return number < module.header.patternCount ? &module.patterns[number] : nullptr;
}

int row_count(const TrackerModule& module, int orderPosition) {
    const Pattern* pattern = pattern_at(module, orderPosition);
    // At least one row, so on_tick's clamp to the last row never goes below 0.
    return pattern ? std::max(pattern->rowCount, 1) : MissingPatternRows;
}

// The cells of a row of the pattern at the player's order position; null
// plays as empty cells.
const PatternCell* row_cells(const TrackerPlayer& player, int row) {
    const Pattern* pattern = pattern_at(player.module, player.orderPosition);
    if (!pattern || !pattern->cells || row < 0 || row >= pattern->rowCount) return nullptr;
    // Cells are stored row by row, channelCount to a row: with 8 channels row 5 starts at cell 40.
    return pattern->cells + size_t(row) * player.module.header.channelCount;
}

void fade_out(Channel& channel, const Instrument& instrument) {
    // Fade-out runs only after key-off, dropping by the instrument's fade-out on each call and
    // stopping at 0.
    if (!channel.keyOff) return;
    channel.fadeout = std::max(channel.fadeout - int32_t(instrument.block.volumeFadeout), 0);
    channel.updateFlags |= UpdateVolume;
}

}  // namespace

const Instrument* channel_instrument(const TrackerModule& module, const Channel& channel) {
    // A number past the module's instruments plays as empty_instrument.
    if (channel.instrument >= module.header.instrumentCount) return &empty_instrument;
    return &module.instruments[channel.instrument];
}

NoteSample channel_sample(TrackerPlayer& player, const Instrument* instrument, const Channel& channel) {
    // Notes from 96 up and sample numbers out of range or unset play the empty sample, with no
    // finetune slot.
    if (channel.note >= 96) return {&empty_sample, nullptr};
    const int number = instrument->block.noteSamples[channel.note];
    if (number >= MaxSamplesPerInstrument || !instrument->samples[number]) return {&empty_sample, nullptr};
    const Sample* sample = instrument->samples[number];
    if (sample == &empty_sample) return {sample, nullptr};
    // The player's finetunes hold MaxSamplesPerInstrument slots per instrument, found from the
    // instrument's index in module.instruments: instrument 2, sample 3 uses slot 2 *
    // MaxSamplesPerInstrument + 3.
    const size_t slot = size_t(instrument - player.module.instruments) * MaxSamplesPerInstrument + size_t(number);
    return {sample, &player.finetunes[slot]};
}

void on_tick(TrackerPlayer& player) {
    const TrackerModule& module = player.module;
    if (player.tick == 0) {
        if (player.pendingOrder >= 0) player.orderPosition = player.pendingOrder;
        // The pending row is clamped to the new pattern's last row, so row 40 in a 32-row pattern
        // becomes row 31.
        if (player.pendingRow >= 0)
            player.row = std::min(player.pendingRow, row_count(module, player.orderPosition) - 1);
        process_row(player);
        // A pendingRow left at -1 by the row means no jump or break: the next row follows, and
        // past the last row the order advances, wrapping from songLength to restartPosition,
        // starting at a stored loopBreakRow or row 0.
        if (player.pendingRow == -1) {
            player.pendingRow = player.row + 1;
            if (player.pendingRow >= row_count(module, player.orderPosition)) {
                int next = player.orderPosition + 1;
                if (next >= module.header.songLength) next = module.header.restartPosition;
                player.pendingOrder = next;
                player.pendingRow = std::max(player.loopBreakRow, 0);
                player.loopBreakRow = -1;
            }
        } else {
            player.loopBreakRow = -1;  // a jump or break starts the next pattern where it says
        }
    } else {
        process_tick(player);
    }
    player.tick += 1;
    // A row lasts speed + extraTicks ticks: at speed 6, ticks 0 to 5, with tick 0 processing the
    // row. extraTicks lengthens only the current row and is cleared when it ends.
    if (player.tick >= player.speed + player.extraTicks) {
        player.tick = 0;
        player.extraTicks = 0;
    }
}

FlowRequests start_flow(const TrackerPlayer& player) {
    // Only speed and row start from the player's values; effects change this copy, and every other
    // request keeps FlowRequests' defaults.
    FlowRequests flow;
    flow.speed = player.speed;
    flow.row = player.row;
    return flow;
}

void apply_flow(TrackerPlayer& player, const FlowRequests& flow) {
    // Runs once after every channel of the row, so one channel's speed change or jump does not
    // alter what the later channels see. Tempo and loopBreakRow change only when requested (>= 0),
    // so a stored loop break row survives rows that set none.
    player.speed = flow.speed;
    if (flow.tempo >= 0) set_tempo(player, flow.tempo);
    player.extraTicks = flow.extraTicks;
    player.row = flow.row;
    player.pendingRow = flow.pendingRow;
    player.pendingOrder = flow.pendingOrder;
    if (flow.loopBreakRow >= 0) player.loopBreakRow = flow.loopBreakRow;
}

void process_row(TrackerPlayer& player) {
    const PlayRules rules = player.module.rules;
    FlowRequests flow = start_flow(player);
    // Later ticks replay the cells of playedRow, since the flow may move player.row before them.
    player.playedRow = player.row;
    const PatternCell* cells = row_cells(player, player.playedRow);
    const int count = played_channels(player);
    for (int c = 0; c < count; ++c) {
        const PatternCell cell = cells ? cells[c] : PatternCell{};
        Channel& channel = player.channels[c];
        // Under the standard rules a delayed note (EDx, x > 0) leaves the row
        // to its delay tick, and K00 is a key-off that takes the note's place.
        const bool delayed = rules == RulesStandard && cell.effect == EffectExtended && (cell.parameter >> 4) == 0xD &&
                             (cell.parameter & 15) != 0;
        const bool keyOffNote =
            cell.note == NoteKeyOff || (rules == RulesStandard && cell.effect == EffectKeyOff && cell.parameter == 0);
        const bool note = cell.note != 0 && !keyOffNote;
        // Under the standard rules a volume-column tone portamento (Fx) holds
        // the period too, so the note glides.
        const bool porta = cell.effect == EffectTonePortamento || cell.effect == EffectTonePortamentoVolumeSlide ||
                           (rules == RulesStandard && (cell.volumeColumn >> 4) == 0xF);
        // Cells number instruments from 1, and 0 keeps the channel's instrument. On a
        // tone-portamento row neither instrument nor note changes the channel; the note sets only
        // the target notePeriod.
        if (cell.instrument != 0 && !porta) channel.instrument = uint8_t(cell.instrument - 1);
        if (note && !porta) channel.note = uint8_t(cell.note - 1);

        const Instrument* instrument = channel_instrument(player.module, channel);
        const NoteSample played = channel_sample(player, instrument, channel);
        const Sample& sample = *played.sample;
        // Volume, period and panning from before this row's changes, for effect_row.
        const RememberedChannel remembered{channel.volume, channel.period, channel.panning};

        // Leaving a tremolo keeps its last offset in the volume.
        if (channel.lastEffect == EffectTremolo && cell.effect != EffectTremolo)
            channel.volume = remembered.volume + channel.volumeOffset;
        channel.lastEffect = cell.effect;
        // The tremolo offset and the update flags start afresh on each row.
        channel.volumeOffset = 0;
        channel.updateFlags = 0;

        if (note) {
            if (rules == RulesStandard) {
                // E5x on the note's row sets the finetune of this note only.
                const bool setsFinetune = cell.effect == EffectExtended && (cell.parameter >> 4) == 0x5;
                // E5x maps x onto -128..112 in steps of 16: E58 gives 0, E50 gives -128.
                const int finetune = setsFinetune ? (cell.parameter & 15) * 16 - 128 : sample.finetune;
                channel.notePeriod =
                    note_period(player.module.frequencyTable, cell.note - 1 + sample.relativeNote, finetune);
                // A portamento row keeps the channel's finetune.
                if (!porta) channel.finetune = int8_t(finetune);
            } else {
                const uint8_t realNote = uint8_t(cell.note - 1 + sample.relativeNote);
                const int finetune = played.finetune ? *played.finetune : sample.finetune;
                // The other rules use their own linear period, with the player's per-sample
                // finetune when the sample has a slot: finetune 32 takes 16 off the period.
                channel.notePeriod = BasePeriod - realNote * 64 - finetune / 2;
            }
            if (!porta) channel.period = channel.notePeriod;
            // Assigning replaces any flags; the frequency and volume updates are added below for
            // every channel.
            channel.updateFlags = UpdateNoteStart;
        }
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency | UpdateVolume;

        if (rules != RulesStandard) {
            // Outside the standard rules an instrument resets the channel even beside a key-off,
            // and a key-off effect releases the key on the row whatever its parameter.
            if (cell.instrument != 0) reset_channel(channel, sample);
            if (cell.volumeColumn != 0) volume_column_row(channel, cell.volumeColumn, rules);
            if (cell.note == NoteKeyOff || cell.effect == EffectKeyOff) channel.keyOff = 1;
        } else {
            // A key-off beside an instrument keeps the key released: the
            // instrument brings back only the volume and panning.
            if (keyOffNote && !delayed) release_key(channel, *instrument);
            if (cell.instrument != 0 && !delayed) {
                if (keyOffNote) reset_volume_and_panning(channel, sample);
                else reset_channel(channel, sample);
            }
            if (cell.volumeColumn != 0) volume_column_row(channel, cell.volumeColumn, rules);
        }
        step_envelopes(channel, *instrument, rules != RulesStandard, rules);
        fade_out(channel, *instrument);
        // Flow-changing effects write into flow, not into the player.
        effect_row(player, channel, cell, played, *instrument, remembered, flow);

        // Auto-vibrato is added after the effects, then apply_channel applies the channel's state.
        do_auto_vibrato(channel, *instrument);
        apply_channel(player, channel, sample);
    }
    apply_flow(player, flow);
}

void process_tick(TrackerPlayer& player) {
    const PlayRules rules = player.module.rules;
    const PatternCell* cells = row_cells(player, player.playedRow);
    const int count = played_channels(player);
    for (int c = 0; c < count; ++c) {
        const PatternCell cell = cells ? cells[c] : PatternCell{};
        Channel& channel = player.channels[c];
        const Instrument* instrument = channel_instrument(player.module, channel);
        const Sample& sample = *channel_sample(player, instrument, channel).sample;

        // Offsets and flags last one tick, so each tick starts again from the channel's base
        // values.
        channel.volumeOffset = 0;
        channel.pitchOffset = 0;
        channel.updateFlags = 0;
        // Kxx under the standard rules: the key is released on tick x of the
        // row, never when x is not below the speed.
        if (rules == RulesStandard && cell.effect == EffectKeyOff && player.tick == cell.parameter &&
            cell.parameter < player.speed)
            release_key(channel, *instrument);
        // Later ticks run the same envelope, fade-out, volume-column and effect steps as the row,
        // with no note or instrument handling.
        step_envelopes(channel, *instrument, false, rules);
        fade_out(channel, *instrument);
        volume_column_tick(channel, cell.volumeColumn, player.module);
        effect_tick(player, channel, cell, sample, *instrument);

        do_auto_vibrato(channel, *instrument);
        apply_channel(player, channel, sample);
    }
}
