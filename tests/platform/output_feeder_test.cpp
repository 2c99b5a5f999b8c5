// The ring-and-feeder over a real device thread: SDL's disk driver, which
// writes every frame the device took to a file. The renders number their
// frames, so the file shows whether any frame was lost, played twice or torn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "LoopingOutput.h"
#include "OutputFeeder.h"

namespace {

// A temporary file for the disk driver, removed when the test ends.
struct DiskOutputFile {
    DiskOutputFile() {
        char pattern[] = "/tmp/feedertest-XXXXXX";
        const int fd = mkstemp(pattern);
        if (fd >= 0) close(fd);
        path = pattern;
    }
    ~DiskOutputFile() { std::remove(path.c_str()); }
    std::string path;
};

// Opens `device` on SDL's disk driver writing to `file`; `delayMs` is the
// driver's pause after each buffer (empty: the buffer's own length, real time).
bool openDiskDevice(platform::LoopingOutput& device, const std::string& file, int bufferFrames,
                    const char* delayMs = nullptr) {
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", file.c_str(), 1);
    if (delayMs) setenv("SDL_DISKAUDIODELAY", delayMs, 1);
    const bool opened = device.open(44100, nullptr, bufferFrames);
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    unsetenv("SDL_DISKAUDIODELAY");
    return opened;
}

// Renders frames numbered 1, 2, 3, ... (the number split over the two
// channels), after `stallMs` of sleep before block `stallBlock`.
struct NumberedRender {
    uint32_t next = 1;
    uint64_t blocks = 0;
    uint64_t stallBlock = UINT64_MAX;
    int stallMs = 0;
    void operator()(int16_t* frames, int blockFrames) {
        if (blocks++ == stallBlock) std::this_thread::sleep_for(std::chrono::milliseconds(stallMs));
        for (int i = 0; i < blockFrames; ++i, ++next) {
            frames[2 * i] = int16_t(next & 0xffff);
            frames[2 * i + 1] = int16_t(next >> 16);
        }
    }
};

// What the device wrote: the numbered frames in order, and the frames of
// silence between the first numbered frame and the last.
struct Played {
    uint32_t last = 0;    // the last number played
    bool inOrder = true;  // every number once, each one more than the one before
    uint64_t silentBetween = 0;
};

Played readPlayed(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    Played played;
    uint64_t silentRun = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
        uint16_t low, high;
        std::memcpy(&low, &bytes[at], 2);
        std::memcpy(&high, &bytes[at + 2], 2);
        const uint32_t number = uint32_t(low) | uint32_t(high) << 16;
        if (number == 0) {
            ++silentRun;
            continue;
        }
        if (number != played.last + 1) played.inOrder = false;
        if (played.last != 0) played.silentBetween += silentRun;
        silentRun = 0;
        played.last = number;
    }
    return played;
}

