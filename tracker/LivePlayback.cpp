#include "LivePlayback.h"

#include <algorithm>
#include <new>

std::unique_ptr<LivePlayback> LivePlayback::start(TrackerEngine& engine, platform::LoopingOutput& device,
                                                  const PlaybackLimits& limits) {
    try {
        return std::unique_ptr<LivePlayback>(new LivePlayback(engine, device, limits));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

LivePlayback::LivePlayback(TrackerEngine& engine, platform::LoopingOutput& device, const PlaybackLimits& limits)
    : engine_(engine), device_(device), blockFrames_(engine.block_frames()), frameLimit_(limits.frameLimit),
      keepLevels_(limits.keepLevels) {
    // A later start: the blocks before it are rendered without sound.
    engine_.set_passes(limits.passes);
    if (!engine_.seek(limits.startBlocks * uint64_t(blockFrames_))) {
        ended_ = true;
        endFrame_.store(0);
    }
    const int deviceFrames = device.isOpen() ? device.bufferFrames() : DeviceBufferFrames;
    const int blockCount = (deviceFrames + SlackFrames + blockFrames_ - 1) / blockFrames_;
    historyBlocks_ = platform::OutputFeeder::blocksAheadOfHeard(blockFrames_, blockCount, deviceFrames);
    history_ = std::make_unique<BlockState[]>(size_t(historyBlocks_));
    feeder_ = std::make_unique<platform::OutputFeeder>(
        device, blockFrames_, blockCount, [this](int16_t* out, uint64_t block) { render_block(out, block); });
    feeder_->prefill(blockCount);
    if (device.isOpen()) device.start();
    feeder_->start(platform::ThreadPriority::TimeCritical);
}

LivePlayback::~LivePlayback() { stop(); }

void LivePlayback::stop() {
    if (!feeder_) return;
    feeder_.reset();
    device_.reset();
}

void LivePlayback::render_block(int16_t* out, uint64_t block) {
    int got = 0;
    if (!ended_) {
        const int wanted = int(std::min<uint64_t>(uint64_t(blockFrames_), frameLimit_ - rendered_));
        got = engine_.render(out, wanted);
        rendered_ += uint64_t(got);
        if (got < blockFrames_) {
            ended_ = true;
            endFrame_.store(rendered_, std::memory_order_release);
        }
    }
    std::fill(out + 2 * got, out + 2 * blockFrames_, int16_t(0));

    BlockState& state = history_[block % uint64_t(historyBlocks_)];
    const TrackerPosition position = engine_.position();
    state.order.store(position.order, std::memory_order_relaxed);
    state.row.store(position.row, std::memory_order_relaxed);
    state.timeMs.store(position.timeMs, std::memory_order_relaxed);
    state.speed.store(position.speed, std::memory_order_relaxed);
    state.tempo.store(position.tempo, std::memory_order_relaxed);
    if (keepLevels_) {
        // A block without music shows no levels.
        uint8_t levels[MaxModuleChannels] = {};
        if (got > 0) engine_.channel_levels(levels);
        for (int c = 0; c < MaxModuleChannels; ++c) state.levels[c].store(levels[c], std::memory_order_relaxed);
    }
}

bool LivePlayback::finished() const { return device_.position() >= endFrame_.load(std::memory_order_acquire); }

const LivePlayback::BlockState& LivePlayback::heard_block() const {
    return history_[device_.position() / uint64_t(blockFrames_) % uint64_t(historyBlocks_)];
}

TrackerPosition LivePlayback::playing_position() const {
    const BlockState& state = heard_block();
    return {state.order.load(std::memory_order_relaxed), state.row.load(std::memory_order_relaxed),
            state.timeMs.load(std::memory_order_relaxed), state.speed.load(std::memory_order_relaxed),
            state.tempo.load(std::memory_order_relaxed)};
}

int LivePlayback::playing_level(int channel) const {
    if (channel < 0 || channel >= MaxModuleChannels) return 0;
    return heard_block().levels[channel].load(std::memory_order_relaxed);
}
