// trackplayer: prints its credits and plays its embedded tracker module on the
// default sound device until ESC. The exit code is the result of closing the
// device: 0 after normal play, NoDeviceCloseResult when no device was found.
//
// Beyond that (see --help): plays module files (module images and XM files)
// in turn, renders to files and pipes, limits and starts playback at a time,
// shows a status line, describes the module, and picks the output device.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "CommandLine.h"
#include "EscapeKey.h"
#include "FileKind.h"
#include "LivePlayback.h"
#include "LoopingOutput.h"
#include "ModuleInfo.h"
#include "PlayKeys.h"
#include "PlayerOptions.h"
#include "Playlist.h"
#include "RenderToFile.h"
#include "StatusLine.h"
#include "TrackerEngine.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

// Result of close_output when no device was open (or it failed while playing).
constexpr int NoDeviceCloseResult = 1;
// Renders that follow the order list stop here whatever the module does.
constexpr uint64_t MaxPassRenderFrames = uint64_t(30) * 60 * OutputRate;
constexpr int MaxLoops = 1000;
// How long the key loop waits per round before it looks at the end of the
// music, the device and the status line.
constexpr int KeyWaitMs = 20;
// Blocks rendered and written at a time by a render to a file.
constexpr int RenderUnitBlocks = 16;
// Level meter glyphs, quietest first, a step per 6 dB from -48 dB.
const char* const Utf8MeterGlyphs[] = {"\u2581", "\u2582", "\u2583", "\u2584", "\u2585", "\u2586", "\u2587", "\u2588"};
const char* const AsciiMeterGlyphs[] = {".", ",", ":", "-", "=", "+", "*", "#"};
constexpr double MeterFloorDb = -48.0;
constexpr double MeterStepDb = 6.0;

// The embedded module's credits; its last line has no newline.
const char* const banner[] = {
    "Song name:     Glass Orchard Lullaby\n",
    "Composed by:   Telmund of Nightfold - 2005\n",
    "Approx time:   2.06\n",
    "Size in kb:    31.1\n",
    "\n",
    "\n",
    "This is music from above\n",
    "This is music from the sky\n",
    "\n",
    "Contact:       telmund@nightfold.example.org\n",
    "Web:           https://nightfold.example.org/\n",
    "\n",
    "Nightfold - quiet music for loud machines",
};
const char* const EmbeddedTitle = "Glass Orchard Lullaby";
const char* const EmbeddedArtist = "Telmund of Nightfold";

// A module ready to play: the embedded one or a file's, with an engine of its
// own.
struct LoadedModule {
    std::unique_ptr<TrackerEngine> engine;
    std::string name;  // the file's path, or "embedded module"
    size_t bytes = 0;  // size of the image or file
    bool embedded = true;
    bool xm = false;
    XmNames names;  // an XM file's
};

// Loads the embedded module (null `path`) or the module image or XM file at
// `path`. Returns -1 when loaded, else the exit code (2) after the message.
int load(const char* path, LoadedModule& loaded) {
    std::vector<uint8_t> fileBytes;
    const uint8_t* image = trackplayer_module;
    size_t imageSize = trackplayer_module_size;
    loaded = LoadedModule{};
    loaded.name = "embedded module";
    if (path) {
        if (!readGivenFile(path, fileBytes)) return 2;
        image = fileBytes.data();
        imageSize = fileBytes.size();
        loaded.name = path;
        loaded.embedded = false;
    }
    loaded.bytes = imageSize;
    loaded.xm = is_xm_file(image, imageSize);
    ModuleError error;
    std::vector<std::string> warnings;
    loaded.engine = TrackerEngine::load(image, imageSize, &error, &warnings, OutputRate, &loaded.names);
    for (const std::string& warning : warnings)
        std::fprintf(stderr, "warning: %s: %s\n", loaded.name.c_str(), warning.c_str());
    if (!loaded.engine) {
        // A file that is not a module at all is named for what it is.
        const std::string wrong = loaded.xm ? "" : wrongFileMessage(fileBytes, loaded.name, PlayerFamily::Tracker);
        if (!wrong.empty()) std::fprintf(stderr, "error: %s: %s\n", loaded.name.c_str(), wrong.c_str());
        else std::fprintf(stderr, "error: %s: %s at byte %zu\n", loaded.name.c_str(), error.what.c_str(), error.offset);
        return 2;
    }
    return -1;
}

