// Any text given to the song compiler: it is refused with a located message,
// or it compiles to a blob the loader accepts, which decompiles to a source
// that compiles back to the same bytes. Nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "SongText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const SongTextResult compiled = compileSong(source, "fuzz.song");
    if (!compiled.error.empty()) return 0;
    const SongTextResult dumped = dumpSong(compiled.blob);
    const SongTextResult again = dumped.error.empty() ? compileSong(dumped.text, "dumped.song") : SongTextResult{};
    if (!dumped.error.empty() || !again.error.empty() || again.blob != compiled.blob) {
        std::fprintf(stderr, "round trip broken: %s%s\n", dumped.error.c_str(), again.error.c_str());
        std::abort();
    }
    return 0;
}
