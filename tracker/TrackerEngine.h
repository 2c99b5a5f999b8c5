#pragma once
// The tracker player as a library: loads a module image or a standard XM file
// from bytes, renders it into a buffer, tells where it stands and how long it
// is, and seeks. Each engine has a player of its own and never writes the
// module it plays, so engines play side by side in one process.
//
//     std::vector<uint8_t> bytes = ...;  // a module image or an XM file
//     ModuleError error;
//     std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(bytes.data(), bytes.size(), &error);
//     if (!engine) return report(error.what, error.offset);
//     std::vector<int16_t> frames(2 * 44100);
//     engine->render(frames.data(), 44100);  // the first second, interleaved stereo
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ModuleLoader.h"
#include "PassCounter.h"
#include "TrackerModule.h"
#include "XmReader.h"

struct TrackerPlayer;

// Where the music stands.
struct TrackerPosition {
    int order = 0;  // order position
    int row = 0;
    uint32_t timeMs = 0;  // play time from the start
    int speed = 0;        // ticks per row
    int tempo = 0;        // BPM
};

class TrackerEngine {
public:
    static constexpr int DefaultRate = 44100;

    // Loads `size` bytes: a module image or a standard XM file, told apart by
    // their content. Null for bytes that fail a check or when memory runs
    // out, with `error` (when given) saying what and at which byte; warnings
    // (when given) gets one line per feature an XM file plays differently,
    // and `names` (when given) the names an XM file holds (left empty for a
    // module image, which holds none).
    static std::unique_ptr<TrackerEngine> load(const uint8_t* bytes, size_t size, ModuleError* error = nullptr,
                                               std::vector<std::string>* warnings = nullptr, int rate = DefaultRate,
                                               XmNames* names = nullptr);
    // Plays records built in memory, which must outlive the engine.
    TrackerEngine(const TrackerModule& module, int startingGlobalVolume, int rate = DefaultRate);
    ~TrackerEngine();
    TrackerEngine(const TrackerEngine&) = delete;
    TrackerEngine& operator=(const TrackerEngine&) = delete;

    // Renders the next `frames` frames into `out` (interleaved 16-bit stereo)
    // and returns how many it rendered: fewer only where the passes set by
    // set_passes end, 0 after that. The music is mixed block by block on the
    // grid of live playback (block_frames), so the frames are the same
    // whatever the calls' sizes.
    int render(int16_t* out, int frames);
    // Ends the music after `passes` passes through the order list (0, as at
    // the start: never). A pass ends where play would return to an earlier
    // (or the same) order position. Counts from the start: set it before
    // rendering or seeking.
    void set_passes(int passes);
    // Goes to `frame` frames from the start: the music before it is rendered
    // again from a fresh start without output, so what follows is exactly
    // what a render from the start gives there. False when the music ends
    // first.
    bool seek(uint64_t frame);

    // Where the music stands after the block the last rendered frames came from.
    TrackerPosition position() const;
    // Each channel's peak level in that block, 0 ... 255 for 0 ... full scale,
    // into `levels` (one per channel of the module: at most 64 for XM files,
    // 32 for module images).
    void channel_levels(uint8_t* levels) const;
    // Frames of `passes` passes through the order list from the start, at
    // most `limit`. Measured by a player of its own: the engine stays where
    // it is.
    uint64_t length(int passes, uint64_t limit) const;

    const TrackerModule& module() const { return module_; }
    int rate() const { return rate_; }
    int starting_global_volume() const { return startingGlobalVolume_; }
    // Frames of a block of the render grid: 884 at 44100.
    int block_frames() const;

private:
    struct ModuleRelease {
        void operator()(TrackerModule* module) const { free_module(module); }
    };
    TrackerEngine(std::unique_ptr<TrackerModule, ModuleRelease> owned, int startingGlobalVolume, int rate);
    bool render_block();

    // Declared before the player, so the player (and with it any live
    // playback) goes before the module it plays.
    std::unique_ptr<TrackerModule, ModuleRelease> owned_;  // the module, when the engine loaded it
    const TrackerModule& module_;
    const int startingGlobalVolume_;
    const int rate_;
    std::unique_ptr<TrackerPlayer> player_;
    PassCounter passes_{0};
    std::vector<float> mix_;      // one block
    std::vector<int16_t> block_;  // the block last rendered, converted
    int blockFrames_ = 0;         // frames in block_
    int blockRead_ = 0;           // of them handed out
    bool ended_ = false;
};
