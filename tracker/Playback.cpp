#include "Playback.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "EscapeKey.h"
#include "LoopingOutput.h"
#include "Mixer.h"
#include "Process.h"
#include "Sequencer.h"

namespace {

// Mixer thread pacing.
constexpr auto PositionPollInterval = std::chrono::milliseconds(5);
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

PassCounter* pass_limit(OutputRing& ring) { return ring.passes.target > 0 ? &ring.passes : nullptr; }

// Mixes one block within the limits; after the end the block stays silent.
void mix_limited_block(TrackerPlayer& player, float* mix, int framesPerBlock) {
    OutputRing& ring = player.ring;
    if (ring.ended) return;
    const int wanted = int(std::min<uint64_t>(uint64_t(framesPerBlock), ring.frameLimit - ring.renderedFrames));
    const int got = mix_frames(player, mix, wanted, pass_limit(ring));
    ring.renderedFrames += uint64_t(got);
    if (got < framesPerBlock) {
        ring.ended = true;
        ring.endFrame.store(ring.renderedFrames);
    }
}

void publish_playing_block(OutputRing& ring) {
    const BlockInfo& info = ring.positions[size_t(ring.playIndex)];
    const BlockDisplay& display = ring.displays[size_t(ring.playIndex)];
    PlayingBlock& playing = ring.playing;
    playing.order.store(info.orderPosition, std::memory_order_relaxed);
    playing.row.store(info.row, std::memory_order_relaxed);
    playing.timeMs.store(info.playTimeMs, std::memory_order_relaxed);
    playing.speed.store(display.speed, std::memory_order_relaxed);
    playing.tempo.store(display.tempo, std::memory_order_relaxed);
    for (int c = 0; c < MaxModuleChannels; ++c) playing.levels[c].store(display.levels[c], std::memory_order_relaxed);
}

}  // namespace

