#include "FileKind.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

// Bytes looked at to tell text from binary data.
constexpr size_t TextSampleBytes = 4096;
// Where a MOD file keeps its four-character format tag.
constexpr size_t ModTagOffset = 1080;
constexpr size_t S3mTagOffset = 44;

// The first word of a line of source text names what the line declares;
// these words belong to one of the two text formats alone.
const char* const SongWords[] = {"machine", "master", "sequence", "volume", "end", "header", "play", "stop", "mute"};
const char* const ModuleWords[] = {"channels", "speed", "order", "restart", "instruments", "instrument", "sample"};

bool startsWith(const std::vector<uint8_t>& bytes, size_t at, const char* text) {
    const size_t length = std::strlen(text);
    return bytes.size() >= at + length && std::memcmp(bytes.data() + at, text, length) == 0;
}

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Text: no control bytes but tabs, line ends and form feeds in its beginning.
bool looksLikeText(const std::vector<uint8_t>& bytes) {
    const size_t n = std::min(bytes.size(), TextSampleBytes);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t c = bytes[i];
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') return false;
        if (c == 0x7F) return false;
    }
    return n > 0;
}

enum class TextKind { None, Song, Module };

// The first line whose first word only one of the two formats uses decides.
TextKind sourceTextKind(const std::vector<uint8_t>& bytes) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t line = 0;
    while (line < text.size()) {
        size_t end = text.find('\n', line);
        if (end == std::string_view::npos) end = text.size();
        size_t word = text.find_first_not_of(" \t\r", line);
        if (word < end && text[word] != '#') {
            const size_t wordEnd = std::min(text.find_first_of(" \t\r\n", word), end);
            const std::string_view first = text.substr(word, wordEnd - word);
            for (const char* keyword : SongWords)
                if (first == keyword) return TextKind::Song;
            for (const char* keyword : ModuleWords)
                if (first == keyword) return TextKind::Module;
        }
        line = end + 1;
    }
    return TextKind::None;
}

// "MOD", "S3M", "IT" for tracker formats no player here plays.
const char* otherTrackerFormat(const std::vector<uint8_t>& bytes) {
    if (startsWith(bytes, 0, "IMPM")) return "IT";
    if (startsWith(bytes, S3mTagOffset, "SCRM")) return "S3M";
    if (bytes.size() < ModTagOffset + 4) return nullptr;
    const uint8_t* tag = bytes.data() + ModTagOffset;
    for (const char* known : {"M.K.", "M!K!", "M&K!", "FLT4", "FLT8", "CD81", "OKTA", "OCTA", "FA04", "FA06", "FA08"})
        if (std::memcmp(tag, known, 4) == 0) return "MOD";
    // "6CHN", "8CHN", "16CH", "32CH": channel counts.
    if (isDigit(tag[0]) && std::memcmp(tag + 1, "CHN", 3) == 0) return "MOD";
    if (isDigit(tag[0]) && isDigit(tag[1]) &&
        (std::memcmp(tag + 2, "CH", 2) == 0 || std::memcmp(tag + 2, "CN", 2) == 0))
        return "MOD";
    return nullptr;
}

}  // namespace

std::string wrongFileMessage(const std::vector<uint8_t>& bytes, const std::string& path, PlayerFamily player) {
    const bool synthesizer = player == PlayerFamily::Synthesizer;
    const std::string music = synthesizer ? "a song" : "a module";
    if (bytes.empty()) return "the file is empty";
    // An XM file, or one cut short inside its signature.
    const std::string_view xmSignature = "Extended Module: ";
    const size_t compared = std::min(bytes.size(), xmSignature.size());
    if (std::memcmp(bytes.data(), xmSignature.data(), compared) == 0)
        return synthesizer && compared == xmSignature.size() ? "this is an XM module: play it with trackplayer " + path
                                                             : "";
    if (const char* format = otherTrackerFormat(bytes))
        return std::string("this is an ") + (format[0] == 'M' ? "Amiga " : "") + format +
               " module, which these players do not play: a tracker can save it as XM for trackplayer";
    if (startsWith(bytes, 0, "RIFF") && startsWith(bytes, 8, "WAVE"))
        return "this is a WAV sound file, not " + music + ": play it with a sound player";
    if (startsWith(bytes, 0, "RIFF")) return "this is a RIFF file, not " + music;
    if (startsWith(bytes, 0, "fLaC"))
        return "this is a FLAC sound file, not " + music + ": play it with a sound player";
    if (startsWith(bytes, 0, "OggS"))
        return "this is an Ogg sound file, not " + music + ": play it with a sound player";
    if (!looksLikeText(bytes)) return "";
    switch (sourceTextKind(bytes)) {
    case TextKind::Song:
        return "this is song source text: compile it with songc " + path + " OUT, then play OUT" +
               (synthesizer ? "" : " with synthplayer_one or synthplayer_two");
    case TextKind::Module:
        return "this is module source text: compile it with modc " + path + " OUT, then play OUT" +
               (synthesizer ? " with trackplayer" : "");
    case TextKind::None: break;
    }
    return "this is a text file, not " + music;
}
