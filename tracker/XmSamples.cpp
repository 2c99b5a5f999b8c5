#include "XmSamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

namespace {

constexpr uint32_t AdpcmTableBytes = 16;
constexpr size_t OggSizeBytes = 4;  // the original data's size, before the Ogg stream

// Compressed formats recognised after the 4-byte size but not decoded.
struct Signature {
    const char* bytes;
    size_t size;
    const char* format;
};
constexpr Signature CompressedSignatures[] = {{"fLaC", 4, "FLAC"}, {"ID3", 3, "MP3"}};

bool starts_with(const uint8_t* data, size_t available, size_t at, const char* bytes, size_t size) {
    return available >= at + size && std::memcmp(data + at, bytes, size) == 0;
}

// Delta-decodes `frames` values of one channel, 8-bit (shifted to 16) or 16-bit.
void decode_delta(const uint8_t* source, uint32_t frames, bool sixteenBit, int16_t* out) {
    if (sixteenBit) {
        uint16_t value = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            value = uint16_t(value + (source[2 * i] | source[2 * i + 1] << 8));
            out[i] = int16_t(value);
        }
    } else {
        uint8_t value = 0;
        for (uint32_t i = 0; i < frames; ++i) {
            value = uint8_t(value + source[i]);
            out[i] = int16_t(uint16_t(value) << 8);
        }
    }
}

// Stereo: the left channel's deltas, then the right's, mixed down to (left + right) / 2.
uint32_t decode_pcm(const XmSampleLayout& layout, const uint8_t* data, size_t available, int16_t* out,
                    uint32_t capacity) {
    const bool sixteenBit = layout.sixteenBit;
    const uint32_t bytes = sixteenBit ? 2 : 1;
    const uint32_t left = std::min(xm_frames_within(layout, available), capacity);
    decode_delta(data, left, sixteenBit, out);
    if (!layout.stereo) return left;
    // The right channel follows all of the left one; what the file lacks of it is silence.
    const uint64_t rightStart = uint64_t(layout.frames) * bytes;
    const uint32_t right =
        available > rightStart ? uint32_t(std::min<uint64_t>(left, (available - rightStart) / bytes)) : 0;
    std::vector<int16_t> rightFrames(right);
    decode_delta(data + rightStart, right, sixteenBit, rightFrames.data());
    for (uint32_t i = 0; i < left; ++i) {
        const int sum = out[i] + (i < right ? rightFrames[i] : 0);
        out[i] = int16_t(std::lrint(sum * 0.5));
    }
    return left;
}

// Each nibble picks a delta from the table; the running 8-bit value becomes 16-bit by a shift of 8.
uint32_t decode_adpcm(const XmSampleLayout& layout, const uint8_t* data, size_t available, int16_t* out,
                      uint32_t capacity) {
    const int8_t* table = reinterpret_cast<const int8_t*>(data);
    const uint8_t* nibbles = data + AdpcmTableBytes;
    const uint32_t frames = std::min(xm_frames_within(layout, available), capacity);
    uint8_t value = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        const int nibble = (nibbles[i / 2] >> (4 * (i & 1))) & 0x0F;
        value = uint8_t(value + uint8_t(table[nibble]));
        out[i] = int16_t(uint16_t(value) << 8);
    }
    return frames;
}

// The Ogg stream as libvorbisfile reads it: from memory, front to back.
struct MemoryStream {
    const uint8_t* data;
    size_t size;
    size_t position;
};

size_t read_memory(void* destination, size_t size, size_t count, void* source) {
    MemoryStream& stream = *static_cast<MemoryStream*>(source);
    const size_t bytes = size == 0 ? 0 : std::min(count, (stream.size - stream.position) / size) * size;
    std::memcpy(destination, stream.data + stream.position, bytes);
    stream.position += bytes;
    return bytes / (size == 0 ? 1 : size);
}

