#include "Playback.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "EscapeKey.h"
#include "LoopingOutput.h"
#include "Mixer.h"
#include "Output.h"
#include "Process.h"
#include "Sequencer.h"

namespace {

// Mixer thread pacing.
constexpr auto PositionPollInterval = std::chrono::milliseconds(5);
constexpr auto ThreadDonePollInterval = std::chrono::milliseconds(50);
// Spare bytes of the float mix buffer, room to align its start to 16 bytes.
constexpr size_t MixBufferSpareBytes = 256;
// Sample frames looked at per voice for a level; more than a block plays at
// any pitch short of the highest notes.
constexpr uint64_t MaxLevelSpan = 4096;
// Frames the sequencer is run ahead per call when measuring passes.
constexpr int MeasureStepFrames = 1 << 20;

// What a display shows of a block besides its BlockInfo.
struct BlockDisplay {
    uint8_t speed;
    uint8_t tempo;
    uint8_t levels[MaxModuleChannels];
};

// The entries of the block at the play index, copied for other threads each
// time the play index moves.
struct PlayingBlock {
    std::atomic<int32_t> order{0};
    std::atomic<int32_t> row{0};
    std::atomic<uint32_t> timeMs{0};
    std::atomic<int32_t> speed{0};
    std::atomic<int32_t> tempo{0};
    std::atomic<uint8_t> levels[MaxModuleChannels] = {};
};

// The ring state, process-wide: one ring, one mixer thread.
struct Ring {
    int16_t* frames = nullptr;       // ringFrames stereo frames; kept until the process ends
    void* mixAllocation = nullptr;
    float* mix = nullptr;            // ringFrames x 2 floats, 16-byte aligned
    BlockInfo* positions = nullptr;  // one per block
    BlockDisplay* displays = nullptr;  // one per block
    int32_t blockCount = 0;
    int32_t writeIndex = 0;
    int32_t playIndex = 0;
    TrackerModule* module = nullptr;
    std::thread thread;

    // The limits of this playback (see PlaybackLimits).
    bool limited = false;
    PassCounter passes{0};
    uint64_t frameLimit = UINT64_MAX;
    bool keepLevels = false;
    uint64_t renderedFrames = 0;  // frames of music rendered since the start
    bool ended = false;
};
Ring ring;
PlayingBlock playing;
// Device frame at which the music ends; none until it has ended.
std::atomic<uint64_t> end_frame{UINT64_MAX};

// Shared between the main thread and the mixer thread.
std::atomic<bool> stop_flag{false};
std::atomic<bool> busy_flag{false};
std::atomic<bool> thread_done_flag{false};

// Peak level of a voice over the block just mixed, on the 16-bit scale:
// the largest sample magnitude in the stretch it played, times the gain it
// plays at. Read from the voice after mixing, so the mixer's loops carry no
// extra work.
double voice_peak(const Voice& voice, int framesPerBlock) {
    if (!voice.sample || !voice.sample->data || voice.sample->length == 0) return 0;
    const uint64_t span = std::min(MaxLevelSpan, (voice.step >> 16) * uint64_t(framesPerBlock) >> 16) + 1;
    const uint64_t last = uint64_t(voice.sample->length) - 1;
    const uint64_t at = std::min(voice.position >> 32, last);
    const uint64_t first = voice.direction == VoiceBackward ? at : (at > span ? at - span : 0);
    const uint64_t end = voice.direction == VoiceBackward ? std::min(at + span, last) : at;
    int largest = 0;
    for (uint64_t i = first; i <= end; ++i) largest = std::max(largest, std::abs(int(voice.sample->data[i])));
    const double gain = double(std::max(voice.currentLeftGain, voice.currentRightGain)) / 256.0 / 255.0;
    return largest * gain;
}

// Each channel's level in the block just mixed: the louder of its two voices.
void measure_levels(uint8_t* levels, int channelCount) {
    for (int c = 0; c < channelCount; ++c) {
        const double peak = std::max(voice_peak(voice_pool[c], output_state.framesPerBlock),
                                     voice_peak(voice_pool[c + MaxModuleChannels], output_state.framesPerBlock));
        levels[c] = uint8_t(std::min(255.0, std::nearbyint(peak * 255.0 / 32768.0)));
    }
}

// Mixes one block within the limits; after the end the block stays silent.
void mix_limited_block(TrackerModule* module, float* mix, int framesPerBlock) {
    if (ring.ended) return;
    const int wanted = int(std::min<uint64_t>(uint64_t(framesPerBlock), ring.frameLimit - ring.renderedFrames));
    const int got = mix_frames(module, mix, wanted, ring.passes.target > 0 ? &ring.passes : nullptr);
    ring.renderedFrames += uint64_t(got);
    if (got < framesPerBlock) {
        ring.ended = true;
        end_frame.store(ring.renderedFrames);
    }
}

void publish_playing_block() {
    const BlockInfo& info = ring.positions[ring.playIndex];
    const BlockDisplay& display = ring.displays[ring.playIndex];
    playing.order.store(info.orderPosition, std::memory_order_relaxed);
    playing.row.store(info.row, std::memory_order_relaxed);
    playing.timeMs.store(info.playTimeMs, std::memory_order_relaxed);
    playing.speed.store(display.speed, std::memory_order_relaxed);
    playing.tempo.store(display.tempo, std::memory_order_relaxed);
    for (int c = 0; c < MaxModuleChannels; ++c) playing.levels[c].store(display.levels[c], std::memory_order_relaxed);
}

}  // namespace

