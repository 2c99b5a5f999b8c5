#pragma once
// Sample expansion: one compressed data block of a module sample becomes
// 16-bit mono PCM, amplified with clamping and optionally cross-faded into
// its loop.
#include <cstdint>

#include "SampleCodec.h"

// The six source formats, selected by a data block's codec index; all mono at 8000 Hz.
constexpr uint32_t CodecCount = 6;
extern const platform::WaveFormat CodecFormatTable[CodecCount];

enum CodecIndex : uint32_t {
    CodecALaw = 0,
    CodecMuLaw = 1,
    CodecMsAdpcm = 2,
    CodecImaAdpcm = 3,
    CodecGsm610 = 4,
    CodecTrueSpeech = 5,
};

// Filled by the loader; decodedFrames and data are written by decode_sample.
struct DecodeRequest {
    uint32_t loopStart;      // frames
    uint32_t crossfadeEnd;   // frames; clamped to the decoded frame count
    uint32_t loopBits;       // the sample type & 3; 0 = not looped
    uint32_t decodedFrames;  // out: decodedBytes / 2
    int16_t* data;           // out: decodedBytes + 1024 zero-filled bytes (alloc_zeroed); null when out of memory
    const uint8_t* source;   // the compressed data
    uint32_t decodedBytes;
    uint32_t compressedBytes;
    uint32_t codec;             // CodecIndex
    uint32_t crossfadePercent;  // capped at 100
    uint32_t amplification;     // gain (amplification + 16) / 16
};

// Spare zero bytes after the decoded data, read by the interpolating mixer.
constexpr uint32_t DecodePaddingBytes = 1024;

// Expands request.source into request.data. A conversion the codec refuses
// leaves the buffer zero-filled (the sample plays as silence of its stored
// length); the result says whether the codec produced data.
bool decode_sample(DecodeRequest& request);

// The amplification pass alone: every frame times (amplification + 16) / 16,
// clamped to 16 bits, rounded to nearest.
void amplify_sample(int16_t* data, uint32_t frames, uint32_t amplification);

// The loop cross-fade alone: blends the frames before `crossfadeEnd` with the
// reversed stretch starting at `loopStart`. Nothing happens when percent is 0
// or loopStart lies beyond the (clamped) end.
void crossfade_loop(int16_t* data, uint32_t frames, uint32_t loopStart, uint32_t crossfadeEnd, uint32_t percent);
