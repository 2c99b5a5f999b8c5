#pragma once
// The volume column and the effect column of a pattern cell: what each does on
// a row's first tick and on the row's other ticks, with the effect memories
// kept in the channel. What a row's effects ask of the flow of rows and ticks
// (speed, tempo, pattern delay, pattern loop, jump, break) they only record in
// FlowRequests; the sequencer applies the requests after the row's last
// channel.
#include <cstdint>

#include "Channel.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

// The channel's volume, period and panning before a row changed them: a note
// delay (EDx) returns to them.
struct RememberedChannel {
    int32_t volume;
    int32_t period;
    int32_t panning;
};

// What the effects of one row ask of the flow, recorded channel by channel
// in channel order: an effect that reads the flow (EEx reads the speed, E60
// the row, Dxx whether a jump came first) sees the requests of the channels
// before it. The sequencer starts it from the player's state (start_flow) and
// applies it once the row's channels are done (apply_flow).
struct FlowRequests {
    int32_t speed;              // ticks per row: Fxx below 32
    int32_t tempo = -1;         // BPM: Fxx from 32; -1 = unchanged
    int32_t extraTicks = 0;     // ticks added to the row: EEx, speed * x
    int32_t row;                // the row the next one follows: E6x sets it to the loop row - 1
    int32_t loopBreakRow = -1;  // standard rules: the loop row of an E6x jump back; -1 = none
    int32_t pendingRow = -1;    // Bxx, Dxx: the row to play next; -1 = the row after `row`
    int32_t pendingOrder = -1;  // Bxx, Dxx: the order position to play next; -1 = this one
    bool jumped = false;        // a position jump (Bxx) was met on this row
};

// The volume column on a row's first tick and on its other ticks. Under the
// standard rules the slides (6x, 7x, Dx, Ex) wait for the second tick and the
// panning slides stop at 0 and 255; A0 and B0 keep the vibrato's speed and
// depth, and Bx vibrates from the row on.
void volume_column_row(Channel& channel, uint8_t volumeColumn, PlayRules rules);
void volume_column_tick(Channel& channel, uint8_t volumeColumn, const TrackerModule& module);

// The effect column on a row's first tick. Besides the channel it changes
// the player's global volume (G) and the player's finetune of the note's
// sample (E5x); flow effects go into `flow`.
void effect_row(TrackerPlayer& player, Channel& channel, const PatternCell& cell, const NoteSample& sample,
                const Instrument& instrument, const RememberedChannel& remembered, FlowRequests& flow);
// The effect column on the row's other ticks.
void effect_tick(TrackerPlayer& player, Channel& channel, const PatternCell& cell, const Sample& sample,
                 const Instrument& instrument);

// Multi-retrig (Rxy) action x on the channel's volume, then a note start.
void retrig_volume(Channel& channel, int action);
