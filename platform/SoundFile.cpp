/*
 * Writes rendered 16-bit stereo frames to a file, a device or standard output, and reads sound
 * files back through libsndfile. create() decides how the path is written. A WAV stream to
 * standard output or to a non-regular file is written here with its own 44-byte header; everything
 * else goes through libsndfile on a descriptor, which for a regular file is a temporary file
 * beside the target. write() passes frames through directly, or through a libswresample context
 * when Opus needs 48000 Hz. finish() flushes the resampler, completes the header, syncs, closes
 * and renames into place, while any failure in create() or finish() goes to abandon(), which
 * closes everything and removes the temporary file.
 */
#include "SoundFile.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace platform {
namespace {

// Opus runs at 48000 Hz; other rates are resampled to it.
constexpr int OpusRate = 48000;
// A WAV file counts its data bytes in 32 bits.
constexpr uint64_t MaxWavFrames = (0xFFFFFFFFull - 36) / 4;
constexpr size_t WavHeaderBytes = 44;
// Frames resampled per call, to bound the scratch buffer, and room for what
// the resampler holds back until the end.
constexpr int ResampleBlockFrames = 4096;
constexpr int ResampleTailFrames = 64;
// Symbolic links followed before giving up, as the system does.
constexpr int MaxLinkDepth = 40;
// Bytes of an existing file searched for an earlier render's encoder tag.
constexpr size_t RenderTagSearchBytes = 65536;

static_assert(std::endian::native == std::endian::little, "WAV data is written as the frames lie in memory");

// Only the text's ASCII capitals are lowered, so suffix must be given in lower case; ".WAV" and
// ".Wav" both match ".wav".
bool endsWith(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = text[text.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// WAV and FLAC are both written as 16-bit PCM; Vorbis and Opus go in Ogg containers.
int libsndfileFormat(SoundFormat format) {
    switch (format) {
    case SoundFormat::Wav: return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    case SoundFormat::Flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case SoundFormat::Vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case SoundFormat::Opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    }
    return 0;
}

// Reads errno, so it must come right after the failing system call, before anything else can
// change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The top byte is widened to uint32_t first; shifted as int, a byte of 0x80 or more would reach
// the sign bit.
uint32_t get32(const uint8_t* at) { return uint32_t(at[0] | at[1] << 8 | at[2] << 16) | uint32_t(at[3]) << 24; }

uint16_t get16(const uint8_t* at) { return uint16_t(at[0] | at[1] << 8); }

// Loops over short writes and retries calls interrupted by a signal; any other error, or a write
// of zero bytes, gives false.
bool writeAll(int descriptor, const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::write(descriptor, bytes + done, size - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        done += size_t(wrote);
    }
    return true;
}

// The 44-byte header of a 16-bit stereo WAV file; a data size of 0xFFFFFFFF
// gives the length as unknown.
void wavHeader(uint8_t (&header)[WavHeaderBytes], int rate, uint32_t dataBytes) {
    // Fixed fields: a 16-byte fmt chunk, PCM (1), 2 channels, block align 4, 16 bits. With
    // dataBytes 4000 the RIFF size at offset 4 becomes 4036 and the data size at 40 becomes 4000.
    const uint8_t plain[WavHeaderBytes] = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A', 'V', 'E', 'f', 'm', 't',
                                           ' ', 16,  0,   0,   0,  1, 0,   2,   0,   0,   0,   0,   0,   0,   0,
                                           0,   0,   4,   0,   16, 0, 'd', 'a', 't', 'a', 0,   0,   0,   0};
    std::memcpy(header, plain, sizeof header);
    put32(header + 4, dataBytes == 0xFFFFFFFF ? dataBytes : dataBytes + 36);
    put32(header + 24, uint32_t(rate));
    // The byte rate is 4 bytes per stereo frame: 44100 gives 176400.
    put32(header + 28, uint32_t(rate) * 4);
    put32(header + 40, dataBytes);
}

// Follows a chain of symbolic links to the path it ends in, which need not
// exist yet. False (errno set) when a link cannot be read or the chain loops.
bool followLinks(std::string& path) {
    for (int depth = 0; depth < MaxLinkDepth; ++depth) {
        struct stat info;
        // Stops at the first path that is not a link, including one that does not exist (lstat
        // fails), so a new file's name comes back unchanged.
        if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        char target[PATH_MAX];
        // readlink adds no terminator, so only its returned length is used.
        const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
        if (length < 0) return false;
        std::string next(target, size_t(length));
        const size_t slash = path.rfind('/');
        // A relative target is resolved against the link's directory: out/a.wav pointing to
        // ../b.wav becomes out/../b.wav.
        if (next[0] != '/' && slash != std::string::npos) next = path.substr(0, slash + 1) + next;
        path = next;
    }
    errno = ELOOP;
    return false;
}

}  // namespace

DecodedSound readSoundFile(const std::string& path) {
    DecodedSound sound;
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) {
        // With no handle to ask, sf_strerror(nullptr) reports why the last open failed.
        sound.error = sf_strerror(nullptr);
        return sound;
    }
    sound.rate = info.samplerate;
    sound.channels = info.channels;
    // Read to the end rather than trusting the announced frame count.
    std::vector<int16_t> block(size_t(4096) * size_t(std::max(info.channels, 1)));
    sf_count_t got;
    while ((got = sf_readf_short(file, block.data(), 4096)) > 0)
        sound.samples.insert(sound.samples.end(), block.begin(), block.begin() + got * info.channels);
    // A read that stopped on an error rather than at the end leaves ok false, with what was read
    // still in samples.
    sound.ok = sf_error(file) == SF_ERR_NO_ERROR;
    if (!sound.ok) sound.error = sf_strerror(file);
    sf_close(file);
    return sound;
}

