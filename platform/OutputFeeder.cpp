#include "OutputFeeder.h"

#include <algorithm>

#include "EscapeKey.h"

namespace platform {

OutputFeeder::OutputFeeder(LoopingOutput& device, int blockFrames, int blockCount, RenderBlock render, int heldBlocks)
    : device_(device), blockFrames_(blockFrames), blockCount_(blockCount), heldBlocks_(heldBlocks),
      render_(std::move(render)), frames_(2 * size_t(blockFrames) * size_t(blockCount)) {
    device_.setLoop(frames_.data(), uint32_t(blockFrames) * uint32_t(blockCount));
}

OutputFeeder::~OutputFeeder() {
    stop();
    device_.setLoop(nullptr, 0);  // the ring goes with this object
}

void OutputFeeder::renderNext() {
    const size_t index = size_t(rendered_ % uint64_t(blockCount_));
    render_(frames_.data() + 2 * index * size_t(blockFrames_), rendered_);
    ++rendered_;
    publish();
}

void OutputFeeder::publish() {
    const uint64_t playable = rendered_ > uint64_t(heldBlocks_) ? rendered_ - uint64_t(heldBlocks_) : 0;
    device_.publish(std::min(playable * uint64_t(blockFrames_), end_));
}

void OutputFeeder::endAt(uint64_t frame) {
    end_ = std::min(end_, frame);
    publish();
}

void OutputFeeder::prefill(int blocks) {
    for (int i = 0; i < blocks; ++i) renderNext();
}

void OutputFeeder::renderDue() {
    // Block k of the ring last held block k - blockCount; once the device has
    // taken frames beyond it, every frame of it has been copied.
    const uint64_t copying = device_.copied() / uint64_t(blockFrames_);
    const uint64_t due = copying + uint64_t(blockCount_);
    while (rendered_ < due && !stopping_.load(std::memory_order_acquire)) renderNext();
}

void OutputFeeder::feed() {
    for (;;) {
        // Read before looking for work: frames taken while rendering end the
        // wait at once.
        const uint32_t seen = device_.progress();
        if (stopping_.load(std::memory_order_acquire)) return;
        renderDue();
        device_.waitForProgress(seen);
    }
}

void OutputFeeder::start(ThreadPriority priority) {
    {
        const TerminationSignalsBlocked signalsToMainThread;
        thread_ = std::thread([this] { feed(); });
    }
    raiseThreadPriority(thread_, priority);
}

void OutputFeeder::stop() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_release);
    device_.wake();
    thread_.join();
}

}  // namespace platform
