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
// The two halves of reset_channel, which the standard rules also use apart:
// volume and panning from the sample; and envelopes, key, fade-out and
// modulator positions restarted.
void reset_volume_and_panning(Channel& channel, const Sample& sample);
void restart_envelopes(Channel& channel);

// A key-off under the standard rules: the key is released (the sustain ends,
// the fade-out runs) and, without a volume envelope, the volume drops to 0
// (a later set-volume brings the note back).
void release_key(Channel& channel, const Instrument& instrument);

// One tick of one envelope: moves along the points, holds at the sustain point
// while the key is down, follows the loop and finishes at the last point.
// flag (UpdateVolume or UpdatePanning) is added to the channel's update flags.
// Points sharing a tick are passed at once: the envelope takes the later
// point's value and goes on from it. Under the standard rules a loop whose
// end is the sustain point is left once the key is released.
void envelope_step(Channel& channel, EnvelopeState& envelope, const EnvelopeShape& shape, uint8_t flag,
                   PlayRules rules);

// One tick of the instrument's enabled, unfinished envelopes. With
// silenceAtKeyOff, a released key without a volume envelope sets the volume
// envelope's output to 0 (module images, on a row's first tick).
void step_envelopes(Channel& channel, const Instrument& instrument, bool silenceAtKeyOff, PlayRules rules);

// Effect L as module images play it: the envelope shows tick x's value, its
// tick stays at x (so the next point comes one tick late).
void set_envelope_position(EnvelopeState& envelope, const EnvelopeShape& shape, int x);
// Effect L under the standard rules: the envelope plays tick x now (a point
// there acts as when reached: sustain, loop, end) and goes on from it.
void move_envelope(Channel& channel, EnvelopeState& envelope, const EnvelopeShape& shape, int x, uint8_t flag);
