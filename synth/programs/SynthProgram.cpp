#include "SynthProgram.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioRing.h"
#include "CommandLine.h"
#include "EscapeKey.h"
#include "FileBytes.h"
#include "PlayerOptions.h"
#include "RenderToFile.h"
#include "SongInfo.h"
#include "SynthEngine.h"
#include "StatusLine.h"

namespace {

constexpr int ChunkFrames = Player::chunkFrames;
// Renders write 32 chunks at a time: fewer, larger writes (the frames are the
// same whatever the size of the render calls).
constexpr int RenderUnitFrames = 32 * ChunkFrames;
constexpr auto EscapePollInterval = std::chrono::milliseconds(20);

// The song in units of RenderUnitFrames frames.
RenderSource songSource(Player& player) {
    return RenderSource{RenderUnitFrames, [&player](int16_t* out) { return player.render(out, RenderUnitFrames); }};
}

// Renders the song (from its first tick, or from --start) to a file or pipe.
int renderSong(Player& player, const PlayerOptions& options) {
    // Offline, the machines render side by side on every core (same frames).
    player.setThreads(0);
    RenderJob job = renderJobFor(options, "song");
    job.expectMusicOf(player.lengthFrames());
    return renderToFile(job, songSource(player));
}

// "1:02.3 / 4:41.4   tick 352 / 2608": what the device plays now.
std::string statusText(const AudioRing& ring, double startSeconds, double lengthSeconds, uint32_t endTick) {
    return formatTime(startSeconds + ring.secondsPlayed()) + " / " + formatTime(lengthSeconds) + "   tick " +
           std::to_string(ring.heardTick()) + " / " + std::to_string(endTick);
}

// Plays the song on the device until ESC, the song's end or the end of --seconds.
int playSong(const SynthProgram& program, Player& player, const PlayerOptions& options) {
    // From here on a termination signal counts as ESC: playback stops in order.
    platform::watchTerminationSignals();
    // A start time is reached on the ring's chunk grid: the chunks before it
    // are rendered without sound, then the ring opens from there.
    const uint64_t startChunks = options.startFrame() / ChunkFrames;
    SynthError error;
    if (!player.seek(startChunks * ChunkFrames, error)) {
        std::fprintf(stderr, "%s: the song ends before %s\n", program.name, formatTime(*options.start).c_str());
        return 0;
    }
    const auto ring = std::make_unique<AudioRing>(player, options.device);
    ring->open();
    // A song that ends within the chunks the ring renders before it starts
    // ends the program at once, as its end does whenever the ring reaches it.
    if (ring->songEnded.load()) return 0;
    const bool deviceOpen = ring->opened == 1;
    if (options.device && !deviceOpen) {
        std::fprintf(stderr, "error: cannot open the output device '%s' (--list-devices lists them)\n",
                     options.device);
        return 1;
    }
    ring->start();
    for (int i = 0; i < program.bannerLines; ++i) std::fputs(program.banner[i], stdout);
    std::fflush(stdout);
    if (!deviceOpen)
        std::fprintf(stderr, "%s: no audio device found; --wav FILE renders the song to a file\n", program.name);

    const double startSeconds = double(startChunks * ChunkFrames) / OutputRate;
    const double lengthSeconds = double(player.lengthFrames()) / OutputRate;
    const uint32_t endTick = player.song().sequence().endTick;
    StatusLine status(options.status);
    platform::EscapeKey escape;
    escape.begin();
    while (!escape.pressed() && !ring->songEnded.load()) {
        if (options.seconds && ring->secondsPlayed() >= *options.seconds) break;
        if (status.due()) status.show(statusText(*ring, startSeconds, lengthSeconds, endTick));
        std::this_thread::sleep_for(EscapePollInterval);
    }
    status.end();
    escape.end();
    ring->stop();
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
    std::vector<uint8_t> fileBytes;
    if (songPath) {
        if (!platform::readFileBytes(songPath, fileBytes)) {
            std::fprintf(stderr, "error: %s: cannot read: %s\n", songPath, std::strerror(errno));
            return 2;
        }
        blob = fileBytes.data();
        blobSize = fileBytes.size();
        songName = songPath;
    }

    SynthError error;
    const std::shared_ptr<const SynthSong> song = SynthSong::load(blob, blobSize, *program.machines, error);
    if (!song) {
        if (error.kind == SynthError::Kind::outOfMemory) {
            std::fprintf(stderr, "error: %s: %s\n", songName, error.what.c_str());
            return 1;
        }
        std::fprintf(stderr, "error: %s: %s at byte %zu\n", songName, error.what.c_str(), error.offset);
        return 2;
    }
    if (options.info) {
        printSongInfo(stdout, songName, blobSize, song->song(), song->sequence(), *program.machines);
        return 0;
    }
    const std::unique_ptr<Player> player = Player::create(song, *program.machines, error);
    if (!player) {
        // A type without a class has always ended the program this way.
        if (error.kind == SynthError::Kind::unknownMachine) {
            std::printf("Error machine %d\n", error.machineType);
            return 0;
        }
        std::fprintf(stderr, "error: %s: %s\n", songName, error.what.c_str());
        return 1;
    }

    if (options.rendering()) return renderSong(*player, options);
    return playSong(program, *player, options);
}
