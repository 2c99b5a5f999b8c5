#pragma once
// The looping output ring: 256 chunks of 128 stereo frames that the device
// plays over and over, and the feeder thread that re-renders each chunk soon
// after the device has played it.
#include <atomic>
#include <cstdint>
#include <thread>

#include "LoopingOutput.h"

class Player;

class AudioRing {
public:
    static constexpr int chunkCount = 256;
    static constexpr int chunkFrames = 128;
    static constexpr int ringFrames = chunkCount * chunkFrames;

    // Plays what `player` renders on the device named `deviceName` (null: the
    // default). Once open() has begun, only the ring's threads touch the player.
    AudioRing(Player& player, const char* deviceName) : player(player), deviceName(deviceName) {}
    ~AudioRing() { stop(); }
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Opens the device, pre-renders 254 chunks on the calling thread and starts
    // the feeder. Without a device nothing else happens and `opened` stays 0.
    void open();
    // Starts looping playback (once).
    void start();
    // Stops the feeder and closes the device.
    void stop();

    // Renders the chunk at the write index and advances it, wrapping 255 -> 0.
    // A chunk the song's end cuts short is filled with silence and sets songEnded.
    void renderNext();
    // One catch-up step towards play chunk p: renders one chunk unless the write
    // index rests on p - 2 ... p. Returns whether more chunks are due.
    bool catchUp(int p);
    // The chunks the device has played since the write index, which wait to be
    // rendered again before the device comes round to them.
    int chunksBehind(int p) const { return (p - writeIndex) & (chunkCount - 1); }
    // The player renders on one thread, the feeder's, unless the feeder falls
    // more than a quarter of the ring behind play chunk p: from then on it
    // renders on every core.
    void keepUp(int p);

    // The tick the device is playing now: the one each chunk ended in when it
    // was rendered, for the chunk at the play position. Any thread may ask.
    uint32_t heardTick() const;
    // Seconds of the ring's music the device has played. Any thread may ask.
    float secondsPlayed() const;

    Player& player;
    const char* deviceName;
    platform::LoopingOutput device;
    int16_t chunks[ringFrames * 2] = {};
    int32_t writeIndex = 0;
    std::atomic<int32_t> threadState{0};  // 0 running, 1 stop requested, 2 stopped
    int32_t opened = 0;
    // Set once a chunk reached the song's end: the program ends playback then.
    std::atomic<bool> songEnded{false};
    std::thread thread;
    bool playerThreaded = false;
    // Per chunk, the count of ticks begun when it was rendered.
    std::atomic<uint32_t> chunkTicks[chunkCount] = {};

private:
    void feed();
};
