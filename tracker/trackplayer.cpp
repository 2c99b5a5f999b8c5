// trackplayer: prints its credits and plays its embedded tracker module on the
// default sound device until ESC. The exit code is the result of closing the
// device: 0 after normal play, NoDeviceCloseResult when no device was found.
//
// Beyond that: --wav FILE renders offline, --module FILE plays or renders a
// module from a file: a module image or a standard XM file, told apart by
// their content.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "EscapeKey.h"
#include "FileBytes.h"
#include "LoopingOutput.h"
#include "Mixer.h"
#include "ModuleLoader.h"
#include "Output.h"
#include "Playback.h"
#include "Sequencer.h"
#include "WavFile.h"
#include "XmReader.h"

extern const unsigned char trackplayer_module[];
extern const unsigned trackplayer_module_size;

namespace {

constexpr int OutputRate = 44100;
constexpr int StartingGlobalVolume = 192;  // XM files: XmStartingGlobalVolume
// Offline renders that follow the order list stop here whatever the module does.
constexpr uint64_t MaxPassRenderFrames = uint64_t(30) * 60 * OutputRate;
constexpr double MaxRenderSeconds = 24 * 60 * 60;
constexpr int MaxLoops = 1000;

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

void printUsage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: trackplayer [options]\n"
                 "Plays its tracker module on the default sound device until ESC.\n"
                 "\n"
                 "Options:\n"
                 "  --wav FILE     render to a 44100 Hz 16-bit stereo WAV file instead of playing:\n"
                 "                 one pass through the order list (at most 30 minutes)\n"
                 "  --loops N      with --wav: render N passes through the order list\n"
                 "  --seconds S    with --wav: render exactly S seconds\n"
                 "  --module FILE  play the module in FILE instead of the embedded one: a module\n"
                 "                 image or a standard XM file (version 0x0104)\n"
                 "  --help         show this help and exit\n");
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "trackplayer: %s\n", message.c_str());
    printUsage(stderr);
    return 2;
}

struct Options {
    const char* wavPath = nullptr;
    const char* modulePath = nullptr;
    int globalVolume = StartingGlobalVolume;  // set by the kind of module loaded
    int loops = 0;        // 0: not given
    double seconds = 0;   // 0: not given
};

// Renders the module from its start to `path`: `loops` passes through the
// order list, or `seconds` when given.
int renderToWav(TrackerModule* module, const Options& options) {
    configure_output(OutputRate);
    start_sequencer(module, options.globalVolume);
    const bool fixedLength = options.seconds > 0;
    const uint64_t limit = fixedLength ? uint64_t(std::llround(options.seconds * OutputRate)) : MaxPassRenderFrames;
    PassCounter passes{options.loops > 0 ? options.loops : 1};

    WavFile wav;
    if (!wav.create(options.wavPath, OutputRate)) {
        std::fprintf(stderr, "error: %s: cannot create: %s\n", options.wavPath, std::strerror(errno));
        return 1;
    }
    platform::watchTerminationSignals();
    const bool showProgress = isatty(STDERR_FILENO);
    const int framesPerBlock = output_state.framesPerBlock;
    std::vector<float> mix(size_t(framesPerBlock) * 2);
    std::vector<int16_t> pcm(size_t(framesPerBlock) * 2);
    uint64_t frames = 0;
    // Blocks of the same length as the device ring's, so the file holds
    // exactly what the device would have played.
    while (frames < limit) {
        if (platform::terminationRequested()) {
            wav.abandon();
            std::fprintf(stderr, "\nstopped: %s not written\n", options.wavPath);
            return 1;
        }
        std::fill(mix.begin(), mix.end(), 0.0f);
        const int wanted = int(std::min<uint64_t>(uint64_t(framesPerBlock), limit - frames));
        const int got = mix_frames(module, mix.data(), wanted, fixedLength ? nullptr : &passes);
        convert_to_pcm16(pcm.data(), mix.data(), got);
        if (got > 0 && !wav.write(pcm.data(), got)) {
            std::fprintf(stderr, "error: %s: write failed: %s\n", options.wavPath, std::strerror(errno));
            wav.abandon();
            return 1;
        }
        frames += uint64_t(got);
        if (showProgress && frames % (uint64_t(framesPerBlock) * 50) < uint64_t(framesPerBlock))
            std::fprintf(stderr, "\rrendering %.1f s", double(frames) / OutputRate);
        if (got < wanted) break;
    }
    if (showProgress) std::fprintf(stderr, "\rrendered %.1f s\n", double(frames) / OutputRate);
    if (!wav.finish()) {
        std::fprintf(stderr, "error: %s: write failed: %s\n", options.wavPath, std::strerror(errno));
        return 1;
    }
    return 0;
}

