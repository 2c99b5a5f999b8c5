#pragma once
// Keeps a looping output fed: a ring of equal blocks of 16-bit stereo frames
// that the device plays over and over, and a thread that renders each block
// again as soon as the device has taken what the block held on the lap before.
//
// The two sides never share a block. The device copies only blocks that are
// rendered and published; the thread renders only blocks the device has
// finished copying. So nothing is overwritten while it is being copied, and a
// renderer that falls behind delays the sound (the device plays silence
// meanwhile) instead of letting old frames play again. Between rounds the
// thread sleeps until the device has taken frames; it never polls.
#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "LoopingOutput.h"
#include "Process.h"

namespace platform {

class OutputFeeder {
public:
    // Renders block `block` (counted from the first, 0) into `frames`:
    // blockFrames interleaved stereo frames.
    using RenderBlock = std::function<void(int16_t* frames, uint64_t block)>;

    // The ring: `blockCount` blocks of `blockFrames` frames, zeroed (every page
    // touched before playing) and handed to `device` as its loop. The device
    // takes a block only once `heldBlocks` more have been rendered after it,
    // so the renderer always knows that far ahead what will be played (where
    // the music ends, say). The rest of the ring must hold more than the device
    // takes at a time; what it holds beyond that is how long the thread may be
    // kept from running without a break in the sound.
    OutputFeeder(LoopingOutput& device, int blockFrames, int blockCount, RenderBlock render, int heldBlocks = 0);
    ~OutputFeeder();  // stops the thread
    OutputFeeder(const OutputFeeder&) = delete;
    OutputFeeder& operator=(const OutputFeeder&) = delete;

    // Renders the next `blocks` blocks on the calling thread; before start().
    void prefill(int blocks);
    // Starts the thread, at `priority` where the system allows it.
    void start(ThreadPriority priority);
    // Ends the thread once the block it may be rendering is done. What is
    // rendered stays playable.
    void stop();
    // The device plays nothing from frame `frame` (counted from the first
    // block's first) on, rendered or not: silence instead, and its position
    // stops there. Call it before start() or from the render function; an
    // earlier end stays.
    void endAt(uint64_t frame);

    int blockFrames() const { return blockFrames_; }
    int blockCount() const { return blockCount_; }
    // Blocks rendered and not yet heard, at most: the ring and what the
    // device holds queued. What a caller keeps per block until it is heard
    // needs that many places.
    static constexpr int blocksAheadOfHeard(int blockFrames, int blockCount, int deviceBufferFrames) {
        return blockCount + (LoopingOutput::queuedBuffers * deviceBufferFrames + blockFrames - 1) / blockFrames + 1;
    }

private:
    void feed();
    // Renders every block the device has finished with on the lap before.
    void renderDue();
    void renderNext();
    // Lets the device play what is rendered and held back long enough, up to the end.
    void publish();

    LoopingOutput& device_;
    const int blockFrames_;
    const int blockCount_;
    const int heldBlocks_;
    RenderBlock render_;
    std::vector<int16_t> frames_;
    uint64_t rendered_ = 0;      // blocks rendered since the first
    uint64_t end_ = UINT64_MAX;  // the frame the device stops at
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace platform
