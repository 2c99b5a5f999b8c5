// Any byte sequence given to the XM reader, behind the XM signature: it is
// refused with an error, or it loads (each repair a one-line warning) and
// plays a few thousand frames, and its conversion to module text (as moddump
// writes it) compiles into an image the loader accepts. Nothing may crash, hang, leak or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleText.h"
#include "TrackerEngine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char signature[] = "Extended Module: ";
    std::vector<uint8_t> file(17 + size);
    std::memcpy(file.data(), signature, 17);
    if (size > 0) std::memcpy(file.data() + 17, data, size);
    std::vector<std::string> warnings;
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(file.data(), file.size(), nullptr, &warnings);
    for (const std::string& warning : warnings) {
        if (warning.empty() || warning.find('\n') != std::string::npos) {
            std::fprintf(stderr, "a warning that is not one line: '%s'\n", warning.c_str());
            std::abort();
        }
    }
    if (!engine) return 0;
    std::vector<int16_t> frames(2 * 4096);
    engine->render(frames.data(), 4096);

    ModuleContents contents;
    std::string error;
    if (!readModuleFile(file, contents, error)) return 0;
    DumpOptions options;
    options.reencode = true;
    const ModuleTextResult dumped = dumpModule(contents, options);
    const ModuleTextResult compiled = compileModule(dumped.text, "dumped.module", dumpedFileReader(dumped));
    if (!compiled.error.empty()) {
        std::fprintf(stderr, "the XM's module text does not compile: %s\n", compiled.error.c_str());
        std::abort();
    }
    return 0;
}
