#pragma once
// trackplayer's live playback: the engine renders its 20 ms blocks into the
// ring of an output feeder, which the device loops over, with more blocks
// rendered ahead than the device takes at a time. Where the music stood after
// each block, and the channels' levels in it, are kept until the block has
// been heard, for the status line.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Channel.h"
#include "LoopingOutput.h"
#include "OutputFeeder.h"
#include "TrackerEngine.h"

// What a playback may add to the plain endless loop. The defaults play the
// module from its start for ever.
struct PlaybackLimits {
    uint64_t startBlocks = 0;          // blocks of the module rendered silently before the first played
    uint64_t frameLimit = UINT64_MAX;  // frames played from the start before the end
    int passes = 0;                    // passes through the order list before the end; 0: no limit
    bool keepLevels = false;           // measure each channel's level per block for playing_level
};

class LivePlayback {
public:
    // Frames the device takes from the ring at a time, about 93 ms. What the
    // device has taken is heard whatever a key changes, so pause, volume, a
    // seek and stop are heard about 0.1 s after the key; the sound server
    // holds about that much, which is how long its thread and the device's
    // may be late.
    static constexpr int DeviceBufferFrames = 4096;
    // Frames the ring holds beyond what the device takes at a time, 0.75 s:
    // how long the feeder may fall behind (a busy machine) without a break
    // in the sound.
    static constexpr int SlackFrames = 33075;

    // Plays `engine` (fresh, at the module's start) on `device` (open or not)
    // within `limits`: renders the ring of blocks (what the device takes at a
    // time and SlackFrames more), then starts the device looping it (when open)
    // and the feeder thread (at time-critical priority where the system
    // allows it). With limits, the music ends where they say and silence
    // follows. Null when memory for the ring runs out. Both must outlive it.
    static std::unique_ptr<LivePlayback> start(TrackerEngine& engine, platform::LoopingOutput& device,
                                               const PlaybackLimits& limits);
    ~LivePlayback();  // stop()
    LivePlayback(const LivePlayback&) = delete;
    LivePlayback& operator=(const LivePlayback&) = delete;

    // Stops the feeder thread and takes the ring from the device, which plays
    // silence until it is closed.
    void stop();

    // True once the end the limits set has been heard.
    bool finished() const;
    // The position, and each channel's level (0 ... 255 for 0 ... full scale;
    // with keepLevels, else 0), of the block heard now. Any thread may ask.
    TrackerPosition playing_position() const;
    int playing_level(int channel) const;

private:
    // What the status line shows of one block.
    struct BlockState {
        std::atomic<int32_t> order{0};
        std::atomic<int32_t> row{0};
        std::atomic<uint32_t> timeMs{0};
        std::atomic<int32_t> speed{0};
        std::atomic<int32_t> tempo{0};
        std::atomic<uint8_t> levels[MaxModuleChannels] = {};
    };

    LivePlayback(TrackerEngine& engine, platform::LoopingOutput& device, const PlaybackLimits& limits);
    // On the feeder's thread: block `block` into `out`, and its state.
    void render_block(int16_t* out, uint64_t block);
    const BlockState& heard_block() const;

    TrackerEngine& engine_;
    platform::LoopingOutput& device_;
    const int blockFrames_;
    const uint64_t frameLimit_;
    const bool keepLevels_;
    uint64_t rendered_ = 0;  // frames of music rendered
    bool ended_ = false;
    // The end of the music in frames from the first played; none until it has ended.
    std::atomic<uint64_t> endFrame_{UINT64_MAX};
    int historyBlocks_ = 0;
    std::unique_ptr<BlockState[]> history_;  // block % historyBlocks_
    std::unique_ptr<platform::OutputFeeder> feeder_;
};
