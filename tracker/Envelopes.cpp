#include "Envelopes.h"

#include <algorithm>

namespace {

EnvelopeShape make_shape(const EnvelopePoint* points, uint8_t count, uint8_t sustain, uint8_t loopStart,
                         uint8_t loopEnd, uint8_t type) {
    return EnvelopeShape{points, std::min<int>(count, MaxEnvelopePointCount), sustain, loopStart, loopEnd, type};
}

// Change per tick from point a to point b in 16.16, truncated toward zero; 0
// for two points at the same tick.
int32_t segment_increment(const EnvelopePoint& a, const EnvelopePoint& b) {
    if (a.x == b.x) return 0;
    return int32_t((int64_t(b.y) * 65536 - int64_t(a.y) * 65536) / (int32_t(b.x) - int32_t(a.x)));
}

// A point's value in 16.16. Values above 32767 (only damaged modules hold
// them) wrap, as the 32-bit value always has.
int32_t point_value(const EnvelopePoint& point) { return int32_t(uint32_t(point.y) << 16); }

}  // namespace

EnvelopeShape volume_envelope_shape(const Instrument& instrument) {
    const InstrumentBlock& b = instrument.block;
    return make_shape(b.volumeEnvelope, b.volumePointCount, b.volumeSustainPoint, b.volumeLoopStartPoint,
                      b.volumeLoopEndPoint, b.volumeEnvelopeType);
}

EnvelopeShape panning_envelope_shape(const Instrument& instrument) {
    const InstrumentBlock& b = instrument.block;
    return make_shape(b.panningEnvelope, b.panningPointCount, b.panningSustainPoint, b.panningLoopStartPoint,
                      b.panningLoopEndPoint, b.panningEnvelopeType);
}

void reset_channel(Channel& channel, const Sample& sample) {
    reset_volume_and_panning(channel, sample);
    restart_envelopes(channel);
}

void reset_volume_and_panning(Channel& channel, const Sample& sample) {
    channel.volume = sample.volume;
    channel.panning = sample.panning;
    channel.updateFlags |= UpdateVolume | UpdatePanning;
}

void restart_envelopes(Channel& channel) {
    for (EnvelopeState* envelope : {&channel.volumeEnvelope, &channel.panningEnvelope}) {
        envelope->pointIndex = 0;
        envelope->tick = 0;
        envelope->increment = 0;
        envelope->finished = 0;
    }
    channel.volumeEnvelope.output = 64;
    channel.panningEnvelope.output = 32;
    channel.keyOff = 0;
    channel.fadeout = 65536;
    channel.autoVibratoPosition = 0;
    channel.autoVibratoSweepCounter = 0;
    if ((channel.waveformControl & 0x0F) < 4) channel.vibratoPosition = 0;
    if ((channel.waveformControl >> 4) < 4) channel.tremoloPosition = 0;
    channel.tremorCounter = 0;
    channel.updateFlags |= UpdateVolume | UpdatePanning;
}

void release_key(Channel& channel, const Instrument& instrument) {
    channel.keyOff = 1;
    if (!(instrument.block.volumeEnvelopeType & EnvelopeOn)) channel.volume = 0;
    channel.updateFlags |= UpdateVolume;
}

