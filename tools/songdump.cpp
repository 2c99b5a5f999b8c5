// songdump: prints a song blob as source text that songc compiles back to the
// same bytes.
//   songdump BLOB
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "SongText.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: songdump BLOB\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "songdump: cannot read %s\n", argv[1]);
        return 1;
    }
    const std::vector<uint8_t> blob{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        std::fprintf(stderr, "songdump: cannot read %s\n", argv[1]);
        return 1;
    }
    const SongTextResult result = dumpSong(blob);
    if (!result.error.empty()) {
        std::fprintf(stderr, "songdump: %s: %s\n", argv[1], result.error.c_str());
        return 1;
    }
    std::fputs(result.text.c_str(), stdout);
    return 0;
}
