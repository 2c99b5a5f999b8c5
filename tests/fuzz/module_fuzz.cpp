// Any byte sequence given to the engine's loader (the module-image reader,
// unless it begins with the XM signature): it is refused with an error,
// or it loads, every sample decoded, and plays a few blocks. Nothing may crash,
// hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "TrackerEngine.h"

namespace {
// Blocks of 884 frames (20 ms) rendered from each accepted module.
constexpr int PlayedBlocks = 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModuleError error;
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(data, size, &error);
    if (!engine) return 0;
    std::vector<int16_t> frames(size_t(engine->block_frames()) * 2);
    for (int block = 0; block < PlayedBlocks; ++block) engine->render(frames.data(), engine->block_frames());
    return 0;
}
