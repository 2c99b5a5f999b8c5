#include "WavFile.h"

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

void makeHeader(uint8_t* header, int rate, uint64_t frames) {
    const uint32_t dataBytes = uint32_t(frames * 4);
    std::memcpy(header, "RIFF", 4);
    put32(header + 4, 36 + dataBytes);
    std::memcpy(header + 8, "WAVEfmt ", 8);
    put32(header + 16, 16);
    put16(header + 20, 1);  // PCM
    put16(header + 22, 2);
    put32(header + 24, uint32_t(rate));
    put32(header + 28, uint32_t(rate) * 4);
    put16(header + 32, 4);
    put16(header + 34, 16);
    std::memcpy(header + 36, "data", 4);
    put32(header + 40, dataBytes);
}

constexpr uint64_t maxFrames = (0xffffffffull - 36) / 4;

}  // namespace

WavFile::~WavFile() {
    if (file_) abandon();
}

bool WavFile::create(const std::string& path, int rate) {
    path_ = path;
    temporary_ = path + ".part";
    rate_ = rate;
    frames_ = 0;
    failed_ = false;
    file_ = std::fopen(temporary_.c_str(), "wb");
    if (!file_) return false;
    uint8_t header[44];
    makeHeader(header, rate_, 0);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header) failed_ = true;
    return !failed_;
}

bool WavFile::write(const int16_t* frames, int frameCount) {
    if (!file_ || failed_) return false;
    if (frames_ + uint64_t(frameCount) > maxFrames) {
        failed_ = true;
        errno = EFBIG;
        return false;
    }
    uint8_t bytes[4 * 1024];
    int done = 0;
    while (done < frameCount) {
        const int n = frameCount - done < 1024 ? frameCount - done : 1024;
        for (int i = 0; i < 2 * n; ++i) {
            const uint16_t v = uint16_t(frames[2 * done + i]);
            bytes[2 * i] = uint8_t(v);
            bytes[2 * i + 1] = uint8_t(v >> 8);
        }
        if (std::fwrite(bytes, 4, size_t(n), file_) != size_t(n)) {
            failed_ = true;
            return false;
        }
        done += n;
    }
    frames_ += uint64_t(frameCount);
    return true;
}

bool WavFile::finish() {
    if (!file_) return false;
    uint8_t header[44];
    makeHeader(header, rate_, frames_);
    bool ok = !failed_ && std::fseek(file_, 0, SEEK_SET) == 0 &&
              std::fwrite(header, 1, sizeof header, file_) == sizeof header && std::fflush(file_) == 0 &&
              fsync(fileno(file_)) == 0;
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    if (ok && std::rename(temporary_.c_str(), path_.c_str()) == 0) return true;
    const int saved = errno;
    std::remove(temporary_.c_str());
    errno = saved;
    return false;
}

void WavFile::abandon() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
    std::remove(temporary_.c_str());
}
