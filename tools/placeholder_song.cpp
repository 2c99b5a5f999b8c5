// Writes the short stand-in songs the two synthesizer programs embed until
// their composed songs exist: the master with the tempo of each program's song.
//   placeholder_song one|two OUT
#include <cstdio>
#include <cstring>

#include "SongWriter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: placeholder_song one|two OUT\n");
        return 2;
    }
    const bool one = std::strcmp(argv[1], "one") == 0;
    SongWriter song(one ? 139 : 120, one ? 4 : 8, one ? 0.8147769f : 0.3637086f);
    song.addTrack(0);
    song.setEnd(one ? 64 : 128, one ? 2816 : 2336, 0);
    const std::vector<uint8_t> blob = song.build();
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out || std::fwrite(blob.data(), 1, blob.size(), out) != blob.size() || std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
