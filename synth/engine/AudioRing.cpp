#include "AudioRing.h"

#include <chrono>

#include "EngineGlobals.h"
#include "EscapeKey.h"
#include "Player.h"
#include "Process.h"

void AudioRing::renderNext() {
    player.renderEntry(chunks + writeIndex * chunkFrames * 2, chunkFrames);
    chunkTicks[writeIndex].store(player.sequence->currentTick, std::memory_order_relaxed);
    writeIndex = (writeIndex + 1) & (chunkCount - 1);
}

bool AudioRing::catchUp(int p) {
    if (writeIndex > p || writeIndex < p - 2) renderNext();
    return writeIndex > p || writeIndex < p - 2;
}

uint32_t AudioRing::heardTick() const {
    const int p = int((player.device.position() >> 7) & (chunkCount - 1));
    const uint32_t ticksBegun = chunkTicks[p].load(std::memory_order_relaxed);
    return ticksBegun > 0 ? ticksBegun - 1 : 0;
}

void AudioRing::open() {
    writeIndex = 0;
    threadState.store(0);
    opened = 0;
    if (!player.device.open(44100, player.deviceName)) return;
    chunks = static_cast<int16_t*>(engineAlloc(sizeof(int16_t) * ringFrames * 2));
    player.device.setLoop(chunks, ringFrames);
    for (int k = 0; k < chunkCount - 2; ++k) renderNext();
    player.device.publish();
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
            const int p = int((player.device.position() >> 7) & 255);
            due = catchUp(p);
            player.device.publish();
        } while (due);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void AudioRing::start() {
    if (opened == 1) player.device.start();
}

void AudioRing::stop() {
    if (opened != 1) return;
    threadState.store(1, std::memory_order_release);
    player.device.reset();
    while (threadState.load(std::memory_order_acquire) != 2) {
    }
    player.device.close();
    thread.join();
}
