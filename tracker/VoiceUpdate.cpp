#include "VoiceUpdate.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Periods.h"

namespace {

constexpr double VolumeScale = 255.0 / 34359738368.0;  // 255 / 2^35

// Under the standard rules the final volume is counted in FineGainUnit steps
// and scaled by the master gain of XM files: 3/4 (-2.5 dB). A voice at full
// volume panned to one side then adds 3/8 of its sample to that side, the
// level of the reference replayer (openmpt123): typical modules sound as loud
// as there, and dense ones clip where it does, not 2.5 dB earlier.
constexpr double XmMasterGain = 0.75;
constexpr double FineVolumeScale = VolumeScale * (FineGainUnit / CompactGainUnit) * XmMasterGain;

// The gains for the voice's volume and panning. Module images: panning 255 is
// heard only on the side the module's panning reading names. Standard rules:
// panning p gives the right side p / 256 and the left (256 - p) / 256, or the
// square roots of those by the square-root law.
void set_gains(Voice& voice, const TrackerModule& module) {
    if (module.rules == RulesStandard) {
        double left = (256 - voice.panning) / 256.0;
        double right = voice.panning / 256.0;
        if (module.panningLaw == PanningSquareRoot) {
            left = std::sqrt(left);
            right = std::sqrt(right);
        }
        voice.leftGain = int32_t(std::nearbyint(voice.volume * left));
        voice.rightGain = int32_t(std::nearbyint(voice.volume * right));
        return;
    }
    const int32_t highSide = voice.volume * voice.panning / 255;
    const int32_t lowSide = voice.volume * (255 - voice.panning) / 255;
    voice.leftGain = module.panningReading == PanningHighIsRight ? lowSide : highSide;
    voice.rightGain = module.panningReading == PanningHighIsRight ? highSide : lowSide;
}

// Moves the channel to the other voice of its pair when its voice still plays:
// the copy carries on as the channel's voice, the original fades out.
Voice* take_over_voice(VoicePool& voices, int pairDistance, Channel& channel) {
    Voice* voice = channel.voice;
    if (!voice->sample) return voice;
    const int other = voice->index < pairDistance ? voice->index + pairDistance : voice->index - pairDistance;
    Voice* copy = &voices[other];
    *copy = *voice;
    copy->index = other;
    voice->volume = 0;
    voice->leftGain = 0;
    voice->rightGain = 0;
    channel.voice = copy;
    return copy;
}

}  // namespace

float pow2(float x) { return float(std::exp2(double(x))); }

uint64_t frequency_step(int64_t frequency, int rate) {
    if (rate <= 0) return FixedOne;
    const uint64_t f = uint64_t(frequency);
    return ((f / uint64_t(rate)) << 32) | (((f % uint64_t(rate)) << 32) / uint64_t(rate));
}

void apply_channel(TrackerPlayer& player, Channel& channel, const Sample& sample) {
    if (channel.period + channel.pitchOffset == 0) channel.updateFlags &= ~UpdateFrequency;
    const uint8_t flags = channel.updateFlags;

    if (flags & UpdateNoteStart) {
        Voice* voice = take_over_voice(player.voices, player.voicePairDistance, channel);
        voice->sample = &sample;
        if (voice->startOffset >= uint64_t(sample.loopStart) + sample.loopLength) voice->startOffset = 0;
        voice->position = uint64_t(voice->startOffset) << 32;
        voice->direction = VoiceForward;
        voice->startOffset = 0;
        voice->currentLeftGain = 0;  // the new note fades in
        voice->currentRightGain = 0;
        voice->rampFramesLeft = 0;
    }
    Voice& voice = *channel.voice;

    if (flags & UpdateVolume) {
        const double scale = player.module.rules == RulesStandard ? FineVolumeScale : VolumeScale;
        const double volume = double(channel.volume + channel.volumeOffset) * channel.volumeEnvelope.output *
                              channel.fadeout * player.globalVolume * scale;
        voice.volume = int32_t(std::nearbyint(volume));
        set_gains(voice, player.module);
    }

    if (flags & UpdatePanning) {
        const int p = channel.panning;
        int panning = p + ((128 - std::abs(p - 128)) / 32) * (channel.panningEnvelope.output - 32);
        if (panning < 0) panning = 0;
        if (panning > 255) panning = 255;
        voice.panning = panning;
        set_gains(voice, player.module);
    }

    if ((flags & UpdateFrequency) && player.module.rules == RulesStandard) {
        // The frequency unrounded, from the module's frequency table.
        const int rate = player.output.rate;
        const double f =
            std::clamp(period_frequency(player.module.frequencyTable, double(channel.period) - channel.pitchOffset),
                       double(MinimumFrequency), double(MaximumFrequencyPerRate) * rate);
        voice.step = uint64_t(std::nearbyint(f / rate * double(FixedOne)));
    } else if (flags & UpdateFrequency) {
        const int64_t units = int64_t(ReferencePeriod) - channel.period + channel.pitchOffset;
        const float exponent = float(double(units) * double(PeriodOctaveFactor));
        const double f = std::nearbyint(ReferenceFrequency * double(pow2(exponent)));
        const int rate = player.output.rate;
        const double highest = double(MaximumFrequencyPerRate) * rate;
        int64_t frequency = MinimumFrequency;
        if (f >= highest) frequency = int64_t(highest);
        else if (f > MinimumFrequency) frequency = int64_t(f);
        voice.step = frequency_step(frequency, rate);
    }

    if ((flags & UpdateOffsetPastEnd) && player.module.rules == RulesStandard) {
        // The standard rules: a note whose sample offset lies past the end
        // starts silent (the note it replaced fades out on the other voice).
        voice.sample = nullptr;
        voice.position = 0;
    } else if (flags & UpdateOffsetPastEnd) {
        // Restart the playing sample from its first frame. A voice coming back
        // on a ping-pong loop turns forward too: backward below the loop start
        // it would run off the front of the data.
        voice.position = 0;
        voice.startOffset = 0;
        voice.direction = VoiceForward;
    }
}
