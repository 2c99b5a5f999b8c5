/*
 * Converts the words of module sources into stored bytes and back. Each parse function gives -1 or
 * nothing for a word it cannot read. Each text function writes a byte by its name or, where no
 * name covers it, as $HH, so every byte value can be written and read again. The name tables are
 * indexed by the stored value. The file also holds the number formatting and the signal-to-noise
 * measure used in sample summaries.
 */
#include "ModuleNotation.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ModuleText.h"

// Indexed by codec number; parseCodecName and the dump both depend on this order.
const char* const CodecNames[CodecCount] = {"alaw", "mulaw", "msadpcm", "imaadpcm", "gsm", "truespeech"};

namespace {

const char* const NoteLetters[12] = {"C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"};
constexpr int Octaves = 8;
// One past the 96 named notes, which are eight octaves of twelve.
constexpr int KeyOff = 97;
// Instrument numbers a cell can name; the player reads larger bytes as none.
constexpr int MaxCellInstrument = 128;
// Volume column commands 0x60 ... 0xF0 by their high nibble.
constexpr char VolumeCommands[] = "-+DUSVPLRM";
// Effect numbers 0 ... 35 as one digit or letter.
constexpr char EffectDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char* const LoopNames[] = {"none", "forward", "pingpong"};
const char* const VibratoNames[] = {"sine", "square", "rampdown", "rampup"};

// Gives -1 for a character that is not a hex digit, which makes the callers refuse the whole word.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// $HH: the stored byte.
int rawByte(const std::string& text) {
    if (text.size() != 3 || text[0] != '$') return -1;
    const std::optional<int> value = parseHexByte(text.substr(1));
    return value ? *value : -1;
}

std::string rawText(int value) { return "$" + hexByteText(value); }

}  // namespace

// Accepts octaves 0 to 7 and upper-case letters only; C#4 gives 4 × 12 + 1 + 1 = 50.
int parseNoteName(const std::string& text) {
    if (text.size() != 3 || text[2] < '0' || text[2] >= '0' + Octaves) return -1;
    for (int semitone = 0; semitone < 12; ++semitone)
        if (text.compare(0, 2, NoteLetters[semitone]) == 0) return (text[2] - '0') * 12 + semitone + 1;
    return -1;
}

// Inverse of parseNoteName for notes 1 to 96: note 50 gives index 49 % 12 = 1, which is C#, and
// octave 49 / 12 = 4.
std::string noteName(int note) { return std::string(NoteLetters[(note - 1) % 12]) + char('0' + (note - 1) / 12); }

int parseNoteField(const std::string& text) {
    if (text == "...") return 0;
    if (text == "off") return KeyOff;
    if (text[0] == '$') return rawByte(text);
    return parseNoteName(text);
}

int parseInstrumentField(const std::string& text) {
    if (text == "..") return 0;
    if (text[0] == '$') return rawByte(text);
    const std::optional<int> value = parseHexByte(text);
    return value && *value <= MaxCellInstrument ? *value : -1;
}

// Digits 0 to 4 followed by a hex digit give a volume of at most 64, stored as 0x10 plus the
// volume, so 40 gives 0x50 and 4F is refused. A command letter gives 0x60, plus 16 for each place
// in VolumeCommands, plus the low digit: D3 gives 0x60 + 32 + 3 = 0x83.
int parseVolumeField(const std::string& text) {
    if (text == "..") return 0;
    if (text[0] == '$') return rawByte(text);
    if (text.size() != 2) return -1;
    const int low = hexDigit(text[1]);
    if (low < 0) return -1;
    if (text[0] >= '0' && text[0] <= '4') {
        const int volume = (text[0] - '0') * 16 + low;
        return volume <= 64 ? 0x10 + volume : -1;
    }
    const char* command = std::strchr(VolumeCommands, std::toupper(static_cast<unsigned char>(text[0])));
    // strchr also finds the terminating zero, so that match is refused here.
    if (!command || !*command) return -1;
    return 0x60 + int(command - VolumeCommands) * 16 + low;
}

