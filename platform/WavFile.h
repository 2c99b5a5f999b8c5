#pragma once
// Writes a 44100 Hz (or other rate) 16-bit stereo WAV file. The data goes to a
// temporary file beside the target, which replaces the target only when
// finish() succeeds: a failed or interrupted render never leaves a file that
// looks complete.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class WavFile {
public:
    ~WavFile();
    bool create(const std::string& path, int rate = 44100);
    bool write(const int16_t* frames, int frameCount);
    // Completes the header and moves the file into place.
    bool finish();
    // Removes the unfinished file.
    void abandon();

private:
    std::FILE* file_ = nullptr;
    std::string path_;
    std::string temporary_;
    uint64_t frames_ = 0;
    int rate_ = 44100;
    bool failed_ = false;
};

// A whole 16-bit PCM WAV file in memory: the 44-byte header and the samples
// (interleaved when there is more than one channel).
std::vector<uint8_t> encodeWav(const std::vector<int16_t>& samples, int rate, int channels);

// The contents of a 16-bit PCM WAV file.
struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a RIFF WAVE file of 16-bit PCM, skipping chunks it does not need.
// False with `error` (what is wrong and its byte offset) for anything else.
bool decodeWav(const std::vector<uint8_t>& bytes, WavData& wav, std::string& error);
