#pragma once
// The options both players share: the files to play, rendering to a file or
// a pipe, length and start, --info, the status line, quiet and the choice of
// output device.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "RenderToFile.h"
#include "SoundFile.h"

constexpr int OutputRate = 44100;
// Longest length or start the options take: a day.
constexpr double MaxOptionSeconds = 24 * 60 * 60;

struct PlayerOptions {
    const char* outPath = nullptr;
    const char* wavPath = nullptr;
    std::optional<double> seconds;
    std::optional<double> start;
    bool info = false;
    bool status = false;
    const char* device = nullptr;
    bool listDevices = false;
    bool force = false;
    bool quiet = false;
    // The files to play: the one the program's option names (--song,
    // --module), then the plain arguments.
    const char* namedFile = nullptr;
    std::vector<const char*> files;

    // Set by checkPlayerOptions: where to render ("-" for standard output;
    // empty to play live) and in which format.
    std::string renderPath;
    platform::SoundFormat format = platform::SoundFormat::Wav;

    bool rendering() const { return !renderPath.empty(); }
    bool toStandardOutput() const { return renderPath == platform::StandardOutputPath; }
    // The start, rounded to a frame; 0 without --start.
    uint64_t startFrame() const;
    // Frames to play or render; none without --seconds.
    std::optional<uint64_t> frameLimit() const;
};

// What the help says of the program's music and status line.
struct PlayerWords {
    const char* music;   // "song", "module"
    const char* status;  // what the status line shows
};

// Declares the shared options.
void addPlayerOptions(CommandLine& commandLine, PlayerOptions& options, const PlayerWords& words);

// The render the options ask for, of the player's `music` ("song",
// "module"): where, in which format, from which frame, and at most how many
// frames (`defaultLimit` without --seconds); tagged as `program`'s render.
RenderJob renderJobFor(const PlayerOptions& options, const char* music, const char* program,
                       uint64_t defaultLimit = UINT64_MAX);

// Parses the command line, checks how the options go together (picking the
// output format) and answers --list-devices; `files` then holds the named
// file first. A render takes one file: the player's `music` ("song",
// "module"). Returns -1 to go on, else the exit code.
int readPlayerCommandLine(CommandLine& commandLine, int argc, char** argv, PlayerOptions& options, const char* music);

// Without a sound device a player waits for ESC only where someone can press
// it and nothing else would end the play: true (end at once) when standard
// input is not a terminal or --seconds is given.
bool endsAtOnceWithoutDevice(const PlayerOptions& options);

// Reads the file given to a player; false after "error: FILE: cannot read:
// why" on standard error.
bool readGivenFile(const char* path, std::vector<uint8_t>& bytes);