int mix_frames(TrackerModule* module, float* mix, int frames, PassCounter* passes) {
    int done = 0;
    while (done < frames) {
        if (module->framesLeftInTick == 0) {
            // The tick about to run starts a row at an earlier (or the same)
            // order position: back to the restart position after the last
            // entry, or a jump back.
            if (passes && module->tick == 0 && module->pendingOrder >= 0 &&
                module->pendingOrder <= module->orderPosition && ++passes->completed >= passes->target)
                return done;
            module->tickHandler(module);
            module->framesLeftInTick = module->framesPerTick;
        }
        const int n = module->framesLeftInTick < frames - done ? module->framesLeftInTick : frames - done;
        if (mix) mix_voices(mix + 2 * done, n);
        done += n;
        module->framesLeftInTick -= n;
        module->playTimeMs += uint32_t(std::nearbyint(double(n) * double(output_state.reciprocalRate) * 1000.0));
    }
    return done;
}

uint64_t measure_passes(TrackerModule* module, int globalVolume, int passes, uint64_t limit) {
    const TrackerModule saved = *module;
    clear_voices();
    start_sequencer(module, globalVolume);
    PassCounter counter{passes};
    uint64_t frames = 0;
    while (frames < limit) {
        const int wanted = int(std::min<uint64_t>(limit - frames, MeasureStepFrames));
        const int got = mix_frames(module, nullptr, wanted, &counter);
        frames += uint64_t(got);
        if (got < wanted) break;
    }
    *module = saved;
    clear_voices();
    start_sequencer(module, globalVolume);
    return frames;
}

void render_block() {
    const int32_t framesPerBlock = output_state.framesPerBlock;
    const size_t first = size_t(ring.writeIndex) * size_t(framesPerBlock) * 2;
    float* mix = ring.mix + first;
    std::memset(mix, 0, sizeof(float) * 2 * size_t(framesPerBlock));
    TrackerModule* module = ring.module;
    if (ring.limited) mix_limited_block(module, mix, framesPerBlock);
    else mix_frames(module, mix, framesPerBlock, nullptr);
    ring.positions[ring.writeIndex] = BlockInfo{uint8_t(module->orderPosition), uint8_t(module->row),
                                                module->playTimeMs};
    BlockDisplay& display = ring.displays[ring.writeIndex];
    display.speed = uint8_t(module->speed);
    display.tempo = uint8_t(module->tempo);
    if (ring.keepLevels) measure_levels(display.levels, std::min<int>(module->header.channelCount, MaxModuleChannels));
    convert_to_pcm16(ring.frames + first, mix, framesPerBlock);
    output_device().publish();
    ring.writeIndex = ring.writeIndex + 1 == ring.blockCount ? 0 : ring.writeIndex + 1;
}

void mixer_thread() {
    thread_done_flag = false;
    const platform::LoopingOutput& device = output_device();
    const uint64_t ringFrames = uint64_t(output_state.ringFrames);
    while (!stop_flag) {
        const uint64_t played = device.position();
        const int32_t playingBlock = int32_t((played % ringFrames) / uint64_t(output_state.framesPerBlock));
        while (ring.writeIndex != playingBlock) {
            busy_flag = true;
            render_block();
            ring.playIndex = ring.playIndex + 1 == ring.blockCount ? 0 : ring.playIndex + 1;
            publish_playing_block();
            busy_flag = false;
        }
        std::this_thread::sleep_for(PositionPollInterval);
    }
    thread_done_flag = true;
}

