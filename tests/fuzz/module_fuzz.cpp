// Any byte sequence given to the module loader: it is refused with an error,
// or it loads, every sample decoded, and plays a few blocks. Nothing may crash,
// hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ModuleLoader.h"
#include "Output.h"
#include "Playback.h"
#include "Sequencer.h"

namespace {
constexpr int OutputRate = 44100;
constexpr int StartingGlobalVolume = 192;
// Blocks of 884 frames (20 ms) mixed from each accepted module.
constexpr int PlayedBlocks = 12;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ModuleError error;
    TrackerModule* module = load_module(data, size, &error);
    if (!module) return 0;
    configure_output(OutputRate);
    start_sequencer(module, StartingGlobalVolume);
    std::vector<float> mix(size_t(output_state.framesPerBlock) * 2);
    for (int block = 0; block < PlayedBlocks; ++block) {
        std::fill(mix.begin(), mix.end(), 0.0f);
        mix_frames(module, mix.data(), output_state.framesPerBlock, nullptr);
    }
    free_module(module);
    return 0;
}
