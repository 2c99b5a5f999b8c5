#pragma once
// Instrument envelopes of a channel: the reset a new instrument brings, the
// per-tick stepper and the position set of effect L.
#include <cstdint>

#include "Channel.h"
#include "TrackerModule.h"

constexpr int MaxEnvelopePointCount = 12;

// One envelope of an instrument: its points and its sustain and loop settings.
struct EnvelopeShape {
    const EnvelopePoint* points;
    int pointCount;  // at most MaxEnvelopePointCount
    uint8_t sustainPoint;
    uint8_t loopStartPoint;
    uint8_t loopEndPoint;
    uint8_t type;  // EnvelopeTypeBits
};

EnvelopeShape volume_envelope_shape(const Instrument& instrument);
EnvelopeShape panning_envelope_shape(const Instrument& instrument);

// A cell names an instrument (or a note delay fires): volume and panning from
// the sample, both envelopes restarted, key released, fade-out full, the
// modulators' positions restarted (vibrato and tremolo only for waveforms 0..3).
// The envelopes' 16.16 values keep their contents.
void reset_channel(Channel& channel, const Sample& sample);

// One tick of one envelope: moves along the points, holds at the sustain point
// while the key is down, follows the loop and finishes at the last point.
// flag (UpdateVolume or UpdatePanning) is added to the channel's update flags.
// Points sharing a tick are passed at once: the envelope takes the later
// point's value and goes on from it.
void envelope_step(Channel& channel, EnvelopeState& envelope, const EnvelopeShape& shape, uint8_t flag);

// Effect L: puts the envelope at tick x, between the points around it.
void set_envelope_position(EnvelopeState& envelope, const EnvelopeShape& shape, int x);