// The banner: the embedded module's credits, or what a file says of itself
// (an XM file its title, tracker and the names of its instruments and
// samples). Returns whether the last line printed ended in a newline.
bool print_banner(const LoadedModule& loaded) {
    if (loaded.embedded) {
        for (const char* line : banner) std::fputs(line, stdout);
        std::fflush(stdout);
        return false;
    }
    std::printf("File:          %s\n", loaded.name.c_str());
    if (loaded.xm) {
        const XmNames& names = loaded.names;
        if (!names.title.empty()) std::printf("Title:         %s\n", names.title.c_str());
        if (!names.tracker.empty()) std::printf("Tracker:       %s\n", names.tracker.c_str());
        bool heading = false;
        for (size_t i = 0; i < names.instruments.size(); ++i) {
            std::vector<std::string> lines;
            if (!names.instruments[i].empty()) lines.push_back(names.instruments[i]);
            for (const std::string& sample : names.samples[i])
                if (!sample.empty()) lines.push_back("  " + sample);
            if (lines.empty()) continue;
            if (!heading) std::printf("Instruments:\n");
            heading = true;
            std::printf("  %2zu %s\n", i + 1, lines[0].c_str());
            for (size_t k = 1; k < lines.size(); ++k) std::printf("     %s\n", lines[k].c_str());
        }
    }
    const ModuleHeader& header = loaded.engine->module().header;
    std::printf("Channels:      %d, %d patterns, %d instruments\n", header.channelCount, header.patternCount,
                header.instrumentCount);
    std::fflush(stdout);
    return true;
}

// Opens the default output (or the one named) at `rate` frames per second,
// taking what live playback asks at a time.
void open_output(platform::LoopingOutput& device, int rate, const char* deviceName) {
    device.close();
    device.open(rate, deviceName, LivePlayback::DeviceBufferFrames);
}

// Resets and closes the device; returns 0 when a device was open and closed
// normally, NoDeviceCloseResult when there was none or it failed while playing.
int close_output(platform::LoopingOutput& device) {
    if (!device.isOpen()) return NoDeviceCloseResult;
    const bool failed = device.failed();
    device.reset();
    device.close();
    return failed ? NoDeviceCloseResult : 0;
}

// A glyph per channel for its level (per two channels, the louder, above 32
// channels, so that the meter stays 32 columns wide): blank for silence.
std::string level_meter(const TrackerEngine& engine, const LivePlayback& playback) {
    const char* const* glyphs = terminalTakesUtf8() ? Utf8MeterGlyphs : AsciiMeterGlyphs;
    std::string meter;
    const int channels = std::min<int>(engine.module().header.channelCount, MaxModuleChannels);
    const int perGlyph = channels > 32 ? 2 : 1;
    for (int c = 0; c < channels; c += perGlyph) {
        const int level = std::max(playback.playing_level(c), perGlyph == 2 ? playback.playing_level(c + 1) : 0);
        if (level == 0) {
            meter += " ";
            continue;
        }
        const double db = 20.0 * std::log10(level / 255.0);
        meter += glyphs[std::clamp(int((db - MeterFloorDb) / MeterStepDb), 0, 7)];
    }
    return meter;
}

// "0:12.3  order 3/12  pattern 5  row 17  speed 6  tempo 125  |meter|": what
// is heard now.
std::string status_text(const TrackerEngine& engine, const LivePlayback& playback) {
    const TrackerPosition playing = playback.playing_position();
    const ModuleHeader& header = engine.module().header;
    char text[160];
    std::snprintf(text, sizeof text, "  order %d/%d  pattern %d  row %2d  speed %d  tempo %d  |", playing.order + 1,
                  header.songLength, header.orderTable[playing.order & 255], playing.row, playing.speed, playing.tempo);
    return formatTime(playing.timeMs / 1000.0) + text + level_meter(engine, playback) + "|";
}

// Renders the module from its start (or --start): `passes` passes through the
// order list (0: until --seconds or the longest render).
int render_module(const LoadedModule& loaded, const PlayerOptions& options, int passes) {
    TrackerEngine& engine = *loaded.engine;
    RenderJob job = renderJobFor(options, "module", "trackplayer", MaxPassRenderFrames);
    job.tags.title = loaded.embedded                            ? EmbeddedTitle
                     : loaded.xm && !loaded.names.title.empty() ? loaded.names.title
                                                                : baseName(loaded.name);
    if (loaded.embedded) job.tags.artist = EmbeddedArtist;
    // The length of the passes is measured (by running the sequencer through
    // them) only for the progress line, which shows on a terminal alone.
    if (passes > 0 && isatty(STDERR_FILENO) == 1)
        job.expectMusicOf(engine.length(passes, job.startFrame + job.frameLimit));
    else if (passes == 0) job.expectedFrames = job.frameLimit;

    // The engine mixes on the device ring's grid of blocks whatever the
    // calls' sizes, so the file holds exactly what the device would have
    // played; the file is written many blocks at a time.
    engine.set_passes(passes);
    const int unitFrames = engine.block_frames() * RenderUnitBlocks;
    const RenderSource source{unitFrames, [&](int16_t* out) { return engine.render(out, unitFrames); }};
    return renderToFile(job, source);
}

