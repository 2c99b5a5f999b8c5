#pragma once
// The looping output ring of live playback and the state of the mixer thread
// that keeps it filled: six blocks of output frames, pre-rendered at start,
// each re-rendered as soon as the device has played it. The routines that
// fill it are in Playback.h; the ring belongs to the player it plays.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Channel.h"

namespace platform {
class LoopingOutput;
}

// Where one block of the ring was in the song when it was rendered.
#pragma pack(push, 1)
struct BlockInfo {
    uint8_t orderPosition;
    uint8_t row;
    uint32_t playTimeMs;
};
#pragma pack(pop)
static_assert(sizeof(BlockInfo) == 6);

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

// Counts passes through the order list while mixing: a pass ends when the
// next row would go back to an earlier or the same order position (to the
// restart position after the last entry, or by a jump back).
struct PassCounter {
    int target;         // passes to play
    int completed = 0;
};

// What a playback may add to the plain endless loop. The defaults play the
// module from its start for ever, exactly as the ring always has.
struct PlaybackLimits {
    uint64_t startBlocks = 0;           // blocks of the module rendered silently before the ring's first
    uint64_t frameLimit = UINT64_MAX;   // frames played from the start before the end
    int passes = 0;                     // passes through the order list before the end; 0: no limit
    bool keepLevels = false;            // measure each channel's level per block for current_level
};

struct OutputRing {
    OutputRing() = default;
    OutputRing(const OutputRing&) = delete;
    OutputRing& operator=(const OutputRing&) = delete;
    ~OutputRing() { stop(); }

    // Asks the mixer thread to stop and waits until it has, then takes the
    // ring away from the device, which plays silence until it is closed.
    // Harmless when nothing plays.
    void stop();

    std::vector<int16_t> frames;         // ring frames x 2, the loop the device plays
    std::vector<float> mix;              // ring frames x 2; block b mixes into the stretch of block b
    std::vector<BlockInfo> positions;    // one per block
    std::vector<BlockDisplay> displays;  // one per block
    int32_t blockCount = 0;
    int32_t writeIndex = 0;
    int32_t playIndex = 0;
    platform::LoopingOutput* device = nullptr;  // the device looping `frames`; null when none plays them
    std::thread thread;
    std::atomic<bool> stopping{false};   // set by the thread that stops playback

    // The limits of this playback (see PlaybackLimits).
    bool limited = false;
    PassCounter passes{0};
    uint64_t frameLimit = UINT64_MAX;
    bool keepLevels = false;
    uint64_t renderedFrames = 0;  // frames of music rendered since the start
    bool ended = false;
    // Device frame at which the music ends; none until it has ended.
    std::atomic<uint64_t> endFrame{UINT64_MAX};

    PlayingBlock playing;
};
