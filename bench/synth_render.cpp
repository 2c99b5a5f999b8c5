// Renders a song offline as fast as possible and prints its speed as a multiple
// of real time, with the start-up time (loading and machine creation) apart.
//   synth_render [SONG.bin ...]   (default: both embedded songs)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AllMachines.h"
#include "EngineGlobals.h"
#include "MasterMachine.h"
#include "Player.h"
#include "SongLoader.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;
extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

using Clock = std::chrono::steady_clock;
bool ended = false;
void markEnd() { ended = true; }

void bench(const std::string& name, std::vector<uint8_t> blob) {
    resetEngineGlobals();
    MasterMachine::resetProcessFlags();
    const uint32_t owner = beginEngineOwner();
    Song song;
    Sequence sequence;
    Player player;
    currentPlayer = &player;
    const auto loadStart = Clock::now();
    SongLoader loader(&song, &sequence);
    if (!loader.load(blob.data(), blob.size(), allMachines)) {
        std::printf("%-24s error: %s at byte %zu\n", name.c_str(), loader.error.what.c_str(), loader.error.offset);
        return;
    }
    player.bind(&song, &sequence);
    player.songEnd = markEnd;
    player.initOffline(0);
    const double startup = std::chrono::duration<double>(Clock::now() - loadStart).count();

    ended = false;
    int16_t chunk[256];
    uint64_t frames = 0;
    const auto renderStart = Clock::now();
    while (!ended) frames += uint64_t(renderChunk(chunk, 128));
    const double seconds = std::chrono::duration<double>(Clock::now() - renderStart).count();
    const double audio = double(frames) / 44100.0;
    std::printf("%-24s start-up %7.2f ms   render %7.1f s of audio in %6.2f s: %7.1fx real time\n", name.c_str(),
                startup * 1000.0, audio, seconds, seconds > 0 ? audio / seconds : 0.0);
    releaseEngineOwner(owner);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        bench("synthplayer_one song", {synthplayer_one_song, synthplayer_one_song + synthplayer_one_song_size});
        bench("synthplayer_two song", {synthplayer_two_song, synthplayer_two_song + synthplayer_two_song_size});
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream file(argv[i], std::ios::binary);
        bench(argv[i], {std::istreambuf_iterator<char>(file), {}});
    }
    return 0;
}