// Starts live playback `startFrame` frames into the module (on the block
// grid), the music before rendered silently (with a note and ESC watched
// when `seeking`), ending at `endFrame` (from --seconds; UINT64_MAX: none)
// or after `passes` passes. Returns the frame it starts at; none, with `end`
// set, when the music ends first (Finished) or memory for the ring runs out
// (Failed).
std::optional<uint64_t> start_module(TrackerEngine& engine, platform::LoopingOutput& device,
                                     std::unique_ptr<LivePlayback>& playback, uint64_t startFrame, uint64_t endFrame,
                                     int passes, bool keepLevels, platform::EscapeKey& keys, bool seeking,
                                     PlayEnd& end) {
    const uint64_t blockFrames = uint64_t(engine.block_frames());
    PlaybackLimits limits;
    limits.startBlocks = startFrame / blockFrames;
    const uint64_t start = limits.startBlocks * blockFrames;
    if (endFrame <= start) {
        end = PlayEnd::Finished;
        return std::nullopt;
    }
    if (endFrame != UINT64_MAX) limits.frameLimit = endFrame - start;
    limits.passes = passes;
    limits.keepLevels = keepLevels;
    if (seeking) {
        const SeekingNote note(keys, double(startFrame) / OutputRate);
        playback = LivePlayback::start(engine, device, limits);
    } else {
        playback = LivePlayback::start(engine, device, limits);
    }
    if (!playback) {
        end = PlayEnd::Failed;
        std::fputs("trackplayer: out of memory for the output ring\n", stderr);
        return std::nullopt;
    }
    return start;
}

// Plays until q or ESC, the end of the passes or --seconds, n or p (in a
// playlist) or the loss of the device; the arrows seek.
PlayEnd play_module(const LoadedModule& loaded, platform::LoopingOutput& device, const PlayerOptions& options,
                    int passes, bool playlist, platform::EscapeKey& keys, OutputKeys& outputKeys, bool bannerEndsLine) {
    TrackerEngine& engine = *loaded.engine;
    // On a terminal the line also shows a pause or a lowered volume.
    StatusLine status(true);
    const bool keepLevels = options.status && status.active();
    // --seconds ends the music that long after the start, wherever seeks go.
    const std::optional<uint64_t> limit = options.frameLimit();
    const uint64_t firstFrame = options.startFrame() / uint64_t(engine.block_frames()) * engine.block_frames();
    const uint64_t endFrame = limit ? firstFrame + *limit : UINT64_MAX;
    outputKeys.use(device);
    PlayEnd end = PlayEnd::Quit;
    std::unique_ptr<LivePlayback> playback;
    std::optional<uint64_t> base = start_module(engine, device, playback, options.startFrame(), endFrame, passes,
                                                keepLevels, keys, firstFrame > 0, end);
    if (!base) return end;
    if (!device.isOpen())
        std::fprintf(stderr, "%strackplayer: no audio device found; --wav FILE renders the module to a file\n",
                     bannerEndsLine ? "" : "\n");
    if (!bannerEndsLine && (status.active() || keysHintWanted(options.quiet))) std::fputs("\n", stdout);
    if (keysHintWanted(options.quiet)) std::printf("%s\n", keysHint(playlist).c_str());
    std::fflush(stdout);

    const std::string prefix = options.status && !loaded.embedded ? baseName(loaded.name) + "  " : "";
    while (!keys.waitPressed(KeyWaitMs)) {
        const KeyRequests requests = takeKeys(keys, outputKeys, playlist);
        if (requests.fileStep != 0) {
            end = requests.fileStep > 0 ? PlayEnd::Next : PlayEnd::Previous;
            break;
        }
        if (requests.seekSteps != 0 && device.isOpen()) {
            // From the frame heard now: the ring starts again there.
            const uint64_t target = seekTarget(*base + device.position(), requests.seekSteps, OutputRate);
            playback.reset();
            base = start_module(engine, device, playback, target, endFrame, passes, keepLevels, keys, true, end);
            if (!base) break;
        }
        if (playback->finished()) {
            end = PlayEnd::Finished;
            break;
        }
        if (device.failed()) {
            end = PlayEnd::DeviceLost;
            break;
        }
        updateStatus(status, options.status, outputKeys, [&] { return prefix + status_text(engine, *playback); });
    }
    status.end();
    playback.reset();
    outputKeys.endPause();
    return end;
}

