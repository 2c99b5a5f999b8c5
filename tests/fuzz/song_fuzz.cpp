// Any byte sequence given to the song loader: it is refused with an error, or
// it loads, creates its machines and renders a few thousand frames. Nothing may
// crash, hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "AllMachines.h"
#include "RenderSong.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> blob(data, data + size);
    LoadedSong loaded = loadSong(blob, allMachines, false);
    if (!loaded.ok) return 0;
    // A type without a class ends the program by design; not a loader question.
    for (int j = 0; j < loaded.song->machineCount; ++j)
        if (!allMachines.find(loaded.song->slots[j].type)) return 0;
    loaded = LoadedSong();
    loaded = loadSong(std::move(blob), allMachines, true);
    renderSong(loaded, 4096);
    return 0;
}
