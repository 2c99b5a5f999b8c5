#include "WavBytes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

void put16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
    put16(p, v & 0xffff);
    put16(p + 2, v >> 16);
}

uint32_t get16(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return get16(p) | get16(p + 2) << 16; }

void makeHeader(uint8_t* header, int rate, uint64_t frames, int channels = 2) {
    const uint32_t frameBytes = uint32_t(2 * channels);
    const uint32_t dataBytes = uint32_t(frames * frameBytes);
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);  // PCM
    put16(header + 22, uint32_t(channels));
    put32(header + 24, uint32_t(rate));
    put32(header + 28, uint32_t(rate) * frameBytes);
    put16(header + 32, frameBytes);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
}

}  // namespace

std::vector<uint8_t> encodeWav(const std::vector<int16_t>& samples, int rate, int channels) {
    std::vector<uint8_t> bytes(44 + samples.size() * 2);
    makeHeader(bytes.data(), rate, samples.size() / size_t(channels), channels);
    for (size_t i = 0; i < samples.size(); ++i) put16(bytes.data() + 44 + 2 * i, uint16_t(samples[i]));
    return bytes;
}

bool decodeWav(const std::vector<uint8_t>& bytes, WavData& wav, std::string& error) {
    auto fail = [&error](const std::string& what, size_t offset) {
        error = what + " at byte " + std::to_string(offset);
        return false;
    };
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file", 0);
    bool haveFormat = false;
    size_t offset = 12;
    while (offset + 8 <= bytes.size()) {
        const uint8_t* chunk = bytes.data() + offset;
        const uint32_t size = get32(chunk + 4);
        const size_t body = offset + 8;
        if (size > bytes.size() - body) return fail("chunk runs past the end of the file", offset + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) return fail("format chunk shorter than 16 bytes", offset + 4);
            const uint32_t tag = get16(chunk + 8), channels = get16(chunk + 10), bits = get16(chunk + 22);
            if (tag != 1) return fail("format " + std::to_string(tag) + " is not PCM", body);
            if (bits != 16) return fail(std::to_string(bits) + "-bit samples, not 16-bit", body + 14);
            if (channels == 0) return fail("no channels", body + 2);
            wav.channels = int(channels);
            wav.rate = int(get32(chunk + 12));
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return fail("data before the format chunk", offset);
            const size_t frameBytes = size_t(wav.channels) * 2;
            const size_t count = size / frameBytes * size_t(wav.channels);
            wav.samples.resize(count);
            for (size_t i = 0; i < count; ++i) wav.samples[i] = int16_t(get16(bytes.data() + body + 2 * i));
            return true;
        }
        offset = body + size + (size & 1);
    }
    return fail(haveFormat ? "no data chunk" : "no format chunk", bytes.size());
}
