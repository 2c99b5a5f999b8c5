#pragma once
// The per-tick modulators of a channel: vibrato, tremolo, tremor, tone
// portamento and the instrument's auto-vibrato. They set the channel's pitch
// and volume offsets or move its period; apply_channel hears the result.
#include "Channel.h"
#include "TrackerModule.h"

// Pitch offset from the vibrato waveform at the current position, depth and
// speed; the position is advanced by the tick handlers, not here. Module
// images clear the offset's two low bits; the standard rules keep them.
void do_vibrato(Channel& channel, PlayRules rules);
// Volume offset from the tremolo waveform, kept within 0..64 of the volume;
// advances the tremolo position.
void do_tremolo(Channel& channel);
// Silences the channel for the off ticks of each on + off cycle.
void do_tremor(Channel& channel);
// Moves the period toward the target by speed * 4, never past it. Under the
// standard rules with glissando (E3x) the note heard is the nearest whole
// note to the period in the module's frequency table.
void do_tone_portamento(Channel& channel, const TrackerModule& module);
// Adds the instrument's auto-vibrato to the pitch offset and advances it; runs
// every tick for every channel. Types above 3 add nothing.
void do_auto_vibrato(Channel& channel, const Instrument& instrument);

// Vibrato and tremolo positions run -32..31: above 31 they wrap by -64.
int8_t advance_waveform_position(int8_t position, int speed);

// Waveform value 0..256 at position -32..31 for waveform numbers 0..3 (sine,
// ramp, square, and square for vibrato but sine for tremolo).
int vibrato_waveform(int waveform, int position);
int tremolo_waveform(int waveform, int position);
