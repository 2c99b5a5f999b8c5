#pragma once
// Sound output that plays one caller-owned buffer of 16-bit stereo frames in an
// endless loop, and reports how many frames it has consumed since start().
//
// The players render into the buffer behind the play position and never hand
// the device another buffer; all they need is the position counter. Built on
// SDL2's audio callback: the callback copies frames from the loop at the play
// position and advances an atomic 64-bit frame counter.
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

    // Opens the default output device (or the one named) at `rate` frames per
    // second, 16-bit, two channels. Returns false when no device could be opened.
    // The device plays silence until start().
    bool open(int rate = 44100, const char* deviceName = nullptr);
    bool isOpen() const { return device_ != 0; }

    // The loop to play: `frameCount` interleaved stereo frames. The buffer stays
    // owned by the caller and must outlive playback.
    void setLoop(const int16_t* frames, uint32_t frameCount);

    // Starts playing the loop from its first frame; the position counts from here.
    void start();

    // Frames consumed by the device since start() (0 before it and after reset()).
    uint64_t position() const { return played_.load(std::memory_order_acquire); }

    // Makes everything the caller wrote into the loop so far visible to the
    // device thread. Call after rendering into the loop.
    void publish() { published_.fetch_add(1, std::memory_order_release); }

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

    uint32_t device_ = 0;
    const int16_t* loop_ = nullptr;
    uint32_t loopFrames_ = 0;
    std::atomic<bool> playing_{false};
    std::atomic<bool> paused_{false};
    std::atomic<int> volume_{100};
    std::atomic<uint64_t> played_{0};
    std::atomic<uint32_t> published_{0};
};

}  // namespace platform