// Waits until `frames` frames have been heard (at most a minute).
void waitForPosition(const platform::LoopingOutput& device, uint64_t frames) {
    for (int i = 0; i < 6000 && device.position() < frames; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The device runs flat out (no pause between buffers) against a small ring, so
// it catches up with the feeder again and again: it must then play silence and
// wait, never a block being rendered or one left from the lap before.
TEST(OutputFeeder, DeviceRunningAheadGetsEveryFrameOnceInOrder) {
    const DiskOutputFile output;
    platform::LoopingOutput device;
    if (!openDiskDevice(device, output.path, 256, "0")) GTEST_SKIP() << "no SDL disk audio device";
    constexpr int blockFrames = 64, blockCount = 8;
    NumberedRender render;
    uint64_t framesTaken = 0;
    {
        platform::OutputFeeder feeder(device, blockFrames, blockCount,
                                      [&](int16_t* frames, uint64_t) { render(frames, blockFrames); });
        feeder.prefill(blockCount);
        device.start();
        feeder.start(platform::ThreadPriority::AboveNormal);
        waitForPosition(device, 400000);
        feeder.stop();
        framesTaken = device.position();
    }
    device.close();
    const Played played = readPlayed(output.path);
    EXPECT_TRUE(played.inOrder);
    EXPECT_GE(played.last, framesTaken);
}

// The programs' rings: the synthesizer's 512 chunks of 128 frames with 254
// held back, trackplayer's 43 blocks of 882; both devices take 4096 frames at
// a time.
struct RingShape {
    const char* name;
    int blockFrames, blockCount, heldBlocks, prefillBlocks;
};
constexpr int programDeviceFrames = 4096;
const RingShape programRings[] = {{"synthesizer", 128, 512, 254, 382}, {"trackplayer", 882, 43, 0, 43}};

// Plays numbered frames through `shape`'s ring on the disk driver at the
// pace of real time, the renderer kept from running for `stallMs` once a
// little into playing, until `frames` frames have been heard.
Played playWithStall(const RingShape& shape, int stallMs, uint64_t frames) {
    const DiskOutputFile output;
    platform::LoopingOutput device;
    if (!openDiskDevice(device, output.path, programDeviceFrames)) return {};
    NumberedRender render;
    render.stallBlock = uint64_t(shape.blockCount) + 10;
    render.stallMs = stallMs;
    {
        platform::OutputFeeder feeder(
            device, shape.blockFrames, shape.blockCount,
            [&](int16_t* out, uint64_t) { render(out, shape.blockFrames); }, shape.heldBlocks);
        feeder.prefill(shape.prefillBlocks);
        device.start();
        feeder.start(platform::ThreadPriority::AboveNormal);
        waitForPosition(device, frames);
    }
    device.close();
    return readPlayed(output.path);
}

// A renderer kept from running for 300 ms (a busy machine) is ridden out by the
// frames rendered ahead; one kept away far longer than the ring holds delays
// the sound, and still nothing is lost or played twice.
TEST(OutputFeeder, StalledRendererDelaysTheSoundButLosesNothing) {
    const struct {
        int stallMs;
        bool silenceAllowed;
    } cases[] = {{300, false}, {1500, true}};
    for (const RingShape& shape : programRings) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(c.stallMs) + " ms");
            const uint64_t frames = uint64_t(shape.blockFrames) * uint64_t(shape.blockCount) * 2;
            const Played played = playWithStall(shape, c.stallMs, frames);
            if (played.last == 0) GTEST_SKIP() << "no SDL disk audio device";
            EXPECT_TRUE(played.inOrder);
            EXPECT_GE(played.last, frames - uint64_t(shape.heldBlocks * shape.blockFrames));
            if (!c.silenceAllowed) {
                EXPECT_EQ(played.silentBetween, 0u);
            }
        }
    }
}

// Not run with the suite: how long a stall of the renderer alone each
// program's ring rides out (the silence each length put in).
TEST(OutputFeeder, DISABLED_StallsRiddenOut) {
    for (const RingShape& shape : programRings) {
        for (const int stallMs : {100, 200, 300, 400, 500, 600, 700, 800}) {
            const Played played = playWithStall(shape, stallMs, uint64_t(shape.blockFrames) * shape.blockCount * 2);
            std::printf("%s ring, renderer stopped %d ms: %.0f ms of silence\n", shape.name, stallMs,
                        double(played.silentBetween) * 1000.0 / 44100.0);
            std::fflush(stdout);
        }
    }
}

// Pause and volume act on what the device takes next: after either is set, at
// most the buffer the device may be taking then still plays as before.
TEST(LoopingOutput, PauseAndVolumeActWithinOneDeviceBuffer) {
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "volume");
        const DiskOutputFile output;
        platform::LoopingOutput device;
        if (!openDiskDevice(device, output.path, 1024)) GTEST_SKIP() << "no SDL disk audio device";
        std::vector<int16_t> loop(2 * 4096, 1000);
        device.setLoop(loop.data(), 4096);
        device.publish();
        device.start();
        waitForPosition(device, 8192);
        const uint64_t taken = device.copied();
        if (pause) device.setPaused(true);
        else device.setVolume(50);
        // Some buffers after the change (paused, the count stands still).
        if (pause) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        else waitForPosition(device, taken + 8192);
        const uint64_t bufferFrames = uint64_t(device.bufferFrames());
        device.close();

        std::ifstream file(output.path, std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        uint64_t asBefore = 0, changed = 0;
        for (size_t at = 0; at + 4 <= bytes.size(); at += 4) {
            int16_t left;
            std::memcpy(&left, &bytes[at], 2);
            if (left == 1000) ++asBefore;
            if (left == 500) ++changed;
        }
        EXPECT_LE(asBefore, taken + bufferFrames);
        EXPECT_GE(asBefore, taken);
        if (!pause) {
            EXPECT_GT(changed, 0u);
        }
    }
}

