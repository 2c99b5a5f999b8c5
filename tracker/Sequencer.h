#pragma once
// Rows and ticks: walks the module's order table and patterns on a tick grid.
// render_block calls the module's tick handler (on_tick) whenever the frames
// of the current tick are used up; on_tick runs process_row on a row's first
// tick and process_tick on the others. Both update every channel from its
// pattern cell and running effects and push the result into its voice.
#include "Channel.h"
#include "TrackerModule.h"

// Sets the module's playback state for a start from order 0, row 0 (speed and
// tempo from the header, the given global volume) and clears the channels,
// channel i driving voice i. Voices and output_state must be set up already.
void start_sequencer(TrackerModule* module, int globalVolume);

// Stores the tempo (BPM) and sets the frames per tick for output_state.rate:
// 131 -> 842, 125 -> 882, 100 -> 1103 at 44100 Hz.
void set_tempo(TrackerModule* module, int tempo);

// on_tick, the module's tick handler, is declared in TrackerModule.h.
void process_row(TrackerModule* module);
void process_tick(TrackerModule* module);

// The instrument a channel plays: the empty instrument for numbers beyond the
// instrument count.
Instrument* channel_instrument(const TrackerModule* module, const Channel& channel);
// The sample the instrument's note map gives for the channel's note: the empty
// sample for a number of 16 or more or an empty slot.
Sample* channel_sample(const Instrument* instrument, const Channel& channel);
