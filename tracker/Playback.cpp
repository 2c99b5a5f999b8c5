#include "Playback.h"

#include <algorithm>
#include <cmath>

#include "Mixer.h"
#include "Sequencer.h"

namespace {

// Sample frames looked at per voice for a level; more than a block plays at
// any pitch short of the highest notes.
constexpr uint64_t MaxLevelSpan = 4096;
// Frames the sequencer is run ahead per call when measuring passes.
constexpr int MeasureStepFrames = 1 << 20;

// Peak level of a voice over the block just mixed, on the 16-bit scale:
// the largest sample magnitude in the stretch it played, times the gain it
// plays at. Read from the voice after mixing, so the mixer's loops carry no
// extra work.
double voice_peak(const Voice& voice, int framesPerBlock, int32_t gainUnit) {
    if (!voice.sample || !voice.sample->data || voice.sample->length == 0) return 0;
    const uint64_t span = std::min(MaxLevelSpan, (voice.step >> 16) * uint64_t(framesPerBlock) >> 16) + 1;
    const uint64_t last = uint64_t(voice.sample->length) - 1;
    const uint64_t at = std::min(voice.position >> 32, last);
    const uint64_t first = voice.direction == VoiceBackward ? at : (at > span ? at - span : 0);
    const uint64_t end = voice.direction == VoiceBackward ? std::min(at + span, last) : at;
    int largest = 0;
    for (uint64_t i = first; i <= end; ++i) largest = std::max(largest, std::abs(int(voice.sample->data[i])));
    const double gain = double(std::max(voice.currentLeftGain, voice.currentRightGain)) / 256.0 / gainUnit;
    return largest * gain;
}

}  // namespace

int mix_frames(TrackerPlayer& player, float* mix, int frames, PassCounter* passes) {
    int done = 0;
    while (done < frames) {
        if (player.framesLeftInTick == 0) {
            // The tick about to run starts a row at an earlier (or the same)
            // order position: back to the restart position after the last
            // entry, or a jump back.
            if (passes && player.tick == 0 && player.pendingOrder >= 0 && player.pendingOrder <= player.orderPosition &&
                ++passes->completed >= passes->target)
                return done;
            on_tick(player);
            player.framesLeftInTick = player.framesPerTick;
        }
        const int n = player.framesLeftInTick < frames - done ? player.framesLeftInTick : frames - done;
        if (mix) mix_voices(player.voices, mix + 2 * done, n, player.output.rampLength, player.gainUnit);
        done += n;
        player.framesLeftInTick -= n;
        player.playTimeMs += uint32_t(std::nearbyint(double(n) * double(player.output.reciprocalRate) * 1000.0));
    }
    return done;
}

uint64_t measure_passes(const TrackerModule& module, int globalVolume, int passes, uint64_t limit, int rate) {
    TrackerPlayer player(module, globalVolume, rate);
    PassCounter counter{passes};
    uint64_t frames = 0;
    while (frames < limit) {
        const int wanted = int(std::min<uint64_t>(limit - frames, MeasureStepFrames));
        const int got = mix_frames(player, nullptr, wanted, &counter);
        frames += uint64_t(got);
        if (got < wanted) break;
    }
    return frames;
}

void measure_levels(const TrackerPlayer& player, uint8_t* levels, int channelCount) {
    const int framesPerBlock = player.output.framesPerBlock;
    for (int c = 0; c < channelCount; ++c) {
        const double peak =
            std::max(voice_peak(player.voices[c], framesPerBlock, player.gainUnit),
                     voice_peak(player.voices[c + player.voicePairDistance], framesPerBlock, player.gainUnit));
        levels[c] = uint8_t(std::min(255.0, std::nearbyint(peak * 255.0 / 32768.0)));
    }
}