// The device takes a block only once the held blocks after it are rendered,
// and nothing from the end on: the frames before the end play once, in order,
// then silence, and the position heard stops at the end.
TEST(OutputFeeder, HeldBlocksAndTheEndBoundWhatTheDevicePlays) {
    const DiskOutputFile output;
    platform::LoopingOutput device;
    if (!openDiskDevice(device, output.path, 256)) GTEST_SKIP() << "no SDL disk audio device";
    constexpr int blockFrames = 128, blockCount = 16, held = 6;
    constexpr uint64_t endBlock = 40;
    constexpr uint64_t end = (endBlock - held) * blockFrames + 50;
    NumberedRender render;
    std::atomic<uint64_t> takenTooEarly{0};
    platform::OutputFeeder* feeding = nullptr;
    {
        platform::OutputFeeder feeder(
            device, blockFrames, blockCount,
            [&](int16_t* frames, uint64_t block) {
                const uint64_t playable = block > held ? (block - held) * blockFrames : 0;
                if (device.copied() > playable) ++takenTooEarly;
                // Where the music ends is known held blocks before the device gets there.
                if (block == endBlock) feeding->endAt(end);
                render(frames, blockFrames);
            },
            held);
        feeding = &feeder;
        feeder.prefill(blockCount - 2);
        device.start();
        feeder.start(platform::ThreadPriority::AboveNormal);
        for (int i = 0; i < 1000 && device.position() < end; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // some silence after the end
        EXPECT_EQ(device.copied(), end);
        EXPECT_EQ(device.position(), end);
    }
    device.close();
    EXPECT_EQ(takenTooEarly.load(), 0u);
    const Played played = readPlayed(output.path);
    EXPECT_TRUE(played.inOrder);
    EXPECT_EQ(played.last, end);
    EXPECT_EQ(played.silentBetween, 0u);
}

// The position heard trails the frames taken by what the device still holds:
// at least the buffer it took last, at most the buffers it keeps queued; it
// never goes back, and once the device has nothing more to take, it reaches
// the last frame taken.
TEST(LoopingOutput, PositionHeardTrailsTheFramesTakenByWhatTheDeviceHolds) {
    const DiskOutputFile output;
    platform::LoopingOutput device;
    if (!openDiskDevice(device, output.path, 1024)) GTEST_SKIP() << "no SDL disk audio device";
    const uint64_t queued = uint64_t(platform::LoopingOutput::queuedBuffers) * uint64_t(device.bufferFrames());
    std::vector<int16_t> loop(2 * 4096, 1);
    constexpr uint64_t published = 20 * 1024 + 300;
    device.setLoop(loop.data(), 4096);
    device.publish(published);
    device.start();
    const uint64_t buffer = uint64_t(device.bufferFrames());
    uint64_t last = 0;
    int behind = 0, ahead = 0, back = 0;
    for (int i = 0; i < 3000 && device.position() < published; ++i) {
        const uint64_t takenBefore = device.copied();
        const uint64_t heard = device.position();
        const uint64_t takenAfter = device.copied();
        if (heard + queued < takenBefore) ++behind;
        // Up to the last whole buffer, each buffer taken is still held.
        const bool wholeBuffers = takenAfter >= buffer && takenAfter + buffer <= published;
        if (heard + (wholeBuffers && takenBefore == takenAfter ? buffer : 0) > takenAfter) ++ahead;
        if (heard < last) ++back;
        last = heard;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(behind, 0);
    EXPECT_EQ(ahead, 0);
    EXPECT_EQ(back, 0);
    EXPECT_EQ(device.copied(), published);
    EXPECT_EQ(device.position(), published);
    device.reset();
    EXPECT_EQ(device.position(), 0u);
    device.close();
}

// Without a device nothing ever takes frames: the feeder's wait still ends at
// stop, at once.
TEST(OutputFeeder, StopsWhileWaitingForADeviceThatNeverRuns) {
    platform::LoopingOutput device;
    int rendered = 0;
    platform::OutputFeeder feeder(device, 128, 4, [&](int16_t*, uint64_t) { ++rendered; });
    feeder.prefill(4);
    feeder.start(platform::ThreadPriority::AboveNormal);
    feeder.stop();
    EXPECT_EQ(rendered, 4);
}

}  // namespace
