#include "SynthProgram.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AudioRing.h"
#include "EngineGlobals.h"
#include "EscapeKey.h"
#include "Player.h"
#include "SongLoader.h"
#include "WavFile.h"

namespace {

void printUsage(const SynthProgram& program, std::FILE* to) {
    std::fprintf(to,
                 "Usage: %s [options]\n"
                 "Plays its song on the default sound device until ESC or the song's end.\n"
                 "\n"
                 "Options:\n"
                 "  --wav FILE    render the whole song to a 44100 Hz 16-bit stereo WAV file\n"
                 "                instead of playing it\n"
                 "  --song FILE   use the song blob in FILE instead of the embedded song\n"
                 "  --help        show this help and exit\n",
                 program.name);
}

bool readFile(const char* path, std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return false;
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) bytes.insert(bytes.end(), block, block + got);
    const bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

bool ringFinished = false;
void stopAtSongEnd() { ringFinished = true; }

// Renders the song from tick 0 to its end tick, every frame, to `path`.
int renderToWav(Player& player, const char* path) {
    player.songEnd = stopAtSongEnd;
    player.initOffline(0);
    const uint64_t expected = uint64_t(player.sequence->endTick) * uint32_t(samplesPerTick);
    WavFile wav;
    if (!wav.create(path)) {
        std::fprintf(stderr, "error: %s: cannot create: %s\n", path, std::strerror(errno));
        return 1;
    }
    platform::watchTerminationSignals();
    const bool showProgress = isatty(STDERR_FILENO);
    const auto started = std::chrono::steady_clock::now();
    int16_t chunk[128 * 2];
    uint64_t frames = 0;
    int lastPercent = -1;
    while (!ringFinished) {
        if (platform::terminationRequested()) {
            wav.abandon();
            std::fprintf(stderr, "\nstopped: %s not written\n", path);
            return 1;
        }
        const int got = renderChunk(chunk, 128);
        if (got > 0 && !wav.write(chunk, got)) {
            std::fprintf(stderr, "error: %s: write failed: %s\n", path, std::strerror(errno));
            wav.abandon();
            return 1;
        }
        frames += uint64_t(got);
        if (showProgress && expected > 0) {
            const int percent = int(frames * 100 / expected);
            if (percent != lastPercent) {
                lastPercent = percent;
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
                std::fprintf(stderr, "\rrendering %3d%%  %.1f / %.1f s  %.0fx real time", percent,
                             double(frames) / 44100.0, double(expected) / 44100.0,
                             seconds > 0 ? double(frames) / 44100.0 / seconds : 0.0);
            }
        }
    }
    if (showProgress) std::fprintf(stderr, "\n");
    if (!wav.finish()) {
        std::fprintf(stderr, "error: %s: write failed: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}

}  // namespace

int runSynthProgram(const SynthProgram& program, int argc, char** argv) {
    const char* wavPath = nullptr;
    const char* songPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(program, stdout);
            return 0;
        }
        if ((arg == "--wav" || arg == "--song") && i + 1 < argc) {
            (arg == "--wav" ? wavPath : songPath) = argv[++i];
            continue;
        }
        std::fprintf(stderr, "%s: %s '%s'\n", program.name,
                     (arg == "--wav" || arg == "--song") ? "missing file after" : "unknown option", arg.c_str());
        printUsage(program, stderr);
        return 2;
    }

    const uint8_t* blob = program.song;
    std::size_t blobSize = program.songSize;
    const char* songName = "embedded song";
    static std::vector<uint8_t> fileBytes;  // the song points into it until the process ends
    if (songPath) {
        if (!readFile(songPath, fileBytes)) {
            std::fprintf(stderr, "error: %s: cannot read: %s\n", songPath, std::strerror(errno));
            return 2;
        }
        blob = fileBytes.data();
        blobSize = fileBytes.size();
        songName = songPath;
    }

    // The player, the loader and the song live until the process ends.
    Player* player = new (engineAlloc(sizeof(Player))) Player;
    currentPlayer = player;
    Song* song = new (engineAlloc(sizeof(Song))) Song;
    Sequence* sequence = new (engineAlloc(sizeof(Sequence))) Sequence;
    SongLoader* loader = new (engineAlloc(sizeof(SongLoader))) SongLoader(song, sequence);
    if (!loader->read(blob, blobSize, *program.machines)) {
        std::fprintf(stderr, "error: %s: %s at byte %zu\n", songName, loader->error.what.c_str(),
                     loader->error.offset);
        return 2;
    }
    createMachines(*song, *program.machines);
    player->bind(song, sequence);

    if (wavPath) return renderToWav(*player, wavPath);

    // From here on a termination signal counts as ESC: playback stops in order.
    platform::watchTerminationSignals();
    player->init(0, false);
    player->start();
    for (int i = 0; i < program.bannerLines; ++i) std::fputs(program.banner[i], stdout);
    std::fflush(stdout);
    if (!player->ring || player->ring->opened != 1)
        std::fprintf(stderr, "%s: no audio device found; --wav FILE renders the song to a file\n", program.name);

    platform::EscapeKey escape;
    escape.begin();
    while (!escape.pressed()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    escape.end();
    player->stop();
    return 0;
}
