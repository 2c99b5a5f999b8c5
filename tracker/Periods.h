#pragma once
// Periods under the standard rules: the period of a note at a finetune, the
// period of the note nearest to a period (glissando and arpeggio move in
// whole notes), and the frequency a period plays at, in the linear table and
// in the Amiga table. Finetunes count in 16ths of a semitone (finetune >> 3).
// Module images keep their own linear periods (Sequencer.cpp, VoiceUpdate.cpp).
#include <cstdint>

#include "TrackerModule.h"

// Notes run from 0 (C-0) to HighestNote; notes beyond play as the nearest end.
constexpr int HighestNote = 119;

// Linear periods: 64 units per semitone, C-4 (note 48) at 4608. Amiga
// periods: the standard period table, C-4 at 1712, an octave up halves them.
int32_t note_period(FrequencyTable table, int note, int finetune);

// The period of the note nearest to `period` at the finetune (halfway between
// two notes: the lower one), moved by `semitones`.
int32_t nearest_note_period(FrequencyTable table, int32_t period, int finetune, int semitones);

// Hz: 8363 * 2^((4608 - period) / 768) in the linear table, 8363 * 1712 /
// period in the Amiga table (periods below 1 play as 1).
double period_frequency(FrequencyTable table, double period);
