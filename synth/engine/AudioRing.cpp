#include "AudioRing.h"

#include <algorithm>
#include <chrono>

#include "EscapeKey.h"
#include "Process.h"
#include "SynthEngine.h"

namespace {
constexpr float secondsPerFrame = 1.0f / 44100.0f;  // the float nearest to 1/44100
}  // namespace

void AudioRing::renderNext() {
    int16_t* chunk = chunks + writeIndex * chunkFrames * 2;
    const int rendered = player.render(chunk, chunkFrames);
    if (rendered < chunkFrames) {
        std::fill(chunk + 2 * rendered, chunk + 2 * chunkFrames, int16_t(0));
        songEnded.store(true, std::memory_order_release);
    }
    chunkTicks[writeIndex].store(player.currentTick(), std::memory_order_relaxed);
    writeIndex = (writeIndex + 1) & (chunkCount - 1);
}

bool AudioRing::catchUp(int p) {
    if (writeIndex > p || writeIndex < p - 2) renderNext();
    return writeIndex > p || writeIndex < p - 2;
}

void AudioRing::keepUp(int p) {
    if (playerThreaded || chunksBehind(p) <= chunkCount / 4) return;
    player.setThreads(0);
    playerThreaded = true;
}

uint32_t AudioRing::heardTick() const {
    const int p = int((device.position() >> 7) & (chunkCount - 1));
    const uint32_t ticksBegun = chunkTicks[p].load(std::memory_order_relaxed);
    return ticksBegun > 0 ? ticksBegun - 1 : 0;
}

float AudioRing::secondsPlayed() const {
    return float(double(uint32_t(device.position())) * double(secondsPerFrame));
}

void AudioRing::open() {
    writeIndex = 0;
    threadState.store(0);
    opened = 0;
    if (!device.open(44100, deviceName)) return;
    device.setLoop(chunks, ringFrames);
    for (int k = 0; k < chunkCount - 2; ++k) renderNext();
    device.publish();
    opened = 1;
    {
        const platform::TerminationSignalsBlocked signalsToMainThread;
        thread = std::thread([this] { feed(); });
    }
    platform::raiseThreadPriority(thread, platform::ThreadPriority::AboveNormal);
}

void AudioRing::feed() {
    for (;;) {
        if (threadState.load(std::memory_order_acquire) == 1) {
            threadState.store(2, std::memory_order_release);
            return;
        }
        bool due;
        do {
            const int p = int((device.position() >> 7) & 255);
            keepUp(p);
            due = catchUp(p);
            device.publish();
        } while (due);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AudioRing::start() {
    if (opened == 1) device.start();
}

void AudioRing::stop() {
    if (opened != 1) return;
    opened = 0;
    threadState.store(1, std::memory_order_release);
    device.reset();
    while (threadState.load(std::memory_order_acquire) != 2) {
    }
    device.close();
    thread.join();
}
