// modc: compiles a module source (songs/README.md) to the module image
// trackplayer plays.
//   modc SOURCE OUT [--samples DIR] [--summary]
// Sample files are looked up beside SOURCE, or in DIR. Mistakes are printed
// as FILE:LINE:COLUMN: what is wrong. --summary prints one line per sample:
// its codec, sizes and the signal-to-noise ratio of the encoding.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "FileBytes.h"
#include "ModuleText.h"

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

int usage() {
    std::fprintf(stderr, "usage: modc SOURCE OUT [--samples DIR] [--summary]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string sourcePath, outPath, sampleDirectory;
    bool summary = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--summary") {
            summary = true;
        } else if (arg == "--samples") {
            if (++i >= argc) return usage();
            sampleDirectory = argv[i];
        } else if (arg.rfind("--", 0) == 0 || !outPath.empty()) {
            return usage();
        } else {
            (sourcePath.empty() ? sourcePath : outPath) = arg;
        }
    }
    if (outPath.empty()) return usage();
    if (sampleDirectory.empty()) sampleDirectory = directoryOf(sourcePath);

    std::vector<uint8_t> source;
    if (!platform::readFileBytes(sourcePath.c_str(), source)) {
        std::fprintf(stderr, "modc: cannot read %s: %s\n", sourcePath.c_str(), std::strerror(errno));
        return 1;
    }
    const SampleFileReader readSample = [&](const std::string& name, std::vector<uint8_t>& bytes) {
        const std::string path = name.rfind('/', 0) == 0 ? name : sampleDirectory + "/" + name;
        return platform::readFileBytes(path.c_str(), bytes);
    };
    const ModuleTextResult result =
        compileModule(std::string_view(reinterpret_cast<const char*>(source.data()), source.size()), sourcePath,
                      readSample);
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    if (summary)
        for (const std::string& line : result.summary) std::printf("%s\n", line.c_str());
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.image.data()), std::streamsize(result.image.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "modc: cannot write %s\n", outPath.c_str());
        std::remove(outPath.c_str());
        return 1;
    }
    return 0;
}