// A digit or letter stands for effects 0 to 35 and is followed by two hex digits, so A0F gives
// effect 10 with parameter 0x0F; the $EEPP form covers any pair of bytes.
std::optional<std::pair<int, int>> parseEffectField(const std::string& text) {
    if (text == "...") return std::pair{0, 0};
    if (text.size() == 5 && text[0] == '$') {
        const std::optional<int> effect = parseHexByte(text.substr(1, 2)), parameter = parseHexByte(text.substr(3));
        if (!effect || !parameter) return std::nullopt;
        return std::pair{*effect, *parameter};
    }
    if (text.size() != 3) return std::nullopt;
    const char* digit = std::strchr(EffectDigits, std::toupper(static_cast<unsigned char>(text[0])));
    const std::optional<int> parameter = parseHexByte(text.substr(1));
    if (!digit || !*digit || !parameter) return std::nullopt;
    return std::pair{int(digit - EffectDigits), *parameter};
}

std::string noteFieldText(uint8_t note) {
    if (note == 0) return "...";
    if (note == KeyOff) return "off";
    // Note bytes above 96, other than key off, have no name and are written raw.
    if (note > 12 * Octaves) return rawText(note);
    return noteName(note);
}

std::string instrumentFieldText(uint8_t instrument) {
    if (instrument > MaxCellInstrument) return rawText(instrument);
    return instrument == 0 ? ".." : hexByteText(instrument);
}

std::string volumeFieldText(uint8_t volume) {
    if (volume == 0) return "..";
    // Bytes 0x01 to 0x0F and 0x51 to 0x5F lie outside both the volume range and the command range,
    // so they are written raw. As a command example, 0x83 gives VolumeCommands[8 − 6], which is D,
    // followed by the low digit 3.
    if (volume < 0x10 || (volume > 0x50 && volume < 0x60)) return rawText(volume);
    if (volume <= 0x50) return hexByteText(volume - 0x10);
    return std::string(1, VolumeCommands[(volume >> 4) - 6]) + "0123456789ABCDEF"[volume & 15];
}

std::string effectFieldText(uint8_t effect, uint8_t parameter) {
    if (effect == 0 && parameter == 0) return "...";
    // Effects from 36 up have no single character. Effect 0 with a nonzero parameter is written as
    // 0 followed by the parameter.
    if (effect >= 36) return "$" + hexByteText(effect) + hexByteText(parameter);
    return EffectDigits[effect] + hexByteText(parameter);
}

std::optional<int> parseHexByte(const std::string& text) {
    if (text.size() != 2 || hexDigit(text[0]) < 0 || hexDigit(text[1]) < 0) return std::nullopt;
    return hexDigit(text[0]) * 16 + hexDigit(text[1]);
}

std::string hexByteText(int value) {
    char text[8];
    // Only the low byte of value is written, in upper case.
    std::snprintf(text, sizeof text, "%02X", unsigned(value & 0xFF));
    return text;
}

int parseCodecName(const std::string& text) {
    for (uint32_t i = 0; i < CodecCount; ++i)
        if (text == CodecNames[i]) return int(i);
    return -1;
}

int parseLoopType(const std::string& text) {
    for (int i = 0; i < 3; ++i)
        if (text == LoopNames[i]) return i;
    return -1;
}

int parseVibratoType(const std::string& text) {
    for (int i = 0; i < 4; ++i)
        if (text == VibratoNames[i]) return i;
    return -1;
}

const char* loopTypeName(uint8_t type) { return type < 3 ? LoopNames[type] : nullptr; }
const char* vibratoTypeName(uint8_t type) { return type < 4 ? VibratoNames[type] : nullptr; }

// Whole values below 1e15 are printed without a fraction. Other values try precisions 1 to 17 and
// keep the first text that reads back to the same double, so 0.1 stops at precision 1.
std::string formatNumber(double value) {
    char text[32];
    if (value == std::floor(value) && std::fabs(value) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", value);
        return text;
    }
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

// Sums energy over the original's length: decoded values missing at the end count as zero, and
// extra decoded values are ignored. Signal 100 with noise 1 gives 10 × log10(100) = 20 dB. Equal
// inputs, including two empty ones, give infinity.
double signalToNoise(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < original.size(); ++i) {
        const double s = original[i], d = i < decoded.size() ? decoded[i] : 0.0;
        signal += s * s;
        noise += (s - d) * (s - d);
    }
    if (noise == 0) return INFINITY;
    return 10 * std::log10(signal / noise);
}
