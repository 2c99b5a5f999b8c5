#include "SynthProgram.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AudioRing.h"
#include "CommandLine.h"
#include "EscapeKey.h"
#include "FileKind.h"
#include "MachineTypeInfo.h"
#include "PlayKeys.h"
#include "PlayerOptions.h"
#include "Playlist.h"
#include "RenderToFile.h"
#include "SongInfo.h"
#include "StatusLine.h"
#include "SynthEngine.h"

namespace {

constexpr int ChunkFrames = Player::chunkFrames;
// Renders write 32 chunks at a time: fewer, larger writes (the frames are the
// same whatever the size of the render calls).
constexpr int RenderUnitFrames = 32 * ChunkFrames;
constexpr auto EscapePollInterval = std::chrono::milliseconds(20);

// The machine types each synthesizer program links, to name the one that
// plays a song this one cannot.
struct ProgramMachines {
    const char* program;
    std::initializer_list<int> types;
};
const ProgramMachines programMachines[] = {
    {"synthplayer_one", {0, 2, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 22}},
    {"synthplayer_two", {0, 2, 4, 5, 7, 9, 14, 16, 18, 22}},
};

// A song naming machine type `type`, which this program has no class for,
// cannot play: the error line every synthesizer program prints, and on
// standard error what it means. Returns the exit code, 2.
int reportUnknownMachine(const SynthProgram& program, int type) {
    std::printf("Error machine %d\n", type);
    std::fflush(stdout);
    const char* name = type >= 0 && type < machineTypeCount ? machineTypeNames[type] : nullptr;
    std::string other;
    for (const ProgramMachines& candidate : programMachines)
        for (const int known : candidate.types)
            if (known == type && std::string(candidate.program) != program.name) other = candidate.program;
    std::fprintf(stderr, "%s: machine type %d%s is not in this program; %s\n", program.name, type,
                 name ? (std::string(" (") + name + ")").c_str() : "",
                 other.empty() ? "no player here has it" : (other + " has it").c_str());
    return 2;
}

// A song ready to play: the embedded one or a file's, with a player of its
// own.
struct LoadedSong {
    std::shared_ptr<const SynthSong> song;
    std::unique_ptr<Player> player;
    std::string name;  // the file's path, or "embedded song"
    bool embedded = true;
};

// Loads the embedded song (null `path`) or the song file at `path` and, with
// `withPlayer`, creates its player. Returns -1 when loaded, else the exit code
// after the message: 2 for a file that is no song or names a machine type
// this program lacks, 1 when memory runs out.
int loadSong(const SynthProgram& program, const char* path, bool withPlayer, LoadedSong& loaded) {
    loaded = LoadedSong{};
    const uint8_t* blob = program.song;
    std::size_t blobSize = program.songSize;
    loaded.name = "embedded song";
    std::vector<uint8_t> fileBytes;
    if (path) {
        if (!readGivenFile(path, fileBytes)) return 2;
        blob = fileBytes.data();
        blobSize = fileBytes.size();
        loaded.name = path;
        loaded.embedded = false;
    }
    const char* name = loaded.name.c_str();
    SynthError error;
    loaded.song = SynthSong::load(blob, blobSize, *program.machines, error);
    if (!loaded.song) {
        if (error.kind == SynthError::Kind::outOfMemory) {
            std::fprintf(stderr, "error: %s: %s\n", name, error.what.c_str());
            return 1;
        }
        // A file that is not a song at all is named for what it is.
        const std::string wrong = wrongFileMessage(fileBytes, name, PlayerFamily::Synthesizer);
        if (path && !wrong.empty()) std::fprintf(stderr, "error: %s: %s\n", name, wrong.c_str());
        else std::fprintf(stderr, "error: %s: %s at byte %zu\n", name, error.what.c_str(), error.offset);
        return 2;
    }
    if (!withPlayer) return -1;
    loaded.player = Player::create(loaded.song, *program.machines, error);
    if (!loaded.player) {
        if (error.kind == SynthError::Kind::unknownMachine) return reportUnknownMachine(program, error.machineType);
        std::fprintf(stderr, "error: %s: %s\n", name, error.what.c_str());
        return 1;
    }
    return -1;
}

// The song in units of RenderUnitFrames frames.
RenderSource songSource(Player& player) {
    return RenderSource{RenderUnitFrames, [&player](int16_t* out) { return player.render(out, RenderUnitFrames); }};
}

// Renders the song (from its first tick, or from --start) to a file or pipe.
int renderSong(const SynthProgram& program, const LoadedSong& loaded, const PlayerOptions& options) {
    Player& player = *loaded.player;
    // Offline, the machines render side by side on every core (same frames).
    player.setThreads(0);
    RenderJob job = renderJobFor(options, "song", program.name);
    job.tags.title = loaded.embedded ? program.title : baseName(loaded.name);
    if (loaded.embedded) job.tags.artist = program.artist;
    job.expectMusicOf(player.lengthFrames());
    return renderToFile(job, songSource(player));
}

// "1:02.3 / 4:41.4   tick 352 / 2608": what is heard now.
std::string statusText(const AudioRing& ring, double startSeconds, double lengthSeconds, uint32_t endTick) {
    return formatTime(startSeconds + ring.secondsPlayed()) + " / " + formatTime(lengthSeconds) + "   tick " +
           std::to_string(ring.heardTick()) + " / " + std::to_string(endTick);
}

// How the play of one song goes on: the program's words and the keys,
// shared by the songs of a playlist.
struct PlayContext {
    const SynthProgram& program;
    const PlayerOptions& options;
    platform::EscapeKey& keys;
    OutputKeys& outputKeys;
    bool playlist;
    bool bannerShown = false;
};

// Plays the song on the device until ESC or q, the song's end, the end of
// --seconds, n or p (in a playlist) or the loss of the device; the arrows
// seek. Failed after a message: the device named cannot be opened, or there
// is none and no one to wait for.
PlayEnd playSong(PlayContext& context, LoadedSong& loaded) {
    const PlayerOptions& options = context.options;
    const char* const programName = context.program.name;
    Player& player = *loaded.player;
    // A start time is reached on the ring's chunk grid: the chunks before it
    // are rendered without sound, then the ring opens from there.
    const uint64_t startChunks = options.startFrame() / ChunkFrames;
    SynthError error;
    bool reached = true;
    if (startChunks > 0) {
        const SeekingNote seeking(context.keys, *options.start);
        reached = player.seek(startChunks * ChunkFrames, error);
    }
    if (!reached) {
        std::fprintf(stderr, "%s: the song ends before %s\n", programName, formatTime(*options.start).c_str());
        return PlayEnd::Finished;
    }
    // Where the ring starts in the song; --seconds ends the music that long
    // after the start, wherever seeks go.
    uint64_t baseFrame = startChunks * ChunkFrames;
    const uint64_t endFrame =
        options.frameLimit() ? baseFrame + std::min(*options.frameLimit(), UINT64_MAX - baseFrame) : UINT64_MAX;
    auto ring = std::make_unique<AudioRing>(player, options.device, endFrame - baseFrame);
    ring->open();
    // A song that ends within the chunks the ring renders before it starts
    // ends at once, as its end does whenever the ring reaches it.
    if (ring->finished()) return PlayEnd::Finished;
    const bool deviceOpen = ring->opened == 1;
    if (options.device && !deviceOpen) {
        std::fprintf(stderr, "error: cannot open the output device '%s' (--list-devices lists them)\n", options.device);
        return PlayEnd::Failed;
    }
    const char* const noDevice = "%s: no audio device found; --wav FILE renders the song to a file\n";
    if (!deviceOpen && endsAtOnceWithoutDevice(options)) {
        std::fprintf(stderr, noDevice, programName);
        return PlayEnd::Failed;
    }
    context.outputKeys.use(ring->device);
    ring->start();
    if (!context.bannerShown) {
        if (!options.quiet)
            for (int i = 0; i < context.program.bannerLines; ++i) std::fputs(context.program.banner[i], stdout);
        if (keysHintWanted(options.quiet)) std::printf("%s\n", keysHint(context.playlist).c_str());
        context.bannerShown = true;
    }
    if (context.playlist && !options.quiet) std::printf("File:          %s\n", loaded.name.c_str());
    std::fflush(stdout);
    if (!deviceOpen) std::fprintf(stderr, noDevice, programName);

    const double lengthSeconds = double(player.lengthFrames()) / OutputRate;
    const uint32_t endTick = player.song().sequence().endTick;
    const std::string prefix = options.status && !loaded.embedded ? baseName(loaded.name) + "  " : "";
    // On a terminal the line also shows a pause or a lowered volume.
    StatusLine status(true);
    PlayEnd end = PlayEnd::Quit;
    while (!context.keys.pressed()) {
        if (ring->finished()) {
            end = PlayEnd::Finished;
            break;
        }
        const KeyRequests requests = takeKeys(context.keys, context.outputKeys, context.playlist);
        if (requests.fileStep != 0) {
            end = requests.fileStep > 0 ? PlayEnd::Next : PlayEnd::Previous;
            break;
        }
        if (requests.seekSteps != 0 && deviceOpen) {
            // From the frame heard now, on the chunk grid: the player renders
            // silently up to there (from the start again when it lies behind)
            // and a new ring plays on from there.
            const uint64_t target = seekTarget(baseFrame + ring->device.position(), requests.seekSteps, OutputRate) /
                                    ChunkFrames * ChunkFrames;
            ring.reset();
            if (target >= endFrame) {
                end = PlayEnd::Finished;
                break;
            }
            {
                const SeekingNote seeking(context.keys, double(target) / OutputRate);
                reached = player.seek(target, error);
            }
            if (!reached && error.kind == SynthError::Kind::outOfMemory) {
                std::fprintf(stderr, "error: %s: %s\n", loaded.name.c_str(), error.what.c_str());
                end = PlayEnd::Failed;
                break;
            }
            if (!reached) {
                end = PlayEnd::Finished;
                break;
            }
            baseFrame = target;
            ring = std::make_unique<AudioRing>(player, options.device, endFrame - baseFrame);
            ring->open();
            if (ring->opened != 1) {
                end = PlayEnd::DeviceLost;
                break;
            }
            context.outputKeys.use(ring->device);
            ring->start();
        }
        if (ring->device.failed()) {
            end = PlayEnd::DeviceLost;
            break;
        }
        const double startSeconds = double(baseFrame) / OutputRate;
        updateStatus(status, options.status, context.outputKeys,
                     [&] { return prefix + statusText(*ring, startSeconds, lengthSeconds, endTick); });
        std::this_thread::sleep_for(EscapePollInterval);
    }
    status.end();
    ring.reset();
    context.outputKeys.endPause();
    return end;
}

// Plays `loaded` and then the files after `index` (the embedded song alone
// when there are no files) one after the other. Returns the exit code: 0,
// 1 when the device went away or could not be had, or 2 when `failed` (a
// file that did not load).
int playSongs(const SynthProgram& program, const PlayerOptions& options, const std::vector<const char*>& files,
              size_t index, LoadedSong& loaded, bool failed) {
    // From here on a termination signal counts as ESC: playback stops in order.
    platform::EscapeKey keys;
    keys.begin();
    OutputKeys outputKeys;
    PlayContext context{program, options, keys, outputKeys, files.size() > 1};
    int exitCode = -1;
    for (;;) {
        const PlayEnd end = playSong(context, loaded);
        loaded = LoadedSong{};
        if (end == PlayEnd::Failed) exitCode = 1;
        if (end == PlayEnd::DeviceLost) {
            std::fputs(LostDeviceMessage, stderr);
            exitCode = 1;
        }
        if (end == PlayEnd::Quit || exitCode >= 0) break;
        const auto load = [&](const char* path) {
            const int code = loadSong(program, path, true, loaded);
            if (code == 1) exitCode = 1;
            return code == -1;
        };
        if (!loadAfter(end, files, index, load, failed) || exitCode >= 0) break;
    }
    keys.end();
    return exitCode >= 0 ? exitCode : failed ? 2 : 0;
}

}  // namespace