std::optional<SoundFormat> soundFormatForPath(std::string_view path) {
    if (endsWith(path, ".wav")) return SoundFormat::Wav;
    if (endsWith(path, ".flac")) return SoundFormat::Flac;
    if (endsWith(path, ".ogg") || endsWith(path, ".oga")) return SoundFormat::Vorbis;
    if (endsWith(path, ".opus")) return SoundFormat::Opus;
    return std::nullopt;
}

const char* soundFormatName(SoundFormat format) {
    switch (format) {
    case SoundFormat::Wav: return "WAV";
    case SoundFormat::Flac: return "FLAC";
    case SoundFormat::Vorbis: return "Ogg Vorbis";
    case SoundFormat::Opus: return "Opus";
    }
    return "";
}

bool isEarlierRender(const std::string& path, const std::vector<std::string>& renderers) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    std::vector<uint8_t> bytes(RenderTagSearchBytes);
    size_t got = 0;
    // Reads up to 64 KiB, retrying interrupted reads; a shorter file is searched as far as it
    // goes.
    while (got < bytes.size()) {
        const ssize_t n = read(descriptor, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    ::close(descriptor);
    bytes.resize(got);
    const uint8_t* b = bytes.data();
    // A WAV file counts only when its header matches wavHeader's layout field by field: 16-byte
    // fmt, PCM, two channels, 16 bits, data at 36. The rate is not checked, and no tag search is
    // done for WAV.
    if (got >= WavHeaderBytes && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVEfmt ", 8) == 0)
        return get32(b + 16) == 16 && get16(b + 20) == 1 && get16(b + 22) == 2 && get16(b + 34) == 16 &&
               std::memcmp(b + 36, "data", 4) == 0;
    // Only FLAC and Ogg files are searched, as raw bytes, for a renderer's name.
    if (got < 4 || (std::memcmp(b, "fLaC", 4) != 0 && std::memcmp(b, "OggS", 4) != 0)) return false;
    const std::string_view text(reinterpret_cast<const char*>(b), got);
    for (const std::string& renderer : renderers)
        if (!renderer.empty() && text.find(renderer) != std::string_view::npos) return true;
    return false;
}

SoundFileWriter::~SoundFileWriter() { abandon(); }

// Keeps the first error only, so a later consequence does not hide the cause; returns false so
// callers can return fail(...).
bool SoundFileWriter::fail(const std::string& what) {
    if (error_.empty()) error_ = what;
    return false;
}

bool SoundFileWriter::create(const std::string& path, SoundFormat format, int rate, const SoundFileOptions& options) {
    // Drops whatever an earlier create() left unfinished, and clears the old error, which fail()
    // would otherwise keep.
    abandon();
    error_.clear();
    // Standard output is always a WAV stream, whatever format was asked for.
    format_ = path == StandardOutputPath ? SoundFormat::Wav : format;
    frames_ = 0;

    bool opened = false;
    struct stat info;
    if (path == StandardOutputPath) {
        opened = openStream(STDOUT_FILENO, false, rate);
    } else if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return fail("cannot create: it is a directory");
    } else if (stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        // A device, FIFO or socket: written to, never replaced.
        if (S_ISBLK(info.st_mode) && !options.force)
            return fail("is a block device (a disk): --force (-f) writes over it");
        // O_NOCTTY keeps a terminal opened here from becoming the process's controlling terminal;
        // the node already exists, so it is opened without creating it.
        const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0) return fail(systemError("cannot open"));
        // The terminal check needs a descriptor, so it comes after the open.
        if (isatty(descriptor)) {
            ::close(descriptor);
            return fail("is a terminal: name a file, or a pipe");
        }
        opened = openStream(descriptor, true, rate);
    } else {
        std::string target = path;
        if (!followLinks(target)) return fail(systemError("cannot follow the symbolic link"));
        // umask can only be read by setting it, so it is set to 0 and put back at once; under a
        // mask of 022 a new file gets 0644.
        const mode_t mask = umask(0);
        umask(mask);
        mode_t mode = 0666 & ~mask;
        if (stat(target.c_str(), &info) == 0) {
            // An empty existing file is replaced freely; any other needs --force or must look like
            // an earlier render.
            if (info.st_size > 0 && !options.force && !isEarlierRender(target, options.renderers))
                return fail("exists and is not a render of these players: --force (-f) replaces it");
            mode = info.st_mode & 07777;  // the replaced file's permissions
        }
        opened = createTemporary(target, mode);
    }
    if (!opened) {
        abandon();
        return false;
    }
    // A WAV stream to standard output or a device is fully set up here; a regular file, WAV
    // included, is written by libsndfile.
    if (wavStream_) return true;
    if (!openLibsndfile(rate, options.tags)) {
        abandon();
        return false;
    }
    return true;
}

