#include "SynthProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "AudioRing.h"
#include "CommandLine.h"
#include "EngineGlobals.h"
#include "EscapeKey.h"
#include "FileBytes.h"
#include "Player.h"
#include "PlayerOptions.h"
#include "RenderToFile.h"
#include "SongInfo.h"
#include "SongLoader.h"
#include "StatusLine.h"

namespace {

constexpr int ChunkFrames = AudioRing::chunkFrames;
constexpr auto EscapePollInterval = std::chrono::milliseconds(20);

// Offline renders, and the silent render up to a start time, stop at the
// song's end instead of ending the process.
bool songEnded = false;
void noteSongEnd() { songEnded = true; }

// The song, chunk by chunk, as the ring renders it.
const RenderSource songSource{ChunkFrames, [](int16_t* out) { return renderChunk(out, ChunkFrames); }};

// The song's length in frames at its starting tempo (after Player::init).
uint64_t songFrames(const Sequence& sequence) { return uint64_t(sequence.endTick) * uint32_t(samplesPerTick); }

// Renders the song (from its first tick, or from --start) to a file or pipe.
int renderSong(Player& player, const PlayerOptions& options) {
    player.songEnd = noteSongEnd;
    player.initOffline(0);
    RenderJob job = renderJobFor(options, "song");
    job.expectMusicOf(songFrames(*player.sequence));
    return renderToFile(job, songSource);
}

// "1:02.3 / 4:41.4   tick 352 / 2608": what the device plays now.
std::string statusText(Player& player, double startSeconds, double lengthSeconds) {
    const uint32_t tick = player.ring ? player.ring->heardTick() : 0;
    return formatTime(startSeconds + player.songTime()) + " / " + formatTime(lengthSeconds) + "   tick " +
           std::to_string(tick) + " / " + std::to_string(player.sequence->endTick);
}

// Plays the song on the device until ESC, the song's end (which ends the
// process from the audio thread) or the end of --seconds.
int playSong(const SynthProgram& program, Player& player, const PlayerOptions& options) {
    // From here on a termination signal counts as ESC: playback stops in order.
    platform::watchTerminationSignals();
    player.deviceName = options.device;
    // A start time is reached on the ring's chunk grid: the chunks before it
    // are rendered without sound, then the ring opens from there.
    const uint64_t startChunks = options.startFrame() / ChunkFrames;
    if (startChunks == 0) {
        player.init(0, false);
    } else {
        player.songEnd = noteSongEnd;
        player.initOffline(0);
        if (!skipUnits(songSource, startChunks)) {
            std::fprintf(stderr, "%s: the song ends before %s\n", program.name, formatTime(*options.start).c_str());
            return 0;
        }
        player.songEnd = Player::endProcessAtSongEnd;
        player.openRing();
    }
    const bool deviceOpen = player.ring && player.ring->opened == 1;
    if (options.device && !deviceOpen) {
        std::fprintf(stderr, "error: cannot open the output device '%s' (--list-devices lists them)\n",
                     options.device);
        return 1;
    }
    player.start();
    for (int i = 0; i < program.bannerLines; ++i) std::fputs(program.banner[i], stdout);
    std::fflush(stdout);
    if (!deviceOpen)
        std::fprintf(stderr, "%s: no audio device found; --wav FILE renders the song to a file\n", program.name);

    const double startSeconds = double(startChunks * ChunkFrames) / OutputRate;
    const double lengthSeconds = double(songFrames(*player.sequence)) / OutputRate;
    StatusLine status(options.status);
    platform::EscapeKey escape;
    escape.begin();
    while (!escape.pressed()) {
        if (options.seconds && player.songTime() >= *options.seconds) break;
        if (status.due()) status.show(statusText(player, startSeconds, lengthSeconds));
        std::this_thread::sleep_for(EscapePollInterval);
    }
    status.end();
    escape.end();
    player.stop();
    return 0;
}

}  // namespace

int runSynthProgram(const SynthProgram& program, int argc, char** argv) {
    PlayerOptions options;
    const char* songPath = nullptr;
    CommandLine commandLine(program.name, "[options]",
                            "Plays its song on the default sound device until ESC or the song's end.");
    commandLine.text("--song", "FILE", "use the song blob in FILE instead of the embedded song", songPath);
    addPlayerOptions(commandLine, options, {"song", "the song time and length, and the tick"});
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (const int code = checkPlayerOptions(commandLine, options); code >= 0) return code;
    if (options.listDevices) return listOutputDevices(program.name);

    const uint8_t* blob = program.song;
    std::size_t blobSize = program.songSize;
    const char* songName = "embedded song";
    static std::vector<uint8_t> fileBytes;  // the song points into it until the process ends
    if (songPath) {
        if (!platform::readFileBytes(songPath, fileBytes)) {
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
    if (options.info) {
        printSongInfo(stdout, songName, blobSize, *song, *sequence, *program.machines);
        return 0;
    }
    createMachines(*song, *program.machines);
    player->bind(song, sequence);

    if (options.rendering()) return renderSong(*player, options);
    return playSong(program, *player, options);
}