void start_playback(TrackerModule* module, int globalVolume, const PlaybackLimits& limits) {
    start_sequencer(module, globalVolume);
    ring.module = module;
    ring.blockCount = output_state.ringFrames / output_state.framesPerBlock;
    ring.positions = static_cast<BlockInfo*>(alloc_zeroed(sizeof(BlockInfo) * size_t(ring.blockCount)));
    ring.displays = static_cast<BlockDisplay*>(alloc_zeroed(sizeof(BlockDisplay) * size_t(ring.blockCount)));
    if (!ring.frames) ring.frames = static_cast<int16_t*>(alloc_zeroed(size_t(output_state.ringFrames) * 4));
    ring.mixAllocation = alloc_zeroed(sizeof(float) * 2 * size_t(output_state.ringFrames) + MixBufferSpareBytes);
    if (!ring.positions || !ring.displays || !ring.frames || !ring.mixAllocation) {
        std::fputs("trackplayer: out of memory for the output ring\n", stderr);
        platform::endProcess(NoDeviceCloseResult);
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(ring.mixAllocation);
    ring.mix = reinterpret_cast<float*>((address + 15) & ~uintptr_t(15));

    ring.limited = limits.frameLimit != UINT64_MAX || limits.passes > 0;
    ring.passes = PassCounter{limits.passes};
    ring.frameLimit = limits.frameLimit;
    ring.keepLevels = limits.keepLevels;
    ring.renderedFrames = 0;
    ring.ended = false;
    end_frame.store(UINT64_MAX);
    // A later start: the blocks before it are mixed into the first block's
    // stretch and dropped, on the ring's block grid.
    const int32_t framesPerBlock = output_state.framesPerBlock;
    for (uint64_t k = 0; k < limits.startBlocks && !ring.ended; ++k) {
        std::memset(ring.mix, 0, sizeof(float) * 2 * size_t(framesPerBlock));
        const int got = mix_frames(module, ring.mix, framesPerBlock, ring.passes.target > 0 ? &ring.passes : nullptr);
        if (got < framesPerBlock) {
            ring.ended = true;
            end_frame.store(0);
        }
    }

    platform::LoopingOutput& device = output_device();
    device.setLoop(ring.frames, uint32_t(output_state.ringFrames));
    ring.writeIndex = 0;
    ring.playIndex = 0;
    do render_block();
    while (ring.writeIndex != 0);
    publish_playing_block();
    if (device.isOpen()) device.start();

    stop_flag = false;
    thread_done_flag = false;
    {
        const platform::TerminationSignalsBlocked signalsToMainThread;
        ring.thread = std::thread(mixer_thread);
    }
    platform::raiseThreadPriority(ring.thread, platform::ThreadPriority::TimeCritical);
}

void stop_playback() {
    stop_flag = true;
    while (busy_flag) {
    }
    if (ring.thread.joinable()) {
        while (!thread_done_flag) std::this_thread::sleep_for(ThreadDonePollInterval);
        ring.thread.join();
    }
    free_zeroed(ring.mixAllocation);
    ring.mixAllocation = nullptr;
    ring.mix = nullptr;
    ring.module = nullptr;
    free_zeroed(ring.positions);
    ring.positions = nullptr;
    free_zeroed(ring.displays);
    ring.displays = nullptr;
}

bool playback_finished() { return output_device().position() >= end_frame.load(); }

int current_order(const TrackerModule* module) { return module ? playing.order.load(std::memory_order_relaxed) : 0; }

int current_row(const TrackerModule* module) { return module ? playing.row.load(std::memory_order_relaxed) : 0; }

uint32_t current_time_ms(const TrackerModule* module) {
    return module ? playing.timeMs.load(std::memory_order_relaxed) : 0;
}

int current_speed(const TrackerModule* module) { return module ? playing.speed.load(std::memory_order_relaxed) : 0; }

int current_tempo(const TrackerModule* module) { return module ? playing.tempo.load(std::memory_order_relaxed) : 0; }

int current_level(const TrackerModule* module, int channel) {
    if (!module || channel < 0 || channel >= MaxModuleChannels) return 0;
    return playing.levels[channel].load(std::memory_order_relaxed);
}