bool SoundFileWriter::createTemporary(const std::string& target, mode_t mode) {
    // A unique temporary name beside the target.
    temporary_ = target + ".partXXXXXX";
    // mkostemp writes the name it created into the string's own buffer, and abandon() and finish()
    // later remove or rename that name.
    descriptor_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (descriptor_ < 0) {
        temporary_.clear();
        return fail(systemError("cannot create"));
    }
    ownsDescriptor_ = true;
    target_ = target;
    // mkostemp creates the file for its owner only; fchmod gives it the target's mode before
    // anything is written.
    fchmod(descriptor_, mode);
    return true;
}

// Writing straight to a descriptor: a WAV stream is written here, other
// formats by libsndfile.
bool SoundFileWriter::openStream(int descriptor, bool owned, int rate) {
    // For formats other than WAV this only records the descriptor, which openLibsndfile then
    // writes through.
    descriptor_ = descriptor;
    ownsDescriptor_ = owned;
    if (format_ != SoundFormat::Wav) return true;
    wavStream_ = true;
    // A regular file (standard output sent to one) gets its sizes filled in at
    // the end, unless it appends, where the header's place is not ours to seek.
    struct stat info;
    const int flags = fcntl(descriptor, F_GETFL);
    // Standard output sent to a file need not start at offset 0, so the header's offset is taken
    // from the current position, for finishStream.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && flags >= 0 && !(flags & O_APPEND))
        streamStart_ = lseek(descriptor, 0, SEEK_CUR);
    uint8_t header[WavHeaderBytes];
    wavHeader(header, rate, 0xFFFFFFFF);
    if (!writeAll(descriptor, header, sizeof header)) return fail(systemError("cannot write"));
    return true;
}

