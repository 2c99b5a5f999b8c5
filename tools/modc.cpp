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

#include "CommandLine.h"
#include "FileBytes.h"
#include "ModuleText.h"

namespace {

std::string directoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

int main(int argc, char** argv) {
    const char* sourceArgument = nullptr;
    const char* outArgument = nullptr;
    const char* samplesArgument = nullptr;
    bool summary = false;
    CommandLine commandLine("modc", "SOURCE OUT [--samples DIR] [--summary]",
                            "Compiles the module source SOURCE to the module image OUT, or says where it is wrong.\n"
                            "WAV samples must be mono at 8000 Hz (the codecs' rate): resample others first.");
    commandLine.text("--samples", "DIR", "look for sample files in DIR instead of beside SOURCE", samplesArgument);
    commandLine.flag("--summary", "print one line per sample: its codec, sizes and the SNR of the encoding", summary);
    commandLine.argument("SOURCE", sourceArgument);
    commandLine.argument("OUT", outArgument);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (!outArgument) return commandLine.usageError("needs a SOURCE and an OUT file");
    const std::string sourcePath = sourceArgument;
    const std::string outPath = outArgument;
    const std::string sampleDirectory = samplesArgument ? samplesArgument : directoryOf(sourcePath);

    std::vector<uint8_t> source;
    if (!platform::readFileBytes(sourcePath.c_str(), source)) {
        std::fprintf(stderr, "modc: cannot read %s: %s\n", sourcePath.c_str(), std::strerror(errno));
        return 1;
    }
    const SampleFileReader readSample = [&](const std::string& name, std::vector<uint8_t>& bytes) {
        const std::string path = name.rfind('/', 0) == 0 ? name : sampleDirectory + "/" + name;
        return platform::readFileBytes(path.c_str(), bytes);
    };
    const ModuleTextResult result = compileModule(
        std::string_view(reinterpret_cast<const char*>(source.data()), source.size()), sourcePath, readSample);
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
