#pragma once
// Sound output that plays one caller-owned buffer of 16-bit stereo frames in an
// endless loop, and reports how many frames it has taken from it since start()
// and how many of them have been heard.
//
// The players render into the buffer behind the copy position and never hand
// the device another buffer; all they need is the position counters. Built on
// SDL2's audio callback: the callback copies frames from the loop at the copy
// position and advances an atomic 64-bit frame counter.
//
// The caller may also say how far the loop is filled (publish(frames)): the
// device then copies only frames up to there and plays silence for what is
// missing, so it never reads a frame while it is being rendered and never
// plays a stale one; a renderer that falls behind delays the sound instead.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class LoopingOutput {
public:
    LoopingOutput() = default;
    ~LoopingOutput();
    LoopingOutput(const LoopingOutput&) = delete;
    LoopingOutput& operator=(const LoopingOutput&) = delete;

    // Frames the device takes per callback unless asked otherwise.
    static constexpr int defaultBufferFrames = 2048;
    // Buffers a device holds taken but not yet heard, at most (see position()).
    static constexpr int queuedBuffers = 2;

    // Opens the default output device (or the one named) at `rate` frames per
    // second, 16-bit, two channels, taking `bufferFrames` frames from the loop
    // at a time. The sound server keeps about that much queued, which is how
    // long the device's own thread (or the server) may be kept from running
    // before the sound breaks up. Returns false when no device could be
    // opened. The device plays silence until start().
    bool open(int rate = 44100, const char* deviceName = nullptr, int bufferFrames = defaultBufferFrames);
    bool isOpen() const { return device_ != 0; }
    // Frames the device takes from the loop at a time (as opened).
    int bufferFrames() const { return bufferFrames_; }

    // The loop to play: `frameCount` interleaved stereo frames. The buffer stays
    // owned by the caller and must outlive playback (or be replaced: a null
    // loop plays silence). Nothing of it counts as filled until publish().
    void setLoop(const int16_t* frames, uint32_t frameCount);

    // Starts playing the loop from its first frame; the position counts from here.
    void start();

    // Frames the device has taken from the loop since start() (0 before it and
    // after reset()). A renderer may overwrite the loop's frames before this.
    uint64_t copied() const { return copied_.load(std::memory_order_acquire); }

    // Frames of the loop heard since start(): those taken less those the
    // device still holds. A device keeps about two of its buffers queued when
    // it asks for the next: the one it starts playing then and the one just
    // taken. So at each callback the frames taken up to the callback before
    // last have been heard, and from then on the count grows with the clock
    // up to those taken by the callback before. Frames of silence the device
    // played instead of the loop (before start(), past what is published)
    // never count. Any thread may ask.
    uint64_t position() const;

    // Makes the loop's frames up to `filledFrames` (counted from the first
    // frame played after start(), across laps) playable, and what the caller
    // wrote into them visible to the device thread. The device stops there.
    void publish(uint64_t filledFrames) { filled_.store(filledFrames, std::memory_order_release); }
    // Makes the whole loop playable as it stands, lap after lap, whatever has
    // been rewritten in it.
    void publish() { publish(UINT64_MAX); }

    // A count that moves each time the device has taken frames (or wake() is
    // called); waitForProgress blocks until it differs from `seen`.
    uint32_t progress() const { return progress_.load(std::memory_order_acquire); }
    void waitForProgress(uint32_t seen) const { progress_.wait(seen, std::memory_order_acquire); }
    void wake();

    // Stops playback; the position falls back to 0.
    void reset();
    void close();

    // True once the device has reported a failure or disappeared while playing.
    bool failed() const;

    // While paused the device plays silence and the position stands still, so
    // nothing behind it is rendered; the loop goes on where it stopped.
    void setPaused(bool paused) { paused_.store(paused, std::memory_order_relaxed); }
    bool paused() const { return paused_.load(std::memory_order_relaxed); }

    // The level the loop is played at, in percent of its own: 0 ... 100.
    void setVolume(int percent);
    int volume() const { return volume_.load(std::memory_order_relaxed); }

    // Names of the output devices the audio system offers.
    static std::vector<std::string> deviceNames();

private:
    static void callback(void* self, uint8_t* stream, int length);
    void fill(int16_t* out, int frames);
    // Sets what position() reckons from: at clock time `atNs`, the frames
    // heard are `from`, growing with the clock up to `upTo`.
    void setHeard(uint64_t from, uint64_t upTo, int64_t atNs);

    uint32_t device_ = 0;
    int rate_ = 0;
    int bufferFrames_ = 0;
    const int16_t* loop_ = nullptr;
    uint32_t loopFrames_ = 0;
    bool priorityRaised_ = false;    // the device thread's, by its first callback
    uint64_t copiedBeforeLast_ = 0;  // frames taken before the previous callback
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> volume_{100};
    std::atomic<uint64_t> copied_{0};
    std::atomic<uint64_t> filled_{0};
    mutable std::atomic<uint32_t> progress_{0};
    // What position() reckons from, written by the device thread under a
    // sequence count (odd while it writes) so readers see one callback's set.
    std::atomic<uint32_t> heardSequence_{0};
    std::atomic<uint64_t> heardFrom_{0};
    std::atomic<uint64_t> heardUpTo_{0};
    std::atomic<int64_t> heardAtNs_{0};
};

}  // namespace platform