// Decodes an Ogg Vorbis stream, all its channels mixed down, float samples
// scaled by 32768, rounded to nearest and clamped to 16 bits.
uint32_t decode_ogg(const uint8_t* data, size_t available, int16_t* out, uint32_t capacity, std::string& problem) {
    MemoryStream stream{data + OggSizeBytes, available - OggSizeBytes, 0};
    const ov_callbacks callbacks{read_memory, nullptr, nullptr, nullptr};
    OggVorbis_File file;
    if (ov_open_callbacks(&stream, &file, nullptr, 0, callbacks) != 0) {
        problem = "an Ogg stream that is not Vorbis or is damaged";
        return 0;
    }
    uint32_t frames = 0;
    while (frames < capacity) {
        float** pcm = nullptr;
        int section = 0;
        const long got = ov_read_float(&file, &pcm, int(std::min<uint32_t>(capacity - frames, 4096)), &section);
        if (got == OV_HOLE) continue;
        if (got <= 0) break;
        const vorbis_info* info = ov_info(&file, -1);
        const int channels = info && info->channels > 0 ? info->channels : 1;
        for (long i = 0; i < got; ++i) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) sum += pcm[c][i];
            const double value = std::nearbyint(sum / channels * 32768.0);
            out[frames++] = int16_t(std::clamp(value, -32768.0, 32767.0));
        }
    }
    ov_clear(&file);
    return frames;
}

}  // namespace

XmSampleLayout xm_sample_layout(uint32_t lengthBytes, uint8_t type, uint8_t reserved, const uint8_t* data,
                                size_t available) {
    XmSampleLayout layout;
    const bool sixteenBit = type & XmSampleSixteenBit;
    const bool stereo = type & XmSampleStereo;
    layout.sixteenBit = sixteenBit;
    layout.stereo = stereo;
    layout.frameBytes = (sixteenBit ? 2 : 1) * (stereo ? 2 : 1);
    layout.storedBytes = lengthBytes;
    layout.frames = lengthBytes / layout.frameBytes;
    if (starts_with(data, available, OggSizeBytes, "OggS", 4)) {
        layout.packing = XmPacking::OggVorbis;
        const uint32_t originalBytes = uint32_t(data[0] | data[1] << 8 | data[2] << 16) | uint32_t(data[3]) << 24;
        layout.frames = originalBytes / layout.frameBytes;
        return layout;
    }
    for (const Signature& signature : CompressedSignatures) {
        if (starts_with(data, available, OggSizeBytes, signature.bytes, signature.size)) {
            layout.packing = XmPacking::Unsupported;
            layout.format = signature.format;
            return layout;
        }
    }
    // ADPCM data: the length field counts frames, two to a byte after the table.
    if (reserved == XmSampleAdpcmMark && !sixteenBit && !stereo) {
        layout.packing = XmPacking::Adpcm;
        layout.frames = lengthBytes;
        layout.storedBytes = AdpcmTableBytes + (uint64_t(lengthBytes) + 1) / 2;
    }
    return layout;
}

uint32_t xm_frames_within(const XmSampleLayout& layout, size_t available) {
    switch (layout.packing) {
    case XmPacking::Delta:  // the left channel first
        return uint32_t(std::min<uint64_t>(layout.frames, available / (layout.sixteenBit ? 2 : 1)));
    case XmPacking::Adpcm:
        return uint32_t(std::min<uint64_t>(
            layout.frames, available < AdpcmTableBytes ? 0 : 2 * uint64_t(available - AdpcmTableBytes)));
    case XmPacking::OggVorbis: return layout.frames;
    case XmPacking::Unsupported: break;
    }
    return 0;
}

uint32_t xm_decode_sample(const XmSampleLayout& layout, const uint8_t* data, size_t available, int16_t* out,
                          uint32_t capacity, std::string& problem) {
    switch (layout.packing) {
    case XmPacking::Delta: return decode_pcm(layout, data, available, out, capacity);
    case XmPacking::Adpcm: return decode_adpcm(layout, data, available, out, capacity);
    case XmPacking::OggVorbis: return decode_ogg(data, available, out, capacity, problem);
    case XmPacking::Unsupported: break;
    }
    return 0;
}
