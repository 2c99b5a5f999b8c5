#pragma once
// Turns the loaded song into 16-bit stereo PCM at 44100 frames per second and
// streams it through the audio ring.
#include <cstdint>

#include "LoopingOutput.h"
#include "Song.h"

class AudioRing;

// Fills `out` with `frames` interleaved 16-bit stereo frames of the song: applies
// the sequence events at each tick start, renders the graph in pieces of at most
// 128 frames that never cross a tick boundary, mixes the master's inputs and
// converts with clipping. At the song's end tick it calls the player's
// `songEnd` hook, which ends the process; when that hook returns instead
// (offline rendering), renderChunk returns the frames written before the end.
int renderChunk(int16_t* out, int frames);

// The 16-bit conversion of the final mix: clips to -32768 ... 32767, rounds to
// nearest with ties to even; a NaN becomes 0.
int16_t convertSample(float value);

// Frames per tick at the song's starting tempo (the master's initial bytes).
int32_t startingSamplesPerTick(const Song& song);

class Player {
public:
    // Stores the loaded song and sequence.
    void bind(Song* song, Sequence* sequence);

    // Sets the current tick and samplesPerTick; with sound allocates the mix
    // buffer and opens the audio ring, which pre-renders 254 chunks. Returns the
    // start time in seconds.
    float init(uint32_t startTick, bool silent);

    // Like init with sound, but without a device: for rendering with renderChunk
    // directly (files, tests, benchmarks).
    void initOffline(uint32_t startTick);
    // After initOffline: opens the audio ring, which pre-renders 254 chunks
    // from where rendering stands (a start later in the song).
    void openRing();

    void start();
    void stop();
    // Seconds of song the listener has heard (device position), or the silent clock.
    float songTime();

    // Called by renderChunk at the song's end tick. The default ends the process
    // with exit code 0 at once.
    void (*songEnd)() = endProcessAtSongEnd;
    static void endProcessAtSongEnd();

    Song* song = nullptr;
    Sequence* sequence = nullptr;
    uint8_t silent = 0;
    float startTime = 0.0f;
    platform::LoopingOutput device;
    const char* deviceName = nullptr;  // output device to open; null: the default
    int (*renderEntry)(int16_t*, int) = renderChunk;
    AudioRing* ring = nullptr;
    float* mix = nullptr;  // 44100 stereo frames
};
