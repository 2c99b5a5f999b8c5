#pragma once
// 16-bit PCM WAV files held in memory: the sample files the module tools read
// and write.
#include <cstdint>
#include <string>
#include <vector>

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
