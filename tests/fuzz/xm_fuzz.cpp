// Any byte sequence given to the XM reader, behind the XM signature: it is
// refused with an error, or it loads and plays a few thousand frames. Nothing
// may crash, hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Mixer.h"
#include "ModuleLoader.h"
#include "Output.h"
#include "Sequencer.h"
#include "XmReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char signature[] = "Extended Module: ";
    std::vector<uint8_t> file(signature, signature + 17);
    file.insert(file.end(), data, data + size);
    TrackerModule* module = load_xm_module(file.data(), file.size());
    if (!module) return 0;
    configure_output(44100);
    start_sequencer(module, XmStartingGlobalVolume);
    static float mix[2 * 256];
    for (int tick = 0; tick < 16; ++tick) {
        module->tickHandler(module);
        std::memset(mix, 0, sizeof mix);
        mix_voices(mix, 256);
    }
    free_module(module);
    return 0;
}
