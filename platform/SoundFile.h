#pragma once
// Writes rendered 16-bit stereo frames to a sound file through libsndfile:
// WAV (16-bit PCM), FLAC (16-bit), Ogg Vorbis or Opus. Opus takes 48000 Hz
// only, so its frames are resampled on the way in. FLAC, Vorbis and Opus
// files carry title, artist and encoder tags; WAV files keep the plain 44-byte
// header.
//
// Nothing the writer replaces is destroyed:
// - A regular file is written under a temporary name beside the target and
//   renamed into place only when finish() succeeds: a failed or interrupted
//   render never leaves a file that looks complete. A symbolic link is
//   followed, and the file it names is the one replaced, so the link stays.
// - An existing file is replaced only when it is empty or an earlier render
//   (see isEarlierRender), or when the caller forces it.
// - Character devices, FIFOs and sockets (a terminal, /dev/null, a named
//   pipe) are written directly, never replaced; so is standard output, for
//   the path "-".
// A WAV stream written directly gives its length as unknown (0xFFFFFFFF in both
// size fields), as a pipe cannot be rewound; when it lands in a regular file
// (standard output sent to a file) the sizes are filled in at the end.
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sf_private_tag;  // libsndfile's SNDFILE
struct SwrContext;      // libswresample's context

namespace platform {

enum class SoundFormat { Wav, Flac, Vorbis, Opus };

// The format a file name asks for by its extension (.wav, .flac, .ogg or .oga,
// .opus; any case); none for other names.
std::optional<SoundFormat> soundFormatForPath(std::string_view path);

// "WAV", "FLAC", "Ogg Vorbis", "Opus".
const char* soundFormatName(SoundFormat format);

// The path that means standard output.
constexpr std::string_view StandardOutputPath = "-";

// Tags of FLAC, Vorbis and Opus files; empty ones are left out.
struct SoundTags {
    std::string title;
    std::string artist;
    std::string encoder;  // the program that rendered, with its version
};

struct SoundFileOptions {
    SoundTags tags;
    // Replace an existing file whatever it holds.
    bool force = false;
    // Names an earlier render's encoder tag holds (the programs that render).
    std::vector<std::string> renderers;
};

// Whether the regular file at `path` is a render these programs wrote: a WAV
// file with the plain 44-byte header of 16-bit stereo PCM, or a FLAC or Ogg
// file whose first 64 KiB name one of `renderers` (in its encoder tag).
bool isEarlierRender(const std::string& path, const std::vector<std::string>& renderers);

// A sound file of any format libsndfile reads, decoded to 16-bit samples.
struct DecodedSound {
    bool ok = false;
    std::string error;  // libsndfile's reason when not ok
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};
DecodedSound readSoundFile(const std::string& path);

class SoundFileWriter {
public:
    SoundFileWriter() = default;
    ~SoundFileWriter();  // abandons a file that was not finished
    SoundFileWriter(const SoundFileWriter&) = delete;
    SoundFileWriter& operator=(const SoundFileWriter&) = delete;

    // Starts writing `path` (or standard output for "-", always WAV) at `rate`
    // frames per second. False, with error() set, when it cannot.
    bool create(const std::string& path, SoundFormat format, int rate = 44100, const SoundFileOptions& options = {});
    // Appends interleaved stereo frames.
    bool write(const int16_t* frames, int frameCount);
    // Completes the file and moves it into place.
    bool finish();
    // Removes the unfinished file.
    void abandon();

    // What went wrong, for a message after the file name.
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);
    bool createTemporary(const std::string& target, mode_t mode);
    bool openStream(int descriptor, bool owned, int rate);
    bool openLibsndfile(int rate, const SoundTags& tags);
    bool writeToFile(const int16_t* frames, int64_t frameCount);
    bool finishStream();
    void closeFile();

    sf_private_tag* file_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int descriptor_ = -1;
    bool ownsDescriptor_ = false;
    // A WAV stream written here rather than by libsndfile.
    bool wavStream_ = false;
    int64_t streamStart_ = -1;  // where its header was written in a regular file; -1: not to be filled in
    SoundFormat format_ = SoundFormat::Wav;
    std::string target_;
    std::string temporary_;
    uint64_t frames_ = 0;
    std::string error_;
    std::vector<int16_t> resampled_;  // scratch for Opus's rate
};

}  // namespace platform
