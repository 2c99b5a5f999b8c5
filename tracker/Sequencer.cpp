#include "Sequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Effects.h"
#include "Envelopes.h"
#include "Modulation.h"
#include "Output.h"
#include "VoiceUpdate.h"

Channel channels[MaxModuleChannels];

namespace {

// set_tempo's factors, applied in single precision.
constexpr float TempoFactor = 0.4f;
constexpr float MillisecondsToSeconds = 0.001f;
// Rows of an order entry that names no pattern of the module (played empty).
constexpr int MissingPatternRows = 64;

// The row whose cells the current row's ticks play. E6x moves the module's row
// to the loop row - 1 while its row still has ticks to play.
int played_row = 0;

int channel_count(const TrackerModule* module) {
    return std::min<int>(module->header.channelCount, MaxModuleChannels);
}

const Pattern* pattern_at(const TrackerModule* module, int orderPosition) {
    const int number = module->header.orderTable[orderPosition & 255];
    return number < module->header.patternCount ? &module->patterns[number] : nullptr;
}

int row_count(const TrackerModule* module, int orderPosition) {
    const Pattern* pattern = pattern_at(module, orderPosition);
    return pattern ? std::max(pattern->rowCount, 1) : MissingPatternRows;
}

// The cells of a row of the pattern at the current order position; null
// plays as empty cells.
const PatternCell* row_cells(const TrackerModule* module, int row) {
    const Pattern* pattern = pattern_at(module, module->orderPosition);
    if (!pattern || !pattern->cells || row < 0 || row >= pattern->rowCount) return nullptr;
    return pattern->cells + size_t(row) * module->header.channelCount;
}

void step_envelopes(Channel& channel, const Instrument& instrument, bool silenceAtKeyOff) {
    const EnvelopeShape volume = volume_envelope_shape(instrument);
    if (volume.type & EnvelopeOn) {
        if (!channel.volumeEnvelope.finished) envelope_step(channel, channel.volumeEnvelope, volume, UpdateVolume);
    } else if (silenceAtKeyOff && channel.keyOff) {
        channel.volumeEnvelope.output = 0;
    }
    const EnvelopeShape panning = panning_envelope_shape(instrument);
    if ((panning.type & EnvelopeOn) && !channel.panningEnvelope.finished)
        envelope_step(channel, channel.panningEnvelope, panning, UpdatePanning);
}

void fade_out(Channel& channel, const Instrument& instrument) {
    if (!channel.keyOff) return;
    channel.fadeout = std::max(channel.fadeout - int32_t(instrument.block.volumeFadeout), 0);
    channel.updateFlags |= UpdateVolume;
}

}  // namespace

Instrument* channel_instrument(const TrackerModule* module, const Channel& channel) {
    if (channel.instrument >= module->header.instrumentCount) return &empty_instrument;
    return &module->instruments[channel.instrument];
}

Sample* channel_sample(const Instrument* instrument, const Channel& channel) {
    if (channel.note >= 96) return &empty_sample;
    const int number = instrument->block.noteSamples[channel.note];
    if (number >= MaxSamplesPerInstrument || !instrument->samples[number]) return &empty_sample;
    return instrument->samples[number];
}

void start_sequencer(TrackerModule* module, int globalVolume) {
    module->pendingRow = -1;
    module->pendingOrder = -1;
    module->row = 0;
    module->orderPosition = 0;
    module->framesLeftInTick = 0;
    module->tick = 0;
    module->extraTicks = 0;
    module->playTimeMs = 0;
    module->globalVolume = globalVolume;
    module->speed = module->header.initialSpeed;
    set_tempo(module, module->header.initialTempo);
    std::memset(channels, 0, sizeof channels);
    for (int i = 0; i < MaxModuleChannels; ++i) channels[i].voice = &voice_pool[i];
    played_row = 0;
}

void set_tempo(TrackerModule* module, int tempo) {
    module->tempo = tempo;
    // A tempo of 0 (only a module header can hold one) is played as 1.
    const int bpm = std::max(tempo, 1);
    const double frames =
        std::nearbyint(1000.0 / (bpm * double(TempoFactor)) * output_state.rate * double(MillisecondsToSeconds));
    module->framesPerTick = int32_t(std::max(frames, 1.0));
}

