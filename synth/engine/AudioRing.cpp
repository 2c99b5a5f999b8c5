#include "AudioRing.h"

#include <algorithm>

#include "SynthEngine.h"

namespace {
constexpr float secondsPerFrame = 1.0f / 44100.0f;  // the float nearest to 1/44100
}  // namespace

// The switch to every core happens at most once and is never undone. It triggers when more than
// 128 chunks are behind.
void AudioRing::keepUp(uint64_t taken, uint64_t chunk) {
    if (playerThreaded || chunksBehind(taken, chunk) <= chunkCount / 4) return;
    player.setThreads(0);
    playerThreaded = true;
}

void AudioRing::renderNext(int16_t* out, uint64_t chunk) {
    // `taken` counts whole chunks the device has copied out of the ring.
    keepUp(device.copied() / chunkFrames, chunk);
    const int rendered = player.render(out, chunkFrames);
    if (rendered < chunkFrames) {
        std::fill(out + 2 * rendered, out + 2 * chunkFrames, int16_t(0));
        const uint64_t songEnd = chunk * chunkFrames + uint64_t(rendered);
        // For example, 64 frames rendered in chunk 1000 give songEnd 128064 and end 95552. Short
        // songs clamp end to 0.
        const uint64_t end = songEnd > unheardEndFrames ? songEnd - unheardEndFrames : 0;
        // endFrame only moves earlier, so a smaller frame limit given at construction stands.
        if (end < endFrame.load(std::memory_order_relaxed)) {
            feeder->endAt(end);
            endFrame.store(end, std::memory_order_release);
        }
    }
    chunkTicks[chunk % tickHistory].store(player.currentTick(), std::memory_order_relaxed);
}

uint32_t AudioRing::heardTick() const {
    const uint64_t chunk = device.position() / chunkFrames;
    const uint32_t ticksBegun = chunkTicks[chunk % tickHistory].load(std::memory_order_relaxed);
    // The count is of ticks begun, so the tick heard is one less, with 0 staying 0.
    return ticksBegun > 0 ? ticksBegun - 1 : 0;
}

bool AudioRing::finished() const { return device.position() >= endFrame.load(std::memory_order_acquire); }

float AudioRing::secondsPlayed() const { return float(double(uint32_t(device.position())) * double(secondsPerFrame)); }

void AudioRing::open() {
    // `opened` becomes 1 only after the prefill, so start() and stop() do nothing on a failed or
    // unfinished open.
    opened = 0;
    if (!device.open(44100, deviceName, deviceBufferFrames)) return;
    feeder = std::make_unique<platform::OutputFeeder>(
        device, chunkFrames, chunkCount, [this](int16_t* out, uint64_t chunk) { renderNext(out, chunk); }, heldChunks);
    feeder->endAt(endFrame.load());
    feeder->prefill(prefillChunks);
    opened = 1;
    feeder->start(platform::ThreadPriority::AboveNormal);
}

void AudioRing::start() {
    if (opened == 1) device.start();
}

void AudioRing::stop() {
    if (opened != 1) return;
    opened = 0;
    feeder->stop();  // before the feeder goes: its thread may reach feeder->endAt
    feeder.reset();
    device.reset();
    device.close();
}
