#pragma once
// The looping output ring: chunks of 128 stereo frames that the device plays
// over and over, kept filled by a feeder thread that re-renders each chunk
// once the device has played it. The device takes a chunk only once 254 more
// have been rendered, as the ring has always run that far ahead; so playback
// ends 254 chunks (0.74 s) before the song's end, as it always has.
#include <atomic>
#include <cstdint>
#include <memory>

#include "LoopingOutput.h"
#include "OutputFeeder.h"

class Player;

class AudioRing {
public:
    static constexpr int chunkFrames = 128;
    // Chunks rendered beyond those the device may take.
    static constexpr int heldChunks = 254;
    // Frames the device takes from the ring at a time, about 93 ms. What the
    // device has taken is heard whatever a key changes, so pause, volume and
    // stop are heard about 0.1 s after the key; the sound server holds about
    // that much, which is how long its thread and the device's may be late.
    static constexpr int deviceBufferFrames = 4096;
    // The held chunks and 258 more (0.75 s): what the feeder may fall behind
    // (a busy machine) without a break in the sound is all of that but what
    // the device takes at a time.
    static constexpr int chunkCount = 512;
    static_assert((chunkCount - heldChunks) * chunkFrames >= deviceBufferFrames + 44100 / 2);
    // Chunks rendered before playing starts: the held ones and what the device
    // takes first; the feeder renders the rest of the ring while it plays.
    static constexpr int prefillChunks = heldChunks + 4 * deviceBufferFrames / chunkFrames;
    static constexpr int ringFrames = chunkCount * chunkFrames;
    // Frames of the song's end never played live.
    static constexpr int unheardEndFrames = heldChunks * chunkFrames;
    // Chunks whose ticks are kept: every chunk rendered and not yet heard.
    static constexpr int tickHistory = 1024;
    static_assert(tickHistory >=
                  platform::OutputFeeder::blocksAheadOfHeard(chunkFrames, chunkCount, deviceBufferFrames));

    // Plays what `player` renders on the device named `deviceName` (null: the
    // default), at most `frameLimit` frames of it. Once open() has begun, only
    // the ring's threads touch the player.
    AudioRing(Player& player, const char* deviceName, uint64_t frameLimit = UINT64_MAX)
        : player(player), deviceName(deviceName), endFrame(frameLimit) {}
    ~AudioRing() { stop(); }
    AudioRing(const AudioRing&) = delete;
    AudioRing& operator=(const AudioRing&) = delete;

    // Opens the device, pre-renders prefillChunks on the calling thread and
    // starts the feeder. Without a device nothing else happens and `opened` stays 0.
    void open();
    // Starts looping playback (once).
    void start();
    // Stops the feeder and closes the device.
    void stop();

    // Renders the next chunk of the song, chunk `chunk` counted from the
    // ring's first, into `out`. A chunk the song's end cuts short is filled
    // with silence, and the device's music ends unheardEndFrames before it.
    void renderNext(int16_t* out, uint64_t chunk);
    // Chunks the device has taken (`taken`) that wait to be rendered again
    // when chunk `chunk` is the next to render; none on the ring's first lap,
    // which fills the ring.
    static uint64_t chunksBehind(uint64_t taken, uint64_t chunk) {
        return chunk < chunkCount || taken + chunkCount <= chunk ? 0 : taken + chunkCount - chunk;
    }
    // The player renders on one thread, the feeder's, unless the feeder falls
    // more than a quarter of the ring behind: from then on it renders on every
    // core.
    void keepUp(uint64_t taken, uint64_t chunk);

    // The tick heard now: the one each chunk ended in when it was rendered,
    // for the chunk heard. Any thread may ask.
    uint32_t heardTick() const;
    // Seconds of the ring's music heard. Any thread may ask.
    float secondsPlayed() const;
    // Whether the end of what the device plays has been heard: the frame
    // limit, or unheardEndFrames before the song's end (at once when the
    // song ends that soon). The device plays silence from there on.
    bool finished() const;

    Player& player;
    const char* deviceName;
    platform::LoopingOutput device;
    int32_t opened = 0;
    // Where the device's music ends, in frames from the ring's first.
    std::atomic<uint64_t> endFrame;
    // Per chunk (chunk % tickHistory), the count of ticks begun when it was rendered.
    std::atomic<uint32_t> chunkTicks[tickHistory] = {};
    bool playerThreaded = false;

private:
    std::unique_ptr<platform::OutputFeeder> feeder;
};