void on_tick(TrackerModule* module) {
    if (module->tick == 0) {
        if (module->pendingOrder >= 0) module->orderPosition = module->pendingOrder;
        if (module->pendingRow >= 0)
            module->row = std::min(module->pendingRow, row_count(module, module->orderPosition) - 1);
        process_row(module);
        if (module->pendingRow == -1) {
            module->pendingRow = module->row + 1;
            if (module->pendingRow >= row_count(module, module->orderPosition)) {
                int next = module->orderPosition + 1;
                if (next >= module->header.songLength) next = module->header.restartPosition;
                module->pendingOrder = next;
                module->pendingRow = 0;
            }
        }
    } else {
        process_tick(module);
    }
    module->tick += 1;
    if (module->tick >= module->speed + module->extraTicks) {
        module->tick = 0;
        module->extraTicks = 0;
    }
}

void process_row(TrackerModule* module) {
    module->pendingRow = -1;
    module->pendingOrder = -1;
    RowEffects row{false};
    played_row = module->row;
    const PatternCell* cells = row_cells(module, played_row);
    const int count = channel_count(module);
    for (int c = 0; c < count; ++c) {
        const PatternCell cell = cells ? cells[c] : PatternCell{};
        Channel& channel = channels[c];
        const bool note = cell.note != 0 && cell.note != NoteKeyOff;
        const bool porta = cell.effect == EffectTonePortamento || cell.effect == EffectTonePortamentoVolumeSlide;
        if (cell.instrument != 0 && !porta) channel.instrument = uint8_t(cell.instrument - 1);
        if (note && !porta) channel.note = uint8_t(cell.note - 1);

        Instrument* instrument = channel_instrument(module, channel);
        Sample* sample = channel_sample(instrument, channel);
        const RememberedChannel remembered{channel.volume, channel.period, channel.panning};

        // Leaving a tremolo keeps its last offset in the volume.
        if (channel.lastEffect == EffectTremolo && cell.effect != EffectTremolo)
            channel.volume = remembered.volume + channel.volumeOffset;
        channel.lastEffect = cell.effect;
        channel.volumeOffset = 0;
        channel.updateFlags = 0;

        if (note) {
            const uint8_t realNote = uint8_t(cell.note - 1 + sample->relativeNote);
            channel.notePeriod = BasePeriod - realNote * 64 - sample->finetune / 2;
            if (!porta) channel.period = channel.notePeriod;
            channel.updateFlags = UpdateNoteStart;
        }
        channel.pitchOffset = 0;
        channel.updateFlags |= UpdateFrequency | UpdateVolume;

        if (cell.instrument != 0) reset_channel(channel, *sample);
        if (cell.volumeColumn != 0) volume_column_row(channel, cell.volumeColumn);
        if (cell.note == NoteKeyOff || cell.effect == EffectKeyOff) channel.keyOff = 1;
        step_envelopes(channel, *instrument, true);
        fade_out(channel, *instrument);
        effect_row(module, channel, cell, *sample, *instrument, remembered, row);

        do_auto_vibrato(channel, *instrument);
        apply_channel(channel, *sample, module);
    }
}

void process_tick(TrackerModule* module) {
    const PatternCell* cells = row_cells(module, played_row);
    const int count = channel_count(module);
    for (int c = 0; c < count; ++c) {
        const PatternCell cell = cells ? cells[c] : PatternCell{};
        Channel& channel = channels[c];
        Instrument* instrument = channel_instrument(module, channel);
        Sample* sample = channel_sample(instrument, channel);

        channel.volumeOffset = 0;
        channel.pitchOffset = 0;
        channel.updateFlags = 0;
        step_envelopes(channel, *instrument, false);
        fade_out(channel, *instrument);
        volume_column_tick(channel, cell.volumeColumn);
        effect_tick(module, channel, cell, *sample);

        do_auto_vibrato(channel, *instrument);
        apply_channel(channel, *sample, module);
    }
}
