#include "Playback.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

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

// The ring state, process-wide: one ring, one mixer thread.
struct Ring {
    int16_t* frames = nullptr;       // ringFrames stereo frames; kept until the process ends
    void* mixAllocation = nullptr;
    float* mix = nullptr;            // ringFrames x 2 floats, 16-byte aligned
    BlockInfo* positions = nullptr;  // one per block
    int32_t blockCount = 0;
    int32_t writeIndex = 0;
    int32_t playIndex = 0;
    TrackerModule* module = nullptr;
    std::thread thread;
};
Ring ring;

// Shared between the main thread and the mixer thread.
std::atomic<bool> stop_flag{false};
std::atomic<bool> busy_flag{false};
std::atomic<bool> thread_done_flag{false};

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
        mix_voices(mix + 2 * done, n);
        done += n;
        module->framesLeftInTick -= n;
        module->playTimeMs += uint32_t(std::nearbyint(double(n) * double(output_state.reciprocalRate) * 1000.0));
    }
    return done;
}

void render_block() {
    const int32_t framesPerBlock = output_state.framesPerBlock;
    const size_t first = size_t(ring.writeIndex) * size_t(framesPerBlock) * 2;
    float* mix = ring.mix + first;
    std::memset(mix, 0, sizeof(float) * 2 * size_t(framesPerBlock));
    TrackerModule* module = ring.module;
    mix_frames(module, mix, framesPerBlock, nullptr);
    ring.positions[ring.writeIndex] = BlockInfo{uint8_t(module->orderPosition), uint8_t(module->row),
                                                module->playTimeMs};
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
        const int32_t playing = int32_t((played % ringFrames) / uint64_t(output_state.framesPerBlock));
        while (ring.writeIndex != playing) {
            busy_flag = true;
            render_block();
            ring.playIndex = ring.playIndex + 1 == ring.blockCount ? 0 : ring.playIndex + 1;
            busy_flag = false;
        }
        std::this_thread::sleep_for(PositionPollInterval);
    }
    thread_done_flag = true;
}

void start_playback(TrackerModule* module, int globalVolume) {
    start_sequencer(module, globalVolume);
    ring.module = module;
    ring.blockCount = output_state.ringFrames / output_state.framesPerBlock;
    ring.positions = static_cast<BlockInfo*>(alloc_zeroed(sizeof(BlockInfo) * size_t(ring.blockCount)));
    if (!ring.frames) ring.frames = static_cast<int16_t*>(alloc_zeroed(size_t(output_state.ringFrames) * 4));
    ring.mixAllocation = alloc_zeroed(sizeof(float) * 2 * size_t(output_state.ringFrames) + MixBufferSpareBytes);
    if (!ring.positions || !ring.frames || !ring.mixAllocation) {
        std::fputs("trackplayer: out of memory for the output ring\n", stderr);
        platform::endProcess(NoDeviceCloseResult);
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(ring.mixAllocation);
    ring.mix = reinterpret_cast<float*>((address + 15) & ~uintptr_t(15));

    platform::LoopingOutput& device = output_device();
    device.setLoop(ring.frames, uint32_t(output_state.ringFrames));
    ring.writeIndex = 0;
    ring.playIndex = 0;
    do render_block();
    while (ring.writeIndex != 0);
    if (device.isOpen()) device.start();

    stop_flag = false;
    thread_done_flag = false;
    ring.thread = std::thread(mixer_thread);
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
}

namespace {
const BlockInfo* playing_block(const TrackerModule* module) {
    if (!module || !ring.positions) return nullptr;
    return &ring.positions[ring.playIndex];
}
}  // namespace

int current_order(const TrackerModule* module) {
    const BlockInfo* block = playing_block(module);
    return block ? block->orderPosition : 0;
}

int current_row(const TrackerModule* module) {
    const BlockInfo* block = playing_block(module);
    return block ? block->row : 0;
}

uint32_t current_time_ms(const TrackerModule* module) {
    const BlockInfo* block = playing_block(module);
    return block ? block->playTimeMs : 0;
}
