// Renders songs offline as fast as possible and prints their speed as a
// multiple of real time, with the start-up time (loading and machine
// creation) apart.
//   synth_render [--quick] [--threads N] [--seconds S] [SONG.bin ...]
// Without songs: both embedded songs. --threads: rendering threads (default
// 1); --seconds: at most S seconds of each song; --quick: 5 seconds of each
// song on 1 and on 2 threads (about a second of work in all).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "AllMachines.h"
#include "SynthEngine.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;
extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

using Clock = std::chrono::steady_clock;

bool bench(const std::string& name, const std::vector<uint8_t>& blob, int threads, double maxSeconds) {
    const auto loadStart = Clock::now();
    SynthError error;
    const std::shared_ptr<const SynthSong> song = SynthSong::load(blob.data(), blob.size(), allMachines, error);
    const std::unique_ptr<Player> player = song ? Player::create(song, allMachines, error) : nullptr;
    if (!player) {
        std::printf("%-24s error: %s (byte %zu)\n", name.c_str(), error.what.c_str(), error.offset);
        return false;
    }
    const double startup = std::chrono::duration<double>(Clock::now() - loadStart).count();
    player->setThreads(threads);

    const uint64_t limit = uint64_t(maxSeconds * Player::sampleRate);
    int16_t chunk[2 * Player::chunkFrames];
    uint64_t frames = 0;
    const auto renderStart = Clock::now();
    while (frames < limit) {
        const int got = player->render(chunk, Player::chunkFrames);
        if (got == 0) break;
        frames += uint64_t(got);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - renderStart).count();
    const double audio = double(frames) / Player::sampleRate;
    std::printf("%-24s %d thread%s  start-up %7.2f ms   render %7.1f s of audio in %6.2f s: %7.1fx real time\n",
                name.c_str(), threads, threads == 1 ? " " : "s", startup * 1000.0, audio, seconds,
                seconds > 0 ? audio / seconds : 0.0);
    return frames > 0;
}

int usage() {
    std::fprintf(stderr, "usage: synth_render [--quick] [--threads N] [--seconds S] [SONG.bin ...]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> threads = {1};
    double seconds = 1e9;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--quick") {
            threads = {1, 2};
            seconds = 5.0;
        } else if (arg == "--threads" && i + 1 < argc) {
            threads = {std::atoi(argv[++i])};
            if (threads[0] < 1) return usage();
        } else if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
            if (!(seconds > 0)) return usage();
        } else if (arg.starts_with("-")) {
            return usage();
        } else {
            paths.push_back(arg);
        }
    }
    bool ok = true;
    for (const int count : threads) {
        if (paths.empty()) {
            ok &= bench("synthplayer_one song",
                        {synthplayer_one_song, synthplayer_one_song + synthplayer_one_song_size}, count, seconds);
            ok &= bench("synthplayer_two song",
                        {synthplayer_two_song, synthplayer_two_song + synthplayer_two_song_size}, count, seconds);
        }
        for (const std::string& path : paths) {
            std::ifstream file(path, std::ios::binary);
            ok &= bench(path, {std::istreambuf_iterator<char>(file), {}}, count, seconds);
        }
    }
    return ok ? 0 : 1;
}
