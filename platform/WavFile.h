#pragma once
// Writes a 44100 Hz (or other rate) 16-bit stereo WAV file. The data goes to a
// temporary file beside the target, which replaces the target only when
// finish() succeeds: a failed or interrupted render never leaves a file that
// looks complete.
#include <cstdint>
#include <cstdio>
#include <string>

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