// Parses the command line; returns -1 to go on, else the exit code.
int parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printUsage(stdout);
            return 0;
        }
        const bool takesValue = arg == "--wav" || arg == "--module" || arg == "--loops" || arg == "--seconds";
        if (!takesValue) return usageError("unknown option '" + arg + "'");
        if (i + 1 >= argc) return usageError("missing value after '" + arg + "'");
        const char* value = argv[++i];
        char* end = nullptr;
        if (arg == "--wav") {
            options.wavPath = value;
        } else if (arg == "--module") {
            options.modulePath = value;
        } else if (arg == "--loops") {
            const long loops = std::strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || loops < 1 || loops > MaxLoops)
                return usageError("--loops takes a whole number from 1 to " + std::to_string(MaxLoops));
            options.loops = int(loops);
        } else {
            const double seconds = std::strtod(value, &end);
            if (*value == '\0' || *end != '\0' || !(seconds > 0) || seconds > MaxRenderSeconds)
                return usageError("--seconds takes a number above 0 and at most 86400");
            options.seconds = seconds;
        }
    }
    if ((options.loops || options.seconds > 0) && !options.wavPath)
        return usageError("--loops and --seconds go with --wav");
    if (options.loops && options.seconds > 0) return usageError("--loops and --seconds exclude each other");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parseOptions(argc, argv, options);
    if (parsed >= 0) return parsed;

    const uint8_t* image = trackplayer_module;
    size_t imageSize = trackplayer_module_size;
    const char* moduleName = "embedded module";
    std::vector<uint8_t> fileBytes;
    if (options.modulePath) {
        if (!platform::readFileBytes(options.modulePath, fileBytes)) {
            std::fprintf(stderr, "error: %s: cannot read: %s\n", options.modulePath, std::strerror(errno));
            return 2;
        }
        image = fileBytes.data();
        imageSize = fileBytes.size();
        moduleName = options.modulePath;
    }

    for (const char* line : banner) std::fputs(line, stdout);
    std::fflush(stdout);

    if (!options.wavPath) open_output(OutputRate);
    ModuleError error;
    std::vector<std::string> warnings;
    const bool xm = is_xm_file(image, imageSize);
    TrackerModule* module = xm ? load_xm_module(image, imageSize, &error, &warnings) : load_module(image, imageSize, &error);
    if (xm) options.globalVolume = XmStartingGlobalVolume;
    for (const std::string& warning : warnings) std::fprintf(stderr, "warning: %s: %s\n", moduleName, warning.c_str());
    if (!module) {
        std::fprintf(stderr, "error: %s: %s at byte %zu\n", moduleName, error.what.c_str(), error.offset);
        if (!options.wavPath) close_output();
        return 2;
    }
    if (options.wavPath) {
        const int result = renderToWav(module, options);
        free_module(module);
        return result;
    }

    start_playback(module, options.globalVolume);
    if (!output_device().isOpen())
        std::fprintf(stderr, "\ntrackplayer: no audio device found; --wav FILE renders the module to a file\n");
    platform::EscapeKey escape;
    escape.begin();
    while (!escape.waitPressed(1000)) {
    }
    escape.end();
    free_module(module);
    return close_output();
}