void envelope_step(Channel& channel, EnvelopeState& envelope, const EnvelopeShape& shape, uint8_t flag,
                   PlayRules rules) {
    const int n = shape.pointCount;
    const EnvelopePoint* points = shape.points;
    if (envelope.pointIndex >= 0 && envelope.pointIndex < n) {
        if (envelope.tick == points[envelope.pointIndex].x) {
            // Runs once per point reached on this tick: more than once only
            // where consecutive points share a tick (bounded for loops made
            // only of such points).
            for (int passed = 0;; ++passed) {
                int index = envelope.pointIndex;
                const bool loops = (shape.type & EnvelopeLoop) && shape.loopStartPoint < n;
                const bool leftAtRelease = rules == RulesStandard && channel.keyOff && (shape.type & EnvelopeSustain) &&
                                           shape.sustainPoint == shape.loopEndPoint;
                if (loops && index == shape.loopEndPoint && !leftAtRelease) {
                    index = shape.loopStartPoint;
                    envelope.tick = points[index].x;
                }
                envelope.pointIndex = index;
                if (index == n - 1) {
                    envelope.output = points[index].y;
                    envelope.finished = 1;
                    channel.updateFlags |= flag;
                    return;
                }
                if ((shape.type & EnvelopeSustain) && index == shape.sustainPoint && !channel.keyOff) {
                    // The tick does not advance: the envelope holds here until key-off.
                    envelope.output = points[index].y;
                    channel.updateFlags |= flag;
                    return;
                }
                envelope.increment = segment_increment(points[index], points[index + 1]);
                envelope.value = point_value(points[index]);
                envelope.pointIndex = index + 1;
                if (points[index + 1].x != points[index].x || passed >= n) break;
            }
        } else {
            // Wraps instead of overflowing on envelopes whose ticks run backwards.
            envelope.value = int32_t(uint32_t(envelope.value) + uint32_t(envelope.increment));
        }
    }
    envelope.output = envelope.value >> 16;
    envelope.tick += 1;
    channel.updateFlags |= flag;
}

void set_envelope_position(EnvelopeState& envelope, const EnvelopeShape& shape, int x) {
    const int n = shape.pointCount;
    const EnvelopePoint* points = shape.points;
    if (n < 1) return;
    int j = 0;
    while (j < n - 1 && x > points[j + 1].x) ++j;
    envelope.pointIndex = j;
    if (j >= n - 1) {
        envelope.output = points[n - 1].y;
        envelope.finished = 1;
        return;
    }
    envelope.finished = 0;
    envelope.tick = x;
    envelope.increment = segment_increment(points[j], points[j + 1]);
    envelope.pointIndex = j + 1;
    envelope.value = int32_t(int64_t(points[j].y) * 65536 + int64_t(x - points[j].x) * envelope.increment);
    envelope.output = envelope.value >> 16;
}

void move_envelope(Channel& channel, EnvelopeState& envelope, const EnvelopeShape& shape, int x, uint8_t flag) {
    const int n = shape.pointCount;
    const EnvelopePoint* points = shape.points;
    if (n < 1) return;
    // The first point at or after tick x is the one to reach next; the value
    // is that of tick x - 1, so the step below plays tick x.
    int j = 0;
    while (j < n && points[j].x < x) ++j;
    if (j == n) {
        envelope.pointIndex = n - 1;
        envelope.output = points[n - 1].y;
        envelope.finished = 1;
        channel.updateFlags |= flag;
        return;
    }
    envelope.finished = 0;
    envelope.tick = x;
    envelope.pointIndex = j;
    if (j == 0) {
        envelope.increment = 0;
        envelope.value = point_value(points[0]);
    } else {
        envelope.increment = segment_increment(points[j - 1], points[j]);
        envelope.value =
            int32_t(int64_t(points[j - 1].y) * 65536 + int64_t(x - 1 - points[j - 1].x) * envelope.increment);
    }
    envelope_step(channel, envelope, shape, flag, RulesStandard);
}

void step_envelopes(Channel& channel, const Instrument& instrument, bool silenceAtKeyOff, PlayRules rules) {
    const EnvelopeShape volume = volume_envelope_shape(instrument);
    if (volume.type & EnvelopeOn) {
        if (!channel.volumeEnvelope.finished)
            envelope_step(channel, channel.volumeEnvelope, volume, UpdateVolume, rules);
    } else if (silenceAtKeyOff && channel.keyOff) {
        channel.volumeEnvelope.output = 0;
    }
    const EnvelopeShape panning = panning_envelope_shape(instrument);
    if ((panning.type & EnvelopeOn) && !channel.panningEnvelope.finished)
        envelope_step(channel, channel.panningEnvelope, panning, UpdatePanning, rules);
}
