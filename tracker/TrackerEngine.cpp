/*
 * Turns a module into interleaved 16-bit stereo frames on a fixed block grid: render_block mixes
 * one block into the float buffer and converts it, and render hands frames out of that converted
 * block, refilling it only when it is used up. seek replays from a fresh player up to the wanted
 * frame, and length measures with a separate player. ended_ latches once a block comes back short.
 */
#include "TrackerEngine.h"

#include <algorithm>

#include "Playback.h"
#include "TrackerPlayer.h"

std::unique_ptr<TrackerEngine> TrackerEngine::load(const uint8_t* bytes, size_t size, ModuleError* error,
                                                   std::vector<std::string>* warnings, int rate, XmNames* names) {
    // The content check picks both the loader and the starting global volume.
    const bool xm = is_xm_file(bytes, size);
    std::unique_ptr<TrackerModule, ModuleRelease> module(xm ? load_xm_module(bytes, size, error, warnings, names)
                                                            : load_module(bytes, size, error));
    if (!module) return nullptr;
    const int globalVolume = xm ? XmStartingGlobalVolume : ImageStartingGlobalVolume;
    return std::unique_ptr<TrackerEngine>(new TrackerEngine(std::move(module), globalVolume, rate));
}

TrackerEngine::TrackerEngine(const TrackerModule& module, int startingGlobalVolume, int rate)
    : module_(module), startingGlobalVolume_(startingGlobalVolume), rate_(rate),
      player_(std::make_unique<TrackerPlayer>(module, startingGlobalVolume, rate)) {
    // Both buffers hold interleaved stereo, two samples per frame; block_frames reads the player,
    // which the initializer list has already built.
    mix_.resize(2 * size_t(block_frames()));
    block_.resize(2 * size_t(block_frames()));
}

TrackerEngine::TrackerEngine(std::unique_ptr<TrackerModule, ModuleRelease> owned, int startingGlobalVolume, int rate)
    : TrackerEngine(*owned, startingGlobalVolume, rate) {
    // module_ already refers to *owned; moving the unique_ptr keeps the pointee's address, so that
    // reference stays valid.
    owned_ = std::move(owned);
}

TrackerEngine::~TrackerEngine() = default;

int TrackerEngine::block_frames() const { return player_->output.framesPerBlock; }

bool TrackerEngine::render_block() {
    if (ended_) return false;
    std::fill(mix_.begin(), mix_.end(), 0.0f);
    const int frames = block_frames();
    // The pass counter goes in only when a target is set; null plays without end.
    const int got = mix_frames(*player_, mix_.data(), frames, passes_.target > 0 ? &passes_ : nullptr);
    convert_to_pcm16(block_.data(), mix_.data(), got);
    blockFrames_ = got;
    blockRead_ = 0;
    // A short block ends the music: every later call returns false without mixing.
    ended_ = got < frames;
    return got > 0;
}

int TrackerEngine::render(int16_t* out, int frames) {
    int done = 0;
    while (done < frames) {
        // Refills only when the current block is fully handed out; a block of 0 frames stops the
        // loop.
        if (blockRead_ == blockFrames_ && !render_block()) break;
        // With blocks of 884, 300 already read and 1000 asked for, n is 584.
        const int n = std::min(frames - done, blockFrames_ - blockRead_);
        std::copy_n(block_.data() + 2 * size_t(blockRead_), 2 * size_t(n), out + 2 * size_t(done));
        blockRead_ += n;
        done += n;
    }
    return done;
}

void TrackerEngine::set_passes(int passes) { passes_ = PassCounter{passes}; }

bool TrackerEngine::seek(uint64_t frame) {
    player_ = std::make_unique<TrackerPlayer>(module_, startingGlobalVolume_, rate_);
    // The completed passes restart from 0 while the target stays.
    passes_.completed = 0;
    blockFrames_ = blockRead_ = 0;
    ended_ = false;
    uint64_t rendered = 0;
    while (rendered < frame) {
        if (!render_block()) return false;
        rendered += uint64_t(blockFrames_);
    }
    // With blocks of 884 and frame 1000: two blocks give 1768, so blockRead_ is 884 - 768 = 116,
    // leaving frame 1000 next; frame 0 renders nothing and leaves both counts 0.
    blockRead_ = blockFrames_ - int(rendered - frame);
    return true;
}

TrackerPosition TrackerEngine::position() const {
    const TrackerPlayer& player = *player_;
    return {player.orderPosition, player.row, player.playTimeMs, player.speed, player.tempo};
}

void TrackerEngine::channel_levels(uint8_t* levels) const {
    measure_levels(*player_, levels, played_channels(*player_));
}

uint64_t TrackerEngine::length(int passes, uint64_t limit) const {
    return measure_passes(module_, startingGlobalVolume_, passes, limit, rate_);
}
