// songc: compiles a song source (songs/README.md) to the blob the programs embed.
//   songc SOURCE OUT      writes OUT, or prints FILE:LINE:COLUMN: what is wrong
//   songc --parameters    lists every machine type's parameters
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "SongText.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--parameters") == 0) {
        std::fputs(parameterListing().c_str(), stdout);
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: songc SOURCE OUT\n       songc --parameters\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "songc: cannot read %s\n", argv[1]);
        return 1;
    }
    const SongTextResult result = compileSong(source.str(), argv[1]);
    if (!result.error.empty()) {
        std::fprintf(stderr, "%s\n", result.error.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(result.blob.data()), std::streamsize(result.blob.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "songc: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
