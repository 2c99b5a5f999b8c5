// soundfigures: prints the figures of a rendered piece (a 16-bit PCM WAV):
// loudness over the whole and per section, loudness range, energy below
// 45 Hz, spectral slope, stereo image, clicks, and the pitch of a solo note.
//   soundfigures RENDER.wav [--source SOURCE | --sections LIST] [--pitch S [--pitch-seconds S]]
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "CommandLine.h"
#include "FileBytes.h"
#include "SectionMarks.h"
#include "SoundFigures.h"

namespace {

// The printed label and help text name 45 Hz literally, so changing this value means changing them
// too.
constexpr double LowFrequencyLimit = 45.0;
// Click times past this count are not printed; a trailing ", ..." shows that some were left out.
constexpr size_t ClicksListed = 100;

// Copies the file's bytes into text unchanged. On false, the caller reports errno from the failed
// read.
bool readText(const char* path, std::string& text) {
    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(path, bytes)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
}

}  // namespace

// Exit code 1 means a file could not be read, 2 means the WAV or the section source could not be
// used, and 0 means every figure was printed. The figures themselves never change the exit code.
int main(int argc, char** argv) {
    const char* renderArgument = nullptr;
    const char* sourceArgument = nullptr;
    const char* sectionsArgument = nullptr;
    // Both stay empty unless given; the one-second default for pitchSeconds is applied only where
    // the span is worked out.
    std::optional<double> pitchFrom, pitchSeconds;
    CommandLine commandLine(
        "soundfigures", "RENDER.wav [options]",
        "Prints the figures of a render (16-bit PCM WAV): integrated and per-section loudness (LUFS,\n"
        "K-weighted and gated), loudness range, the energy below 45 Hz, the spectral slope from 125 Hz\n"
        "to 8 kHz, side against mid, left against right, clicks and the pitch of a solo note.");
    commandLine.text("--source", "SOURCE",
                     "take the sections from the `# section POSITION NAME` lines of a song source (POSITION\n"
                     "a tick) or a module source (an order position)",
                     sourceArgument);
    commandLine.text("--sections", "LIST", "sections as NAME@SECONDS,NAME@SECONDS,...", sectionsArgument);
    commandLine.number("--pitch", "SECONDS", "measure the pitch of the note sounding from SECONDS on", pitchFrom, 0,
                       1e6);
    commandLine.number("--pitch-seconds", "SECONDS", "how long a stretch the pitch is measured over (default 1)",
                       pitchSeconds, 0.05, 60);
    commandLine.argument("RENDER.wav", renderArgument);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    if (!renderArgument) return commandLine.usageError("needs a RENDER.wav");
    // There can be only one source of sections: the song or module source, or an explicit list.
    if (sourceArgument && sectionsArgument) return commandLine.usageError("--source and --sections exclude each other");

    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(renderArgument, bytes)) {
        std::fprintf(stderr, "soundfigures: cannot read %s: %s\n", renderArgument, std::strerror(errno));
        return 1;
    }
    Sound sound;
    std::string error;
    if (!soundFromWav(bytes, sound, error)) {
        std::fprintf(stderr, "soundfigures: %s: %s\n", renderArgument, error.c_str());
        // A file that reads but does not decode as a 16-bit PCM WAV exits with 2, not 1.
        return 2;
    }
    std::vector<Section> sections;
    if (sourceArgument) {
        std::string text;
        if (!readText(sourceArgument, text)) {
            std::fprintf(stderr, "soundfigures: cannot read %s: %s\n", sourceArgument, std::strerror(errno));
            return 1;
        }
        if (!sectionsFromSource(text, sourceArgument, sound.seconds(), sections, error)) {
            std::fprintf(stderr, "soundfigures: %s\n", error.c_str());
            return 2;
        }
    } else if (sectionsArgument && !sectionsFromTimes(sectionsArgument, sound.seconds(), sections, error)) {
        return commandLine.usageError(error);
    }

    // One meter serves both the whole render and each section below.
    const LoudnessMeter loudness(sound);
    const Spectrum spectrum = averageSpectrum(sound);
    const StereoFigures stereo = stereoFigures(sound, 0, sound.seconds());
    const std::vector<double> clicks = findClicks(sound);
    std::printf("render               %s, %s, %d Hz\n", renderArgument, clockTime(sound.seconds()).c_str(), sound.rate);
    std::printf("loudness             %.1f LUFS\n", loudness.integrated());
    std::printf("loudness range       %.1f LU\n", loudness.range());
    std::printf("below 45 Hz          %.1f %% of the energy\n", 100.0 * energyShareBelow(spectrum, LowFrequencyLimit));
    std::printf("spectral slope       %.1f dB/octave (125 Hz - 8 kHz)\n", spectralSlope(spectrum));
    std::printf("side/mid             %.1f dB\n", stereo.sideToMid);
    std::printf("left/right           %+.1f dB (positive: left louder)\n", stereo.leftToRight);
    // Guarding on frames() avoids calling back() on an empty channel. The value is printed as a
    // fraction of full scale.
    std::printf("last sample          %+.4f of full scale\n", sound.frames() ? double(sound.left.back()) : 0.0);
    std::printf("clicks               %zu", clicks.size());
    // The first listed time is preceded by ": " and each later one by ", ". Three clicks print as
    // "clicks 3: 0.120 s, 1.500 s, 2.000 s".
    for (size_t i = 0; i < clicks.size() && i < ClicksListed; ++i) std::printf("%s%.3f s", i ? ", " : ": ", clicks[i]);
    // This always ends the line, so with no clicks it reads just "clicks 0".
    std::printf("%s\n", clicks.size() > ClicksListed ? ", ..." : "");
    if (!sections.empty()) {
        std::printf("sections             from     to        LUFS  left/right  side/mid\n");
        for (const Section& section : sections) {
            // The stereo figures are measured again over each section's own span.
            const StereoFigures image = stereoFigures(sound, section.from, section.to);
            std::printf("  %-18s %-8s %-8s %6.1f  %+6.1f dB   %6.1f dB\n", section.name.c_str(),
                        clockTime(section.from).c_str(), clockTime(section.to).c_str(),
                        loudness.integrated(section.from, section.to), image.leftToRight, image.sideToMid);
        }
    }
    if (pitchFrom) {
        // The span is worked out from the start and the length. `--pitch 12.5` without
        // --pitch-seconds measures from 12.5 s to 13.5 s.
        const double to = *pitchFrom + pitchSeconds.value_or(1.0);
        const Pitch pitch = measurePitch(sound, *pitchFrom, to);
        if (pitch.found)
            std::printf("pitch                %.2f Hz: %s %+.1f cents (%.2f ... %.2f s)\n", pitch.hz,
                        pitchName(pitch.note).c_str(), pitch.cents, *pitchFrom, to);
        else std::printf("pitch                none found (%.2f ... %.2f s)\n", *pitchFrom, to);
    }
    return 0;
}
