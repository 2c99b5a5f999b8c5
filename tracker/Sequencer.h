#pragma once
// Rows and ticks: walks the module's order table and patterns on a tick grid.
// The render loop calls on_tick whenever the frames of the current tick are
// used up; on_tick runs process_row on a row's first tick and process_tick on
// the others. Both update every channel from its pattern cell and running
// effects and push the result into its voice.
#include "Channel.h"
#include "Effects.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

// One tick: the row's first tick moves to the pending row and order, plays
// the row (process_row), applies what its effects asked of the flow
// (apply_flow) and sets the row after it as pending; the other ticks run the
// row's tick effects (process_tick). Then the tick counter advances, wrapping
// after speed + extra ticks.
void on_tick(TrackerPlayer& player);
void process_row(TrackerPlayer& player);
void process_tick(TrackerPlayer& player);

// The flow requests of a row before its effects: the player's speed and row,
// nothing else asked.
FlowRequests start_flow(const TrackerPlayer& player);
// Applies a row's flow requests, in this order: speed, tempo (and with it the
// frames per tick), the pattern delay's extra ticks, the row a pattern loop
// set back, the pending row and order of a jump or break, and (standard
// rules) the loop row the next pattern starts at.
void apply_flow(TrackerPlayer& player, const FlowRequests& flow);

// The instrument a channel plays: the empty instrument for numbers beyond the
// instrument count.
const Instrument* channel_instrument(const TrackerModule& module, const Channel& channel);
// The sample the instrument's note map gives for the channel's note, with the
// player's finetune for it: the empty sample for a number of 16 or more or an
// empty slot.
NoteSample channel_sample(TrackerPlayer& player, const Instrument* instrument, const Channel& channel);