bool SoundFileWriter::openLibsndfile(int rate, const SoundTags& tags) {
    SF_INFO info = {};
    info.samplerate = format_ == SoundFormat::Opus ? OpusRate : rate;
    info.channels = 2;
    info.format = libsndfileFormat(format_);
    // SF_FALSE makes libsndfile leave the descriptor open on close; the writer closes it, and only
    // when it owns it.
    file_ = sf_open_fd(descriptor_, SFM_WRITE, &info, SF_FALSE);
    if (!file_) return fail(std::string("cannot create: ") + sf_strerror(nullptr));
    // WAV keeps its plain header: tags would add a chunk before the data.
    if (format_ != SoundFormat::Wav) {
        if (!tags.title.empty()) sf_set_string(file_, SF_STR_TITLE, tags.title.c_str());
        if (!tags.artist.empty()) sf_set_string(file_, SF_STR_ARTIST, tags.artist.c_str());
        if (!tags.encoder.empty()) sf_set_string(file_, SF_STR_SOFTWARE, tags.encoder.c_str());
    }
    if (format_ == SoundFormat::Opus && rate != OpusRate) {
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        // The same stereo 16-bit layout on both sides; only the rate changes, to 48000.
        if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, OpusRate, &stereo, AV_SAMPLE_FMT_S16, rate, 0,
                                nullptr) < 0 ||
            swr_init(resampler_) < 0)
            return fail("cannot set up resampling to 48000 Hz for Opus");
    }
    return true;
}

bool SoundFileWriter::writeToFile(const int16_t* frames, int64_t frameCount) {
    if (frameCount <= 0) return true;
    if (wavStream_) {
        if (!writeAll(descriptor_, frames, size_t(frameCount) * 4)) return fail(systemError("write failed"));
        return true;
    }
    if (sf_writef_short(file_, frames, frameCount) != frameCount) {
        const std::string reason = sf_strerror(file_);
        // libsndfile's message is used only when errno, cleared in write(), shows no system error.
        return fail("write failed: " + (errno != 0 ? std::string(std::strerror(errno)) : reason));
    }
    return true;
}

bool SoundFileWriter::write(const int16_t* frames, int frameCount) {
    // Writing after a failure, or without a successful create(), keeps failing; fail() keeps the
    // first reason.
    if ((!file_ && !wavStream_) || !error_.empty()) return fail("write failed");
    if (frameCount <= 0) return true;
    // Only WAV written into a temporary file is limited, as its 32-bit sizes must be exact:
    // (4294967295 - 36) / 4 = 1073741814 frames. A direct stream may run past that, keeping the
    // unknown length.
    if (format_ == SoundFormat::Wav && !temporary_.empty() && frames_ + uint64_t(frameCount) > MaxWavFrames)
        return fail("write failed: a WAV file holds at most 4 GiB of audio (about 6.7 hours)");
    // Counts input frames, before any resampling.
    frames_ += uint64_t(frameCount);
    errno = 0;
    if (!resampler_) return writeToFile(frames, frameCount);

    // Scratch for the output of one 4096-frame input block, two samples per frame; swr_convert's
    // capacity is in frames, hence size / 2. From 44100 Hz a full block yields about 4458 frames.
    resampled_.resize(size_t(2) * size_t(swr_get_out_samples(resampler_, ResampleBlockFrames)));
    for (int done = 0; done < frameCount;) {
        const int n = frameCount - done < ResampleBlockFrames ? frameCount - done : ResampleBlockFrames;
        // Each stereo frame is two int16, so frame done starts at sample 2 * done.
        const uint8_t* in = reinterpret_cast<const uint8_t*>(frames + 2 * done);
        uint8_t* out = reinterpret_cast<uint8_t*>(resampled_.data());
        const int got = swr_convert(resampler_, &out, int(resampled_.size() / 2), &in, n);
        if (got < 0) return fail("resampling for Opus failed");
        if (!writeToFile(resampled_.data(), got)) return false;
        done += n;
    }
    return true;
}