int runSynthProgram(const SynthProgram& program, int argc, char** argv) {
    PlayerOptions options;
    CommandLine commandLine(program.name, "[options] [SONG...]",
                            "Plays its song, or each song blob SONG in turn, on the default sound device until q "
                            "or Esc or the song's end.");
    commandLine.text("--song", "FILE",
                     "use the song blob in FILE instead of the embedded song; the same as "
                     "FILE alone",
                     options.namedFile);
    addPlayerOptions(commandLine, options, {"song", "the song time and length, and the tick"});
    if (const int code = readPlayerCommandLine(commandLine, argc, argv, options, "song"); code >= 0) return code;
    const std::vector<const char*>& files = options.files;

    // --info describes each song.
    LoadedSong loaded;
    if (options.info) {
        int exitCode = 0;
        for (size_t i = 0; i < std::max<size_t>(files.size(), 1); ++i) {
            const int code = loadSong(program, files.empty() ? nullptr : files[i], false, loaded);
            if (code != -1) {
                exitCode = std::max(exitCode, code);
                continue;
            }
            printSongInfo(stdout, loaded.name.c_str(), loaded.song->size(), loaded.song->song(),
                          loaded.song->sequence(), *program.machines);
        }
        return exitCode;
    }
    if (options.rendering()) {
        if (const int code = loadSong(program, files.empty() ? nullptr : files[0], true, loaded); code != -1)
            return code;
        return renderSong(program, loaded, options);
    }
    // A playlist starts with the first file that loads.
    bool failed = false;
    size_t first = 0;
    int code = -1;
    const auto load = [&](const char* path) {
        code = loadSong(program, path, true, loaded);
        return code == -1;
    };
    if (files.empty() ? !load(nullptr) : !loadFrom(files, first, 1, load, failed)) return code;
    return playSongs(program, options, files, first, loaded, failed);
}