int mix_frames(TrackerPlayer& player, float* mix, int frames, PassCounter* passes) {
    int done = 0;
    while (done < frames) {
        if (player.framesLeftInTick == 0) {
            // The tick about to run starts a row at an earlier (or the same)
            // order position: back to the restart position after the last
            // entry, or a jump back.
            if (passes && player.tick == 0 && player.pendingOrder >= 0 &&
                player.pendingOrder <= player.orderPosition && ++passes->completed >= passes->target)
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
        const double peak = std::max(voice_peak(player.voices[c], framesPerBlock, player.gainUnit),
                                     voice_peak(player.voices[c + MaxModuleChannels], framesPerBlock, player.gainUnit));
        levels[c] = uint8_t(std::min(255.0, std::nearbyint(peak * 255.0 / 32768.0)));
    }
}

void render_block(TrackerPlayer& player) {
    OutputRing& ring = player.ring;
    const int32_t framesPerBlock = player.output.framesPerBlock;
    const size_t first = size_t(ring.writeIndex) * size_t(framesPerBlock) * 2;
    float* mix = ring.mix.data() + first;
    std::memset(mix, 0, sizeof(float) * 2 * size_t(framesPerBlock));
    if (ring.limited) mix_limited_block(player, mix, framesPerBlock);
    else mix_frames(player, mix, framesPerBlock, nullptr);
    ring.positions[size_t(ring.writeIndex)] =
        BlockInfo{uint8_t(player.orderPosition), uint8_t(player.row), player.playTimeMs};
    BlockDisplay& display = ring.displays[size_t(ring.writeIndex)];
    display.speed = uint8_t(player.speed);
    display.tempo = uint8_t(player.tempo);
    if (ring.keepLevels)
        measure_levels(player, display.levels, std::min<int>(player.module.header.channelCount, MaxModuleChannels));
    convert_to_pcm16(ring.frames.data() + first, mix, framesPerBlock);
    ring.device->publish();
    ring.writeIndex = ring.writeIndex + 1 == ring.blockCount ? 0 : ring.writeIndex + 1;
}

void mixer_thread(TrackerPlayer& player) {
    OutputRing& ring = player.ring;
    const platform::LoopingOutput& device = *ring.device;
    const uint64_t ringFrames = uint64_t(player.output.ringFrames);
    while (!ring.stopping) {
        const uint64_t played = device.position();
        const int32_t playingBlock = int32_t((played % ringFrames) / uint64_t(player.output.framesPerBlock));
        while (ring.writeIndex != playingBlock) {
            render_block(player);
            ring.playIndex = ring.playIndex + 1 == ring.blockCount ? 0 : ring.playIndex + 1;
            publish_playing_block(ring);
        }
        std::this_thread::sleep_for(PositionPollInterval);
    }
}

bool start_playback(TrackerPlayer& player, platform::LoopingOutput& device, const PlaybackLimits& limits) {
    OutputRing& ring = player.ring;
    const int32_t framesPerBlock = player.output.framesPerBlock;
    ring.blockCount = player.output.ringFrames / framesPerBlock;
    try {
        ring.positions.assign(size_t(ring.blockCount), BlockInfo{});
        ring.displays.assign(size_t(ring.blockCount), BlockDisplay{});
        ring.frames.assign(size_t(player.output.ringFrames) * 2, 0);
        ring.mix.assign(size_t(player.output.ringFrames) * 2, 0.0f);
    } catch (const std::bad_alloc&) {
        return false;
    }

    ring.limited = limits.frameLimit != UINT64_MAX || limits.passes > 0;
    ring.passes = PassCounter{limits.passes};
    ring.frameLimit = limits.frameLimit;
    ring.keepLevels = limits.keepLevels;
    ring.renderedFrames = 0;
    ring.ended = false;
    ring.endFrame.store(UINT64_MAX);
    // A later start: the blocks before it are mixed into the first block's
    // stretch and dropped, on the ring's block grid.
    for (uint64_t k = 0; k < limits.startBlocks && !ring.ended; ++k) {
        std::memset(ring.mix.data(), 0, sizeof(float) * 2 * size_t(framesPerBlock));
        const int got = mix_frames(player, ring.mix.data(), framesPerBlock, pass_limit(ring));
        if (got < framesPerBlock) {
            ring.ended = true;
            ring.endFrame.store(0);
        }
    }

    ring.device = &device;
    device.setLoop(ring.frames.data(), uint32_t(player.output.ringFrames));
    ring.writeIndex = 0;
    ring.playIndex = 0;
    do render_block(player);
    while (ring.writeIndex != 0);
    publish_playing_block(ring);
    if (device.isOpen()) device.start();

    ring.stopping = false;
    {
        const platform::TerminationSignalsBlocked signalsToMainThread;
        ring.thread = std::thread(mixer_thread, std::ref(player));
    }
    platform::raiseThreadPriority(ring.thread, platform::ThreadPriority::TimeCritical);
    return true;
}

void stop_playback(TrackerPlayer& player) { player.ring.stop(); }

bool playback_finished(const TrackerPlayer& player) {
    const OutputRing& ring = player.ring;
    return ring.device && ring.device->position() >= ring.endFrame.load();
}

int current_order(const TrackerPlayer& player) { return player.ring.playing.order.load(std::memory_order_relaxed); }

int current_row(const TrackerPlayer& player) { return player.ring.playing.row.load(std::memory_order_relaxed); }

uint32_t current_time_ms(const TrackerPlayer& player) {
    return player.ring.playing.timeMs.load(std::memory_order_relaxed);
}

int current_speed(const TrackerPlayer& player) { return player.ring.playing.speed.load(std::memory_order_relaxed); }

int current_tempo(const TrackerPlayer& player) { return player.ring.playing.tempo.load(std::memory_order_relaxed); }

int current_level(const TrackerPlayer& player, int channel) {
    if (channel < 0 || channel >= MaxModuleChannels) return 0;
    return player.ring.playing.levels[channel].load(std::memory_order_relaxed);
}
