#pragma once
// The volume column and the effect column of a pattern cell: what each does on
// a row's first tick and on the row's other ticks, with the effect memories
// kept in the channel.
#include <cstdint>

#include "Channel.h"
#include "TrackerModule.h"

// Effect numbers of the effect column (the letters of the usual notation in the comments).
enum EffectNumber : uint8_t {
    EffectArpeggio = 0,
    EffectPortaUp = 1,
    EffectPortaDown = 2,
    EffectTonePortamento = 3,
    EffectVibrato = 4,
    EffectTonePortamentoVolumeSlide = 5,
    EffectVibratoVolumeSlide = 6,
    EffectTremolo = 7,
    EffectSetPanning = 8,
    EffectSampleOffset = 9,
    EffectVolumeSlide = 10,        // A
    EffectPositionJump = 11,       // B
    EffectSetVolume = 12,          // C
    EffectPatternBreak = 13,       // D
    EffectExtended = 14,           // E
    EffectSpeedTempo = 15,         // F
    EffectGlobalVolume = 16,       // G
    EffectGlobalVolumeSlide = 17,  // H
    EffectKeyOff = 20,             // K
    EffectEnvelopePosition = 21,   // L
    EffectPanningSlide = 25,       // P
    EffectMultiRetrig = 27,        // R
    EffectTremor = 29,             // T
    EffectExtraFinePorta = 33,     // X
};

constexpr uint8_t NoteKeyOff = 97;

// The channel's volume, period and panning before a row changed them: a note
// delay (EDx) returns to them.
struct RememberedChannel {
    int32_t volume;
    int32_t period;
    int32_t panning;
};

// What a row's effects tell the sequencer beyond the channel.
struct RowEffects {
    bool jumped;  // a position jump (B) was met on this row
};

void volume_column_row(Channel& channel, uint8_t volumeColumn);
void volume_column_tick(Channel& channel, uint8_t volumeColumn);

void effect_row(TrackerModule* module, Channel& channel, const PatternCell& cell, Sample& sample,
                const Instrument& instrument, const RememberedChannel& remembered, RowEffects& row);
void effect_tick(TrackerModule* module, Channel& channel, const PatternCell& cell, Sample& sample);

// Multi-retrig (Rxy) action x on the channel's volume, then a note start.
void retrig_volume(Channel& channel, int action);
