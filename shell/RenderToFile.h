#pragma once
// Offline rendering of either player to a sound file or to standard output,
// with a progress line on standard error when that is a terminal.
//
// The music is rendered unit by unit on the grid live playback uses (the
// synthesizer's 128-frame chunks and the tracker's blocks, several to a
// unit), and a render that starts late renders the units before its start
// without writing them. So a render from any start time holds exactly the frames of a full
// render from that time on.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>

#include "SoundFile.h"

struct RenderSource {
    int unitFrames;
    // Renders the next unit into `out` (unitFrames interleaved stereo frames)
    // and returns the frames rendered: unitFrames, fewer where the music ends,
    // 0 after its end.
    std::function<int(int16_t* out)> renderUnit;
};

struct RenderJob {
    const char* music;  // "song", "module": for messages
    std::string path;   // "-" for standard output
    platform::SoundFormat format = platform::SoundFormat::Wav;
    uint64_t startFrame = 0;           // frames of the music before the first one written
    uint64_t frameLimit = UINT64_MAX;  // the most frames written
    uint64_t expectedFrames = 0;       // frames the render will write, for the progress; 0 = unknown
    int rate = 44100;
    platform::SoundTags tags;  // of FLAC, Vorbis and Opus files
    bool force = false;        // replace an existing file whatever it holds

    // Sets expectedFrames for music `musicFrames` long from its beginning.
    void expectMusicOf(uint64_t musicFrames) {
        expectedFrames = musicFrames > startFrame ? std::min(musicFrames - startFrame, frameLimit) : 0;
    }
};

// Renders and writes the job. An existing file is replaced only when an
// earlier render of one of the players wrote it (or with `force`). Returns the
// exit code: 0, or 1 when the file could not be written, a termination signal stopped the render, or the
// music ends before the start (a message on standard error; no file is left
// behind).
int renderToFile(const RenderJob& job, const RenderSource& source);

// Renders and drops `units` units (the music before a start time). False
// when the music ended before them.
bool skipUnits(const RenderSource& source, uint64_t units);
