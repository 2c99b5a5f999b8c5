// songc: compiles a song source (songs/README.md) to the blob the programs embed.
//   songc SOURCE OUT      writes OUT, or prints FILE:LINE:COLUMN: what is wrong
//   songc --parameters    lists every machine type's parameters
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "CommandLine.h"
#include "SongText.h"

// Runs in a fixed order: parse the command line, then either print the parameter listing or read
// SOURCE, compile it and write OUT. Exit code 1 means SOURCE could not be read, did not compile,
// or OUT could not be written.
int main(int argc, char** argv) {
    bool parameters = false;
    const char* sourcePath = nullptr;
    const char* outPath = nullptr;
    CommandLine commandLine("songc", "SOURCE OUT | --parameters",
                            "Compiles the song source SOURCE to the song blob OUT, or says where it is wrong.");
    commandLine.flag("--parameters", "list every machine type's parameters and exit", parameters);
    commandLine.argument("SOURCE", sourcePath);
    commandLine.argument("OUT", outPath);
    // A non-negative result from parse is returned at once as the exit code; a negative one lets
    // main go on.
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (parameters) {
        std::fputs(parameterListing().c_str(), stdout);
        return 0;
    }
    // This test comes after the --parameters branch, so `songc --parameters` needs no files.
    if (!outPath) return commandLine.usageError("needs a SOURCE and an OUT file");
    std::ifstream in(sourcePath, std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    // The open failure of the ifstream shows in its own state, so checking `in` after copying its
    // buffer still catches a missing file.
    if (!in) {
        std::fprintf(stderr, "songc: cannot read %s\n", sourcePath);
        return 1;
    }
    // The path goes with the text so that an error can be reported as FILE:LINE:COLUMN; the error
    // is printed unchanged.
    const SongTextResult result = compileSong(source.str(), sourcePath);
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    std::ofstream out(outPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.blob.data()), std::streamsize(result.blob.size()));
    // Closing before the check makes a failure to flush the buffered bytes count as a write
    // failure.
    out.close();
    if (!out) {
        std::fprintf(stderr, "songc: cannot write %s\n", outPath);
        // A partly written OUT is removed so that no truncated blob is left behind.
        std::remove(outPath);
        return 1;
    }
    return 0;
}
