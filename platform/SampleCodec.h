#pragma once
// Conversion between 16-bit mono PCM and the telephone-quality codecs the
// tracker module stores its samples in: G.711 A-law and mu-law, Microsoft
// ADPCM, IMA ADPCM, GSM 06.10 (65-byte blocks) and DSP Group TrueSpeech.
// A source or target format is described by a wave-format record; every
// block-based codec works on whole blocks of `blockAlign` bytes, decoded and
// encoded as each format is published. Built on libavcodec.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

enum WaveFormatTag : uint16_t {
    WaveFormatPcm = 0x0001,
    WaveFormatMsAdpcm = 0x0002,
    WaveFormatALaw = 0x0006,
    WaveFormatMuLaw = 0x0007,
    WaveFormatImaAdpcm = 0x0011,
    WaveFormatTrueSpeech = 0x0022,
    WaveFormatGsm610 = 0x0031,
};

// A wave-format record: the fields a compressed stream is described by.
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSecond;
    uint32_t averageBytesPerSecond;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
    uint8_t extra[32];
};

// Frames of 16-bit PCM one block of `format` expands to (1 for the G.711
// formats, whose block is one byte); 0 for a format this layer does not handle.
uint32_t framesPerBlock(const WaveFormat& format);

// Expands the whole blocks of `source` (a trailing partial block is left
// unconverted) into `pcm`, writing at most `pcmBytes` bytes; the rest of `pcm`
// is left as it was. Returns the bytes written, or -1 when the format is not
// handled or the decoder rejects the data.
long decodeToPcm16(const WaveFormat& format, const uint8_t* source, size_t sourceBytes, int16_t* pcm, size_t pcmBytes);

// Compresses `frames` mono samples into `format`, padding the last block with
// silence. False when libavcodec cannot encode the format (it has no TrueSpeech
// encoder; the module tools bring their own).
bool encodeFromPcm16(const WaveFormat& format, const int16_t* pcm, size_t frames, std::vector<uint8_t>& out);

}  // namespace platform