// Plays `loaded` and then the files after `index` (the embedded module alone
// when there are no files) one after the other. Returns the exit code: that
// of closing the device, 1 when it went away, or 2 when `failed` (a file
// that did not load).
int play_modules(const std::vector<const char*>& files, size_t index, LoadedModule& loaded,
                 const PlayerOptions& options, std::optional<int> loops, bool failed) {
    platform::LoopingOutput device;
    open_output(device, OutputRate, options.device);
    if (options.device && !device.isOpen()) {
        std::fprintf(stderr, "error: cannot open the output device '%s' (--list-devices lists them)\n", options.device);
        return 1;
    }
    if (!device.isOpen() && endsAtOnceWithoutDevice(options)) {
        std::fprintf(stderr, "trackplayer: no audio device found; --wav FILE renders the module to a file\n");
        return 1;
    }
    platform::EscapeKey keys;
    keys.begin();
    OutputKeys outputKeys;
    const bool playlist = files.size() > 1;
    int exitCode = -1;
    for (;;) {
        // The embedded module loops for ever; a file plays once unless asked.
        const int passes = loops.value_or(loaded.embedded || options.seconds ? 0 : 1);
        const bool bannerEndsLine = options.quiet || print_banner(loaded);
        const PlayEnd end = play_module(loaded, device, options, passes, playlist, keys, outputKeys, bannerEndsLine);
        loaded.engine.reset();
        if (end == PlayEnd::Failed) exitCode = 1;
        if (end == PlayEnd::DeviceLost) {
            std::fputs(LostDeviceMessage, stderr);
            exitCode = 1;
        }
        if (end == PlayEnd::Quit || exitCode >= 0) break;
        if (!loadAfter(
                end, files, index, [&](const char* path) { return load(path, loaded) == -1; }, failed))
            break;
        // The device plays silence until the next module starts.
        device.reset();
        std::fputs("\n", stdout);
    }
    keys.end();
    const int closeResult = close_output(device);
    return exitCode >= 0 ? exitCode : failed ? 2 : closeResult;
}

}  // namespace

int main(int argc, char** argv) {
    PlayerOptions options;
    std::optional<int> loops;
    CommandLine commandLine("trackplayer", "[options] [FILE...]",
                            "Plays its tracker module, or each module FILE in turn (a module image or a "
                            "standard XM file), on the default sound device until q or Esc.");
    commandLine.text("--module", "FILE",
                     "use the module in FILE instead of the embedded one: a module image or a standard "
                     "XM file (versions 0x0102 to 0x0104); the same as FILE alone",
                     options.namedFile);
    commandLine.wholeNumber("--loops", "N",
                            "play or render N passes through the order list, then stop; 0 loops for ever "
                            "(files play once, the embedded module for ever; renders make one pass, at "
                            "most 30 minutes)",
                            loops, 0, MaxLoops);
    commandLine.alias("-l");
    addPlayerOptions(commandLine, options,
                     {"module", "time, order, pattern, row, speed, tempo and a level meter per channel"});
    if (const int code = readPlayerCommandLine(commandLine, argc, argv, options, "module"); code >= 0) return code;
    const std::vector<const char*>& files = options.files;

    // --info describes each module.
    LoadedModule loaded;
    if (options.info) {
        int exitCode = 0;
        for (size_t i = 0; i < std::max<size_t>(files.size(), 1); ++i) {
            if (load(files.empty() ? nullptr : files[i], loaded) != -1) {
                exitCode = 2;
                continue;
            }
            print_module_info(stdout, loaded.name.c_str(), loaded.bytes, *loaded.engine, MaxPassRenderFrames,
                              loaded.xm ? &loaded.names : nullptr);
        }
        return exitCode;
    }
    if (files.empty()) {
        load(nullptr, loaded);
    } else {
        // A playlist starts with the first file that loads.
        bool failed = false;
        size_t first = 0;
        if (!loadFrom(
                files, first, 1, [&](const char* path) { return load(path, loaded) == -1; }, failed))
            return 2;
        if (!options.rendering()) return play_modules(files, first, loaded, options, loops, failed);
    }
    if (options.rendering()) {
        // Standard output carries the audio alone.
        if (!options.quiet && !options.toStandardOutput()) print_banner(loaded);
        return render_module(loaded, options, loops.value_or(options.seconds ? 0 : 1));
    }
    return play_modules(files, 0, loaded, options, loops, false);
}
