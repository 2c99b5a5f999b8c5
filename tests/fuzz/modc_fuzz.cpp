// Any text given to the module compiler: it is refused with a located message,
// or it compiles to an image the loader accepts, whose dump (with its stored
// sample data) compiles back to the same image. Nothing may crash, hang or
// leak. Sample files named by the text are one small WAV and a few codec
// bytes, whatever the name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ModuleText.h"
#include "WavBytes.h"

namespace {

// A sample file for any name: a WAV of a short 8000 Hz ramp for names ending
// in .wav, otherwise 65 bytes of stored codec data.
bool anySampleFile(const std::string& name, std::vector<uint8_t>& bytes) {
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, ".wav") == 0) {
        std::vector<int16_t> ramp(400);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(int(i % 100) * 300 - 15000);
        bytes = encodeWav(ramp, 8000, 1);
    } else {
        bytes.assign(65, 0);
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 + 5);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    const ModuleTextResult compiled = compileModule(source, "fuzz.module", anySampleFile);
    if (!compiled.error.empty()) return 0;
    ModuleContents contents;
    std::string error;
    if (!readModuleFile(compiled.image, contents, error)) {
        std::fprintf(stderr, "compiled image refused: %s\n", error.c_str());
        std::abort();
    }
    const ModuleTextResult dumped = dumpModule(contents, DumpOptions{});
    const ModuleTextResult again = compileModule(dumped.text, "dumped.module", dumpedFileReader(dumped));
    if (!again.error.empty() || again.image != compiled.image) {
        std::fprintf(stderr, "round trip broken: %s\n", again.error.c_str());
        std::abort();
    }
    return 0;
}