// Fills in the sizes of a WAV stream that landed in a regular file.
bool SoundFileWriter::finishStream() {
    // Nothing is filled in for a pipe, a device, an appended file, or a stream too long for the
    // 32-bit sizes; the unknown length stays.
    if (streamStart_ < 0 || frames_ > MaxWavFrames) return true;
    uint8_t header[WavHeaderBytes];
    // Only the two size fields are rewritten, with pwrite so the file offset stays put: 1000
    // frames give data 4000 and RIFF 4036.
    wavHeader(header, 0, uint32_t(frames_ * 4));
    if (pwrite(descriptor_, header + 4, 4, streamStart_ + 4) != 4 ||
        pwrite(descriptor_, header + 40, 4, streamStart_ + 40) != 4)
        return fail(systemError("write failed"));
    return true;
}

bool SoundFileWriter::finish() {
    if (!file_ && !wavStream_) return fail("write failed");
    if (resampler_ && error_.empty()) {
        // What the resampler still holds.
        resampled_.resize(size_t(2) * size_t(swr_get_out_samples(resampler_, 0) + ResampleTailFrames));
        uint8_t* out = reinterpret_cast<uint8_t*>(resampled_.data());
        // A null input makes swr_convert flush what it buffered; the extra 64 frames of room hold
        // that tail.
        const int got = swr_convert(resampler_, &out, int(resampled_.size() / 2), nullptr, 0);
        if (got < 0) fail("resampling for Opus failed");
        else writeToFile(resampled_.data(), got);
    }
    if (frames_ == 0 && format_ == SoundFormat::Opus) fail("an Opus file needs at least one frame");
    // libsndfile writes a FLAC header with the first frames; without any it
    // has to be asked to.
    if (frames_ == 0 && format_ == SoundFormat::Flac) sf_command(file_, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    // Any error so far (resampling, an empty Opus file, a write) sends the file to abandon()
    // before anything is renamed.
    if (wavStream_ && error_.empty()) finishStream();
    if (!error_.empty()) {
        abandon();
        return false;
    }
    if (file_) {
        // sf_close writes the remaining encoded data and the final header, so its result counts
        // too.
        const int result = sf_close(file_);
        file_ = nullptr;
        if (result != 0) fail(std::string("write failed: ") + sf_error_number(result));
    }
    // The data is synced before the rename, so the name never points at data still in flight.
    if (!temporary_.empty() && error_.empty() && fsync(descriptor_) != 0) fail(systemError("write failed"));
    if (ownsDescriptor_ && ::close(descriptor_) != 0 && error_.empty()) fail(systemError("write failed"));
    descriptor_ = -1;
    wavStream_ = false;
    // The temporary file sits beside the target on the same file system, so rename swaps the
    // target in one step.
    if (!temporary_.empty() && error_.empty() && std::rename(temporary_.c_str(), target_.c_str()) != 0)
        fail(systemError("cannot rename the finished file into place"));
    if (!error_.empty()) {
        abandon();
        return false;
    }
    // Cleared so the destructor's abandon() has nothing left to remove.
    temporary_.clear();
    swr_free(&resampler_);
    return true;
}

// Releases everything without judging success; standard output, not owned, stays open.
void SoundFileWriter::closeFile() {
    if (file_) sf_close(file_);
    file_ = nullptr;
    if (descriptor_ >= 0 && ownsDescriptor_) ::close(descriptor_);
    descriptor_ = -1;
    ownsDescriptor_ = false;
    wavStream_ = false;
    streamStart_ = -1;
    swr_free(&resampler_);
}

void SoundFileWriter::abandon() {
    closeFile();
    // Only the temporary file is removed; an existing target, or a device already written to, is
    // left as it stands.
    if (!temporary_.empty()) std::remove(temporary_.c_str());
    temporary_.clear();
}

}  // namespace platform
