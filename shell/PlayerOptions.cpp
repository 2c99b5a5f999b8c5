#include "PlayerOptions.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "FileBytes.h"
#include "LoopingOutput.h"

namespace {

uint64_t secondsToFrames(double seconds) { return uint64_t(std::llround(seconds * OutputRate)); }

// After parsing: checks how the options go together and picks the output
// format. Returns -1 to go on, else the exit code (2, with a message).
int checkPlayerOptions(const CommandLine& commandLine, PlayerOptions& options) {
    if (options.outPath && options.wavPath) return commandLine.usageError("--out and --wav exclude each other");
    if (options.wavPath) {
        options.renderPath = options.wavPath;
        options.format = platform::SoundFormat::Wav;
    } else if (options.outPath) {
        options.renderPath = options.outPath;
        const auto format = platform::soundFormatForPath(options.outPath);
        if (!format && !options.toStandardOutput())
            return commandLine.usageError(std::string("--out ") + options.outPath +
                                          ": name a .wav, .flac, .ogg or .opus file, or - for standard output");
        options.format = format.value_or(platform::SoundFormat::Wav);
    }
    if (options.toStandardOutput() && isatty(STDOUT_FILENO))
        return commandLine.usageError("- writes audio to standard output, which is a terminal");
    return -1;
}

// --list-devices: the output devices, one name a line. Returns the exit code:
// 0, or 1 when there is none.
int listOutputDevices(const char* program) {
    const std::vector<std::string> names = platform::LoopingOutput::deviceNames();
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    if (names.empty()) {
        std::fprintf(stderr, "%s: no output devices found\n", program);
        return 1;
    }
    return 0;
}

}  // namespace

uint64_t PlayerOptions::startFrame() const { return start ? secondsToFrames(*start) : 0; }

std::optional<uint64_t> PlayerOptions::frameLimit() const {
    if (!seconds) return std::nullopt;
    return secondsToFrames(*seconds);
}

RenderJob renderJobFor(const PlayerOptions& options, const char* music, const char* program, uint64_t defaultLimit) {
    RenderJob job;
    job.force = options.force;
    job.tags.encoder = std::string(program) + " " + programVersion();
    job.music = music;
    job.path = options.renderPath;
    job.format = options.format;
    job.startFrame = options.startFrame();
    job.frameLimit = options.frameLimit().value_or(defaultLimit);
    return job;
}

void addPlayerOptions(CommandLine& commandLine, PlayerOptions& options, const PlayerWords& words) {
    const std::string music = words.music;
    commandLine.text("--out", "FILE",
                     "render to FILE instead of playing, in the format its name ends in: .wav (16-bit), "
                     ".flac, .ogg (Vorbis) or .opus; a FILE of - writes a WAV stream to standard output",
                     options.outPath);
    commandLine.alias("-o");
    commandLine.text("--wav", "FILE", "render to FILE as 44100 Hz 16-bit stereo WAV, whatever its name",
                     options.wavPath);
    commandLine.flag("--force",
                     "let a render replace an existing file that is not an earlier render (an earlier "
                     "render is replaced without it)",
                     options.force);
    commandLine.alias("-f");
    commandLine.time("--seconds", "TIME", "play or render TIME (seconds or m:ss), then stop", options.seconds, 0,
                     MaxOptionSeconds, false);
    commandLine.time("--start", "TIME",
                     "start TIME (seconds or m:ss) into the " + music + "; what comes before is rendered silently",
                     options.start, 0, MaxOptionSeconds);
    commandLine.flag("--info", "print what the " + music + " holds and exit", options.info);
    commandLine.flag("--status", "show a status line while playing: " + std::string(words.status), options.status);
    commandLine.flag("--quiet", "print no banner", options.quiet);
    commandLine.alias("-q");
    commandLine.text("--device", "NAME", "play on the output device NAME (see --list-devices)", options.device);
    commandLine.flag("--list-devices", "list the output devices and exit", options.listDevices);
    commandLine.arguments(options.files);
}

bool endsAtOnceWithoutDevice(const PlayerOptions& options) {
    return isatty(STDIN_FILENO) != 1 || options.seconds.has_value();
}

bool readGivenFile(const char* path, std::vector<uint8_t>& bytes) {
    if (platform::readFileBytes(path, bytes)) return true;
    std::fprintf(stderr, "error: %s: cannot read: %s\n", path, std::strerror(errno));
    return false;
}

int readPlayerCommandLine(CommandLine& commandLine, int argc, char** argv, PlayerOptions& options, const char* music) {
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (const int code = checkPlayerOptions(commandLine, options); code >= 0) return code;
    if (options.listDevices) return listOutputDevices(commandLine.program());
    if (options.namedFile) options.files.insert(options.files.begin(), options.namedFile);
    if (options.rendering() && options.files.size() > 1)
        return commandLine.usageError(std::string("a render takes one ") + music);
    return -1;
}
