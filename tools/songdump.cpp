// songdump: prints a song blob as source text that songc compiles back to the
// same bytes.
//   songdump BLOB
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "CommandLine.h"
#include "SongText.h"

// Reads the whole blob, asks dumpSong for its source text and prints that text to stdout. Every
// failure goes to stderr with exit code 1.
int main(int argc, char** argv) {
    const char* blobPath = nullptr;
    CommandLine commandLine("songdump", "BLOB",
                            "Prints the song blob BLOB as source text that songc compiles back to the same bytes.");
    commandLine.argument("BLOB", blobPath);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (!blobPath) return commandLine.usageError("needs a BLOB file");
    std::ifstream in(blobPath, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "songdump: cannot read %s\n", blobPath);
        return 1;
    }
    // Reading up to end of file is not an error; only bad() marks a failed read.
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "songdump: cannot read %s\n", blobPath);
        return 1;
    }
    const SongTextResult result = dumpSong(blob);
    if (!result.error.empty()) {
        // The dump error is prefixed with the tool and the blob's path.
        std::fprintf(stderr, "songdump: %s: %s\n", blobPath, result.error.c_str());
        return 1;
    }
    // The text is printed exactly as dumpSong returns it, with no newline added.
    std::fputs(result.text.c_str(), stdout);
    return 0;
}
