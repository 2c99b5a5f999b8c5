// moddump: writes a module as source text that modc compiles, with its sample
// data in files beside the text.
//   moddump MODULE OUT [--reencode]
// For a module image OUT names the text file; each sample with data becomes
// OUT-STEM-II-S.wav (the sound) and, unless --reencode, a file of the stored
// codec data that the text names, so that modc gives back the same image.
// With --reencode the text names the WAV files and modc encodes them anew.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "FileBytes.h"
#include "ModuleText.h"

namespace {

bool writeFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    out.close();
    return bool(out);
}

int usage() {
    std::fprintf(stderr, "usage: moddump MODULE OUT [--reencode]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string modulePath, outPath;
    DumpOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--reencode")
            options.reencode = true;
        else if (arg.rfind("--", 0) == 0 || !outPath.empty())
            return usage();
        else
            (modulePath.empty() ? modulePath : outPath) = arg;
    }
    if (outPath.empty()) return usage();

    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(modulePath.c_str(), bytes)) {
        std::fprintf(stderr, "moddump: cannot read %s: %s\n", modulePath.c_str(), std::strerror(errno));
        return 1;
    }
    ModuleContents contents;
    std::string error;
    if (!readModuleFile(bytes, contents, error)) {
        std::fprintf(stderr, "moddump: %s: %s\n", modulePath.c_str(), error.c_str());
        return 1;
    }
    const size_t slash = outPath.rfind('/');
    const std::string directory = slash == std::string::npos ? "" : outPath.substr(0, slash + 1);
    std::string stem = outPath.substr(directory.size());
    const size_t dot = stem.rfind('.');
    if (dot != std::string::npos && dot > 0) stem.resize(dot);
    options.stem = stem;
    const ModuleTextResult result = dumpModule(contents, options);

    // When the samples keep their stored data, the text must compile back to
    // the very same image.
    bool storedAsIs = !options.reencode;
    for (const InstrumentSpec& instrument : contents.instruments)
        for (const SampleSpec& sample : instrument.samples) storedAsIs = storedAsIs && (!sample.hasData || sample.compressed);
    if (storedAsIs) {
        const SampleFileReader inMemory = [&](const std::string& name, std::vector<uint8_t>& data) {
            for (const auto& [fileName, fileBytes] : result.files)
                if (fileName == name) {
                    data = fileBytes;
                    return true;
                }
            return false;
        };
        const ModuleTextResult back = compileModule(result.text, outPath, inMemory);
        if (back.image != bytes) {
            std::fprintf(stderr, "moddump: %s: the text does not compile back to the same module%s%s\n",
                         modulePath.c_str(), back.error.empty() ? "" : ": ", back.error.c_str());
            return 1;
        }
    }
    for (const auto& [name, data] : result.files) {
        if (!writeFile(directory + name, data.data(), data.size())) {
            std::fprintf(stderr, "moddump: cannot write %s%s\n", directory.c_str(), name.c_str());
            return 1;
        }
    }
    if (!writeFile(outPath, result.text.data(), result.text.size())) {
        std::fprintf(stderr, "moddump: cannot write %s\n", outPath.c_str());
        return 1;
    }
    return 0;
}
