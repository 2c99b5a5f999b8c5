// Compiles module source text (songs/README.md) to a module image: one pass
// over the lines fills the header, instruments, samples and patterns; then
// every sample's data is made (read, or synthesised) and encoded, the image is
// built with ModuleWriter and checked with the player's loader.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include "ModuleLoader.h"
#include "ModuleNotation.h"
#include "ModuleText.h"
#include "SampleSynth.h"
#include "SourceText.h"
#include "TrackerEngine.h"
#include "WavBytes.h"

namespace {

using source::fail;
using source::integer;
using source::isDigits;
using source::Line;
using source::quoted;
using source::SourceError;
using source::Token;
using source::tokenize;

// Largest sample a source may make: what the loader accepts.
constexpr long long MaxSampleFrames = MaxDecodedSampleBytes / 2;

constexpr const char* statements[] = {"channels",   "speed",  "tempo",   "order",        "restart",   "instruments",
                                      "instrument", "sample", "pattern", "headerlength", "ordertail", "trailing"};

bool isStatement(const Line& line) {
    if (line.size() >= 2 && line[1].text == "=") return false;
    for (const char* word : statements)
        if (line[0].text == word) return true;
    return false;
}

// A decimal number (synthesizer settings).
double decimal(const Token& token, double min, double max, const std::string& what) {
    const std::string& text = token.text;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value) || text.find_first_of("xXpP") != std::string::npos)
        fail(token, quoted(text) + " is not a number (" + what + ")");
    if (value < min || value > max)
        fail(token, what + " must be " + formatNumber(min) + " ... " + formatNumber(max) + ", not " + text);
    return value;
}

// The bytes of an exact-form line: decimal numbers 0 ... 255 from word `first` on.
std::vector<uint8_t> byteList(const Line& line, size_t first) {
    std::vector<uint8_t> bytes;
    for (size_t i = first; i < line.size(); ++i) bytes.push_back(uint8_t(integer(line[i], 0, 255, "a byte")));
    return bytes;
}

// NAME = VALUE pairs from word `first` on.
std::vector<std::pair<Token, Token>> assignments(const Line& line, size_t first) {
    std::vector<std::pair<Token, Token>> pairs;
    for (size_t i = first; i < line.size(); i += 3) {
        if (i + 1 >= line.size() || line[i + 1].text != "=")
            fail(line[i], "expected NAME = VALUE, not " + quoted(line[i].text));
        if (i + 2 >= line.size()) fail(line[i + 1], "`=` needs a value after it");
        pairs.emplace_back(line[i], line[i + 2]);
    }
    return pairs;
}

enum class SourceKind { None, Wav, Encoded, Synth, NoData };

struct SampleEntry {
    Token at{"", 0, 0};
    std::string name;
    SampleSpec item;
    SourceKind kind = SourceKind::None;
    Token source{"", 0, 0};  // the source line's first word
    Token file{"", 0, 0};    // wav, encoded
    std::optional<Token> decoded;
    std::optional<Token> loopEnd;  // where loop mistakes are reported
    std::optional<Token> synthLength;
    SynthRecipe recipe;
    bool codecGiven = false;
};

struct InstrumentEntry {
    Token at;
    std::string name;
    InstrumentSpec item;
    std::vector<SampleEntry> samples;
    std::optional<Token> blockLine;   // first line that sets a block field
    std::optional<Token> headerLine;  // the headerbytes line
};

struct PatternEntry {
    Token at;
    PatternSpec item;
    int nextRow = 0;
};

class Compiler {
public:
    Compiler(std::string_view text, const SampleFileReader& readFile) : lines_(tokenize(text)), readFile_(readFile) {
        contents_.order.clear();
    }
    ModuleContents run(std::vector<std::string>& summary);
    int channels() const { return contents_.channels; }

private:
    enum class Section { None, Instrument, Sample, Pattern };

    void statement(const Line& line);
    void instrumentLine(const Line& line);
    void sampleLine(const Line& line);
    void patternLine(const Line& line);
    void envelope(const Line& line);
    void noteMap(const Line& line);
    void partialLine(const Line& line);
    bool envelopeSetting(SynthEnvelope& envelope, const Token& name, const Token& value);
    void sampleSetting(SampleEntry& sample, const Token& name, const Token& value);
    void cell(const Token* words, PatternCell& cell);
    InstrumentEntry& instrument() { return instruments_.at(current_); }
    SampleEntry& sample() { return instrument().samples.back(); }
    PatternEntry& pattern() { return patterns_.at(currentPattern_); }
    void makeSample(int number, const InstrumentEntry& instrument, SampleEntry& sample,
                    std::vector<std::string>& summary);

    std::vector<Line> lines_;
    const SampleFileReader& readFile_;
    Section section_ = Section::None;
    std::map<int, InstrumentEntry> instruments_;  // by number
    int current_ = 0;
    std::map<int, PatternEntry> patterns_;
    int currentPattern_ = 0;

    ModuleContents contents_;  // header and exact forms; patterns and instruments are added at the end
    std::optional<Token> channelsLine_;
    std::vector<Token> orderWords_;
    std::optional<Token> restartWord_;
    std::optional<Token> instrumentCountWord_;
    int instrumentCount_ = -1;
    std::map<std::string, int> seen_;  // statements that may appear once, by line
};

void Compiler::statement(const Line& line) {
    const Token& word = line[0];
    const std::string& what = word.text;
    auto once = [&]() {
        const auto [at, fresh] = seen_.emplace(what, word.line);
        if (!fresh) fail(word, quoted(what) + " is already given on line " + std::to_string(at->second));
    };
    auto single = [&](long long min, long long max, const std::string& description) {
        if (line.size() != 2) fail(line.size() < 2 ? word : line[2], "expected " + what + " " + description);
        once();
        return int(integer(line[1], min, max, what));
    };
    if (what != "instrument" && what != "sample" && what != "pattern") section_ = Section::None;
    if (what == "channels") {
        contents_.channels = single(1, MaxChannels, "COUNT");
        channelsLine_ = word;
        if (!patterns_.empty()) fail(word, "`channels` must come before the first pattern");
    } else if (what == "speed") {
        contents_.speed = single(0, 255, "TICKS");
    } else if (what == "tempo") {
        contents_.tempo = single(1, 255, "BPM");
    } else if (what == "restart") {
        contents_.restart = single(0, 254, "ORDER");
        restartWord_ = line[1];
    } else if (what == "instruments") {
        instrumentCount_ = single(0, 255, "COUNT");
        instrumentCountWord_ = line[1];
    } else if (what == "headerlength") {
        contents_.headerLength = uint32_t(single(11, MaxHeaderLength, "BYTES"));
    } else if (what == "order") {
        if (line.size() < 2) fail(word, "expected order PATTERN ...");
        for (size_t i = 1; i < line.size(); ++i) {
            if (orderWords_.size() == 255) fail(line[i], "the order list holds at most 255 entries");
            contents_.order.push_back(uint8_t(integer(line[i], 0, 255, "a pattern number")));
            orderWords_.push_back(line[i]);
        }
    } else if (what == "ordertail") {
        once();
        contents_.orderTail = byteList(line, 1);
    } else if (what == "trailing") {
        once();
        contents_.trailing = byteList(line, 1);
    } else if (what == "instrument") {
        if (line.size() < 2) fail(word, "expected instrument NUMBER [NAME], the number in two hex digits");
        const std::optional<int> number = parseHexByte(line[1].text);
        if (!number || *number == 0)
            fail(line[1],
                 "an instrument number is two hex digits, 01 ... FF, as in the grid; not " + quoted(line[1].text));
        const auto [at, fresh] = instruments_.emplace(*number, InstrumentEntry{word, "", {}, {}, {}, {}});
        if (!fresh)
            fail(line[1],
                 "instrument " + line[1].text + " is already defined on line " + std::to_string(at->second.at.line));
        for (size_t i = 2; i < line.size(); ++i) at->second.name += (i > 2 ? " " : "") + line[i].text;
        current_ = *number;
        section_ = Section::Instrument;
    } else if (what == "sample") {
        if (section_ != Section::Instrument && section_ != Section::Sample)
            fail(word, "`sample` belongs to an instrument: put it after its `instrument` line");
        if (line.size() < 2) fail(word, "expected sample NUMBER [NAME]");
        const int expected = int(instrument().samples.size());
        const int number = int(integer(line[1], 0, MaxSamplesPerInstrument - 1, "a sample number"));
        if (number != expected) fail(line[1], "samples are numbered in order: this one is " + std::to_string(expected));
        SampleEntry entry;
        entry.at = word;
        for (size_t i = 2; i < line.size(); ++i) entry.name += (i > 2 ? " " : "") + line[i].text;
        instrument().samples.push_back(std::move(entry));
        section_ = Section::Sample;
    } else if (what == "pattern") {
        if (!channelsLine_) fail(word, "`channels` must come before the first pattern");
        if (line.size() < 2) fail(word, "expected pattern NUMBER [ROWS]");
        const int number = int(integer(line[1], 0, 255, "a pattern number"));
        PatternEntry entry{word, {}, 0};
        size_t next = 2;
        if (next < line.size() && isDigits(line[next].text))
            entry.item.rows = int(integer(line[next++], 1, 256, "the row count"));
        for (const auto& [name, value] : assignments(line, next)) {
            if (name.text != "headerlength") fail(name, quoted(name.text) + " is not a pattern setting (headerlength)");
            entry.item.headerLength = uint32_t(integer(value, 0, 0xFFFFFFFF, "the pattern header length"));
        }
        entry.item.cells.assign(size_t(entry.item.rows) * size_t(channels()), PatternCell{});
        const auto [at, fresh] = patterns_.emplace(number, std::move(entry));
        if (!fresh)
            fail(line[1],
                 "pattern " + line[1].text + " is already defined on line " + std::to_string(at->second.at.line));
        currentPattern_ = number;
        section_ = Section::Pattern;
    }
}

// One point list, sustain and loop of an envelope line:
//   envelope volume|panning [off] X:Y ... [sustain N] [loop A B] [unused X:Y ...] [type = N] [count = N]
void Compiler::envelope(const Line& line) {
    if (line.size() < 2 || (line[1].text != "volume" && line[1].text != "panning"))
        fail(line.size() < 2 ? line[0] : line[1], "expected envelope volume ... or envelope panning ...");
    const bool volume = line[1].text == "volume";
    InstrumentBlock& block = instrument().item.block;
    EnvelopePoint* points = volume ? block.volumeEnvelope : block.panningEnvelope;
    uint8_t& count = volume ? block.volumePointCount : block.panningPointCount;
    uint8_t& type = volume ? block.volumeEnvelopeType : block.panningEnvelopeType;
    uint8_t& sustain = volume ? block.volumeSustainPoint : block.panningSustainPoint;
    uint8_t& loopStart = volume ? block.volumeLoopStartPoint : block.panningLoopStartPoint;
    uint8_t& loopEnd = volume ? block.volumeLoopEndPoint : block.panningLoopEndPoint;
    bool on = true, hasSustain = false, hasLoop = false, unused = false;
    std::optional<int> exactType, exactCount;
    std::vector<Token> listedWords;  // the points in use, for the checks below
    int stored = 0;
    for (size_t i = 2; i < line.size(); ++i) {
        const Token& word = line[i];
        if (i + 1 < line.size() && line[i + 1].text == "=") {
            if (i + 2 >= line.size()) fail(line[i + 1], "`=` needs a value after it");
            if (word.text == "type") exactType = int(integer(line[i + 2], 0, 255, "the envelope type"));
            else if (word.text == "count") exactCount = int(integer(line[i + 2], 0, 255, "the envelope point count"));
            else fail(word, quoted(word.text) + " is not an envelope setting (type, count)");
            i += 2;
        } else if (word.text == "off") {
            on = false;
        } else if (word.text == "sustain") {
            if (i + 1 >= line.size()) fail(word, "sustain needs a point number");
            sustain = uint8_t(integer(line[++i], 0, 255, "the sustain point"));
            hasSustain = true;
        } else if (word.text == "loop") {
            if (i + 2 >= line.size()) fail(word, "loop needs a first and a last point number");
            loopStart = uint8_t(integer(line[++i], 0, 255, "the loop's first point"));
            loopEnd = uint8_t(integer(line[++i], 0, 255, "the loop's last point"));
            hasLoop = true;
        } else if (word.text == "unused") {
            unused = true;
        } else {
            const size_t colon = word.text.find(':');
            if (colon == std::string::npos)
                fail(word, quoted(word.text) + " is not a point TICK:VALUE, nor off, sustain, loop, unused");
            if (stored == int(MaxEnvelopePoints)) fail(word, "an envelope stores at most 12 points");
            const Token x{word.text.substr(0, colon), word.line, word.column};
            const Token y{word.text.substr(colon + 1), word.line, word.column + int(colon) + 1};
            const long long tick = integer(x, 0, 65535, "a point's tick");
            const long long value = integer(y, 0, 65535, "a point's value");
            points[stored++] = EnvelopePoint{uint16_t(tick), uint16_t(value)};
            if (!unused) listedWords.push_back(word);
        }
    }
    const int listed = int(listedWords.size());
    // Stored fields given exactly (type = N) are taken as they are; otherwise
    // the envelope must make sense to the player.
    if (!exactType) {
        for (int i = 0; i < listed; ++i) {
            if (points[i].y > 64) fail(listedWords[size_t(i)], "a point's value must be 0 ... 64");
            if (i > 0 && points[i].x < points[i - 1].x)
                fail(listedWords[size_t(i)], "a point's tick must not be before the previous point's");
        }
        if (on && listed < 2) fail(line[1], "an envelope that is on needs at least 2 points");
        if (hasSustain && sustain >= listed) fail(line[1], "the sustain point is not one of the points");
        if (hasLoop && (loopStart >= listed || loopEnd >= listed || loopStart > loopEnd))
            fail(line[1], "the loop's points are not points of the envelope, first to last");
    }
    count = uint8_t(exactCount ? *exactCount : listed);
    type = exactType
               ? uint8_t(*exactType)
               : uint8_t((on ? EnvelopeOn : 0) | (hasSustain ? EnvelopeSustain : 0) | (hasLoop ? EnvelopeLoop : 0));
}

// map RANGE SAMPLE ...: a note or FIRST..LAST, then the sample it plays.
void Compiler::noteMap(const Line& line) {
    if (line.size() < 3 || line.size() % 2 == 0) fail(line.back(), "expected map NOTES SAMPLE [NOTES SAMPLE ...]");
    uint8_t* map = instrument().item.block.noteSamples;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const Token& range = line[i];
        const size_t dots = range.text.find("..");
        const std::string first = range.text.substr(0, dots);
        const std::string last = dots == std::string::npos ? first : range.text.substr(dots + 2);
        const int from = parseNoteName(first), to = parseNoteName(last);
        if (from < 1 || to < 1)
            fail(range, quoted(range.text) + " is not a note C-0 ... B-7, nor a range of them FIRST..LAST");
        if (to < from) fail(range, "the range " + quoted(range.text) + " runs backwards");
        const int sample = int(integer(line[i + 1], 0, 255, "a sample number"));
        for (int note = from; note <= to; ++note) map[note - 1] = uint8_t(sample);
    }
}

void Compiler::instrumentLine(const Line& line) {
    InstrumentEntry& entry = instrument();
    const std::string& what = line[0].text;
    if (what == "headerbytes") {
        entry.item.skippedHeader = byteList(line, 1);
        entry.headerLine = line[0];
        return;
    }
    if (!entry.blockLine) entry.blockLine = line[0];
    if (what == "map") return noteMap(line);
    if (what == "envelope") return envelope(line);
    InstrumentBlock& block = entry.item.block;
    for (const auto& [name, value] : assignments(line, 0)) {
        const std::string& n = name.text;
        if (n == "fadeout") {
            block.volumeFadeout = uint16_t(integer(value, 0, 65535, "the fade-out"));
        } else if (n == "vibrato") {
            const int type = parseVibratoType(value.text);
            block.autoVibratoType = uint8_t(type >= 0 ? type : integer(value, 0, 255, "the vibrato type"));
        } else if (n == "vibratosweep") {
            block.autoVibratoSweep = uint8_t(integer(value, 0, 255, "the vibrato sweep"));
        } else if (n == "vibratodepth") {
            block.autoVibratoDepth = uint8_t(integer(value, 0, 255, "the vibrato depth"));
        } else if (n == "vibratorate") {
            block.autoVibratoRate = uint8_t(integer(value, 0, 255, "the vibrato rate"));
        } else {
            fail(name, quoted(n) +
                           " is not an instrument line (map, envelope, headerbytes) nor setting (fadeout, vibrato, "
                           "vibratosweep, vibratodepth, vibratorate)");
        }
    }
}

// attack, decay or sustain of a synthesizer component; false for another name.
bool Compiler::envelopeSetting(SynthEnvelope& envelope, const Token& name, const Token& value) {
    if (name.text == "attack") envelope.attack = decimal(value, 0, 60, "the attack in seconds");
    else if (name.text == "decay") envelope.decay = decimal(value, 0, 600, "the decay in seconds");
    else if (name.text == "sustain") envelope.sustain = decimal(value, 0, 1, "the sustain level");
    else return false;
    return true;
}

// partial RATIO LEVEL ..., harmonics COUNT LEVEL ..., noise LEVEL ...
void Compiler::partialLine(const Line& line) {
    SampleEntry& entry = sample();
    const std::string& what = line[0].text;
    if (entry.kind != SourceKind::Synth) fail(line[0], quoted(what) + " lines follow a `synth` line");
    SynthRecipe& recipe = entry.recipe;
    if (what == "noise") {
        if (line.size() < 2) fail(line[0], "expected noise LEVEL [lowpass = HZ] [highpass = HZ] ...");
        SynthNoise noise;
        noise.level = decimal(line[1], 0, 100, "the noise level");
        for (const auto& [name, value] : assignments(line, 2)) {
            if (name.text == "lowpass") noise.lowpass = decimal(value, 0, 4000, "the low-pass frequency");
            else if (name.text == "highpass") noise.highpass = decimal(value, 0, 4000, "the high-pass frequency");
            else if (!envelopeSetting(noise.envelope, name, value))
                fail(name, quoted(name.text) + " is not a noise setting (lowpass, highpass, attack, decay, sustain)");
        }
        recipe.noises.push_back(noise);
        return;
    }
    const bool harmonics = what == "harmonics";
    if (line.size() < 3)
        fail(line[0], harmonics ? "expected harmonics COUNT LEVEL [rolloff = R] [tilt = T] ..."
                                : "expected partial RATIO LEVEL [detune = CENTS] ...");
    SynthPartial partial;
    int count = 1;
    if (harmonics) count = int(integer(line[1], 1, 256, "the number of harmonics"));
    else partial.ratio = decimal(line[1], 0, 1000, "the frequency ratio");
    partial.level = decimal(line[2], 0, 100, "the level");
    double rolloff = 1, tilt = 0;
    for (const auto& [name, value] : assignments(line, 3)) {
        if (name.text == "detune") partial.detune = decimal(value, -1200, 1200, "the detune in cents");
        else if (harmonics && name.text == "rolloff") rolloff = decimal(value, 0, 8, "the rolloff");
        else if (harmonics && name.text == "tilt") tilt = decimal(value, 0, 8, "the tilt");
        else if (!envelopeSetting(partial.envelope, name, value))
            fail(name, quoted(name.text) + " is not a " + what + " setting (detune, attack, decay, sustain" +
                           (harmonics ? ", rolloff, tilt)" : ")"));
    }
    // Harmonic n: level / n^rolloff, decay / n^tilt.
    for (int n = 1; n <= count; ++n) {
        SynthPartial each = partial;
        if (harmonics) {
            each.ratio = n;
            each.level = partial.level / std::pow(n, rolloff);
            each.envelope.decay = partial.envelope.decay / std::pow(n, tilt);
        }
        recipe.partials.push_back(each);
    }
}

void Compiler::sampleSetting(SampleEntry& entry, const Token& name, const Token& value) {
    SampleSpec& item = entry.item;
    const std::string& n = name.text;
    if (n == "codec") {
        const int codec = parseCodecName(value.text);
        if (codec < 0)
            fail(value, quoted(value.text) + " is not a codec (alaw, mulaw, msadpcm, imaadpcm, gsm, truespeech)");
        item.codec = uint32_t(codec);
        entry.codecGiven = true;
    } else if (n == "loop") {
        const int type = parseLoopType(value.text);
        item.type = uint8_t(type >= 0 ? type : integer(value, 0, 255, "the loop type (none, forward, pingpong)"));
    } else if (n == "loopstart") {
        item.loopStart = uint32_t(integer(value, 0, 0xFFFFFFFF, "the loop start"));
    } else if (n == "loopend") {
        item.loopEnd = uint32_t(integer(value, 0, 0xFFFFFFFF, "the loop end"));
        entry.loopEnd = value;
    } else if (n == "volume") {
        item.volume = uint8_t(integer(value, 0, 255, "the volume"));
    } else if (n == "finetune") {
        item.finetune = int8_t(integer(value, -128, 127, "the finetune"));
    } else if (n == "panning") {
        item.panning = uint8_t(integer(value, 0, 255, "the panning"));
    } else if (n == "relativenote") {
        item.relativeNote = int8_t(integer(value, -128, 127, "the relative note"));
    } else if (n == "amplification") {
        item.amplification = uint8_t(integer(value, 0, 255, "the amplification"));
    } else if (n == "crossfade") {
        item.crossfadePercent = uint8_t(integer(value, 0, 255, "the cross-fade percentage"));
    } else if (n == "decoded") {
        item.decodedBytes = uint32_t(integer(value, 0, MaxDecodedSampleBytes, "the decoded size in bytes"));
        entry.decoded = value;
    } else {
        fail(name, quoted(n) +
                       " is not a sample line (wav, encoded, synth, nodata, partial, harmonics, noise, padding) nor "
                       "setting (codec, loop, loopstart, loopend, volume, finetune, panning, relativenote, "
                       "amplification, crossfade, decoded)");
    }
}

void Compiler::sampleLine(const Line& line) {
    SampleEntry& entry = sample();
    const std::string& what = line[0].text;
    const bool isSource = what == "wav" || what == "encoded" || what == "synth" || what == "nodata";
    if (isSource && !(line.size() >= 2 && line[1].text == "=")) {
        if (entry.kind != SourceKind::None)
            fail(line[0], "this sample already has its data from line " + std::to_string(entry.source.line));
        entry.source = line[0];
        size_t next = 1;
        if (what == "wav" || what == "encoded") {
            if (line.size() < 2) fail(line[0], what + " needs a file name");
            entry.file = line[1];
            entry.kind = what == "wav" ? SourceKind::Wav : SourceKind::Encoded;
            next = 2;
        } else if (what == "nodata") {
            entry.kind = SourceKind::NoData;
        } else {
            entry.kind = SourceKind::Synth;
            for (const auto& [name, value] : assignments(line, 1)) {
                SynthRecipe& recipe = entry.recipe;
                if (name.text == "period") {
                    recipe.period = decimal(value, 2, 65536, "the period in frames");
                } else if (name.text == "length") {
                    recipe.length = uint32_t(integer(value, 1, MaxSampleFrames, "the length in frames"));
                    entry.synthLength = value;
                } else if (name.text == "peak") {
                    recipe.peak = decimal(value, 0, 1, "the peak");
                } else if (name.text == "sweep") {
                    recipe.sweep = decimal(value, -96, 96, "the sweep in semitones");
                } else if (name.text == "sweeptime") {
                    recipe.sweepTime = decimal(value, 0.0001, 60, "the sweep time in seconds");
                } else if (name.text == "seed") {
                    recipe.seed = uint32_t(integer(value, 0, 0xFFFFFFFF, "the noise seed"));
                } else {
                    fail(name,
                         quoted(name.text) + " is not a synth setting (period, length, peak, sweep, sweeptime, seed)");
                }
            }
            return;
        }
        for (const auto& [name, value] : assignments(line, next)) sampleSetting(entry, name, value);
        return;
    }
    if (what == "partial" || what == "harmonics" || what == "noise") return partialLine(line);
    if (what == "padding") {
        entry.item.blockPadding = byteList(line, 1);
        return;
    }
    for (const auto& [name, value] : assignments(line, 0)) sampleSetting(entry, name, value);
}

// The four words of one cell: note, instrument, volume column, effect.
void Compiler::cell(const Token* words, PatternCell& cell) {
    const int note = parseNoteField(words[0].text);
    if (note < 0) fail(words[0], quoted(words[0].text) + " is not a note (C-4, C#4, off, ..., $HH)");
    const int instrument = parseInstrumentField(words[1].text);
    if (instrument < 0) fail(words[1], quoted(words[1].text) + " is not an instrument (two hex digits, or ..)");
    const int volume = parseVolumeField(words[2].text);
    if (volume < 0)
        fail(words[2], quoted(words[2].text) + " is not a volume column entry (00 ... 40, -x, +x, Dx, Ux, "
                                               "Sx, Vx, Px, Lx, Rx, Mx, .., $HH)");
    const std::optional<std::pair<int, int>> effect = parseEffectField(words[3].text);
    if (!effect)
        fail(words[3], quoted(words[3].text) + " is not an effect (a letter or digit and two hex digits, "
                                               "..., $EEPP)");
    cell = PatternCell{uint8_t(note), uint8_t(instrument), uint8_t(volume), uint8_t(effect->first),
                       uint8_t(effect->second)};
}

// [@ROW] CELL [|] CELL ... or packed BYTES.
void Compiler::patternLine(const Line& line) {
    PatternEntry& entry = pattern();
    if (line[0].text == "packed") {
        const std::vector<uint8_t> bytes = byteList(line, 1);
        if (!entry.item.packed) entry.item.packed.emplace();
        entry.item.packed->insert(entry.item.packed->end(), bytes.begin(), bytes.end());
        return;
    }
    size_t i = 0;
    const std::string& first = line[0].text;
    if (first[0] != '@' && first[0] != '|' && parseNoteField(first) < 0)
        fail(line[0], quoted(first) + " is not a note, a row number @ROW, `packed`, nor a statement");
    if (first[0] == '@') {
        const Token number{line[0].text.substr(1), line[0].line, line[0].column + 1};
        const int row = int(integer(number, 0, entry.item.rows - 1, "the row number"));
        if (row < entry.nextRow)
            fail(line[0], "row " + number.text + " comes after row " + std::to_string(entry.nextRow - 1) +
                              ": rows go down the pattern");
        entry.nextRow = row;
        ++i;
    }
    if (entry.nextRow >= entry.item.rows)
        fail(line[0], "the pattern has only " + std::to_string(entry.item.rows) + " rows");
    const int row = entry.nextRow++;
    int channel = 0;
    while (i < line.size()) {
        if (line[i].text == "|") {
            ++i;
            continue;
        }
        if (channel == channels()) fail(line[i], "the row has more than " + std::to_string(channels()) + " cells");
        if (line.size() - i < 4) fail(line.back(), "a cell is four words: note, instrument, volume, effect");
        for (size_t w = i + 1; w < i + 4; ++w)
            if (line[w].text == "|") fail(line[w], "`|` inside a cell: a cell is four words");
        cell(&line[i], entry.item.cells[size_t(row) * size_t(channels()) + size_t(channel)]);
        ++channel;
        i += 4;
    }
}

// The sample's PCM or stored data, then the summary line.
void Compiler::makeSample(int number, const InstrumentEntry& owner, SampleEntry& entry,
                          std::vector<std::string>& summary) {
    SampleSpec& item = entry.item;
    if (entry.kind == SourceKind::None)
        fail(entry.at, "the sample has no data: give it wav FILE, encoded FILE, synth ..., or nodata");
    if (entry.decoded && entry.kind != SourceKind::Encoded)
        fail(*entry.decoded, "`decoded` goes with `encoded` data; other samples decode to their own length");
    if (entry.kind == SourceKind::NoData) {
        item.hasData = false;
        if (!item.blockPadding.empty()) fail(entry.source, "a sample without data has no block to pad");
        return;
    }
    if (!entry.codecGiven)
        fail(entry.at, "the sample needs a codec: codec = alaw, mulaw, msadpcm, imaadpcm, gsm or truespeech");
    uint32_t frames = 0;
    if (entry.kind == SourceKind::Encoded) {
        std::vector<uint8_t> bytes;
        if (!readFile_(entry.file.text, bytes)) fail(entry.file, "cannot read " + entry.file.text);
        if (!entry.decoded) fail(entry.source, "encoded data needs its decoded size: decoded = BYTES");
        item.compressed = std::move(bytes);
        frames = item.decodedBytes / 2;
    } else {
        if (entry.kind == SourceKind::Wav) {
            std::vector<uint8_t> bytes;
            if (!readFile_(entry.file.text, bytes)) fail(entry.file, "cannot read " + entry.file.text);
            WavData wav;
            std::string why;
            if (!decodeWav(bytes, wav, why)) fail(entry.file, entry.file.text + ": " + why);
            if (wav.channels != 1 || wav.rate != 8000)
                fail(entry.file, entry.file.text + " has " + std::to_string(wav.channels) + " channels at " +
                                     std::to_string(wav.rate) + " Hz; module samples are mono at 8000 Hz");
            if (wav.samples.size() > size_t(MaxSampleFrames))
                fail(entry.file, entry.file.text + " is longer than a sample may be");
            item.pcm = std::move(wav.samples);
        } else {
            SynthRecipe& recipe = entry.recipe;
            const bool looped = (item.type & 3) != 0;
            if (looped) {
                recipe.loopStart = item.loopStart;
                recipe.loopEnd = item.loopEnd;
                if (!entry.synthLength) recipe.length = item.loopEnd;
            } else if (!entry.synthLength) {
                fail(entry.source, "a synth sample without a loop needs its length: length = FRAMES");
            }
            if (recipe.length == 0) fail(entry.source, "the synth sample would have no frames");
            item.pcm = synthesize(recipe);
        }
        frames = uint32_t(item.pcm.size());
    }
    if ((item.type & 3) != 0) {
        const Token& at = entry.loopEnd ? *entry.loopEnd : entry.at;
        if (item.loopEnd < item.loopStart)
            fail(at, "the loop ends (" + std::to_string(item.loopEnd) + ") before it starts (" +
                         std::to_string(item.loopStart) + ")");
        if (item.loopEnd > frames)
            fail(at, "the loop ends at " + std::to_string(item.loopEnd) + ", past the sample's " +
                         std::to_string(frames) + " frames");
    }

    std::string label =
        "instrument " + hexByteText(number) + " sample " + std::to_string(&entry - owner.samples.data());
    const std::string& name = entry.name.empty() ? owner.name : entry.name;
    if (!name.empty()) label += " (" + name + ")";
    label += ": ";
    if (item.compressed) {
        summary.push_back(label + CodecNames[item.codec] + ", " + std::to_string(item.compressed->size()) +
                          " bytes stored as they are");
        return;
    }
    const std::vector<uint8_t> encoded = encode_sample(item.codec, item.pcm);
    if (encoded.empty() && !item.pcm.empty()) fail(entry.at, "the sample cannot be encoded");
    std::vector<int16_t> decoded(item.pcm.size(), 0);
    platform::decodeToPcm16(CodecFormatTable[item.codec], encoded.data(), encoded.size(), decoded.data(),
                            decoded.size() * 2);
    item.compressed = encoded;
    item.decodedBytes = uint32_t(item.pcm.size() * 2);
    summary.push_back(label + CodecNames[item.codec] + ", " + std::to_string(item.pcm.size() * 2) + " -> " +
                      std::to_string(encoded.size()) + " bytes, SNR " +
                      formatNumber(std::round(signalToNoise(item.pcm, decoded) * 10) / 10) + " dB");
}

ModuleContents Compiler::run(std::vector<std::string>& summary) {
    for (const Line& line : lines_) {
        if (isStatement(line)) {
            statement(line);
            continue;
        }
        switch (section_) {
        case Section::None:
            fail(line[0], quoted(line[0].text) + " is not a statement (channels, speed, tempo, order, restart, "
                                                 "instruments, instrument, sample, pattern, headerlength, "
                                                 "ordertail, trailing)");
        case Section::Instrument: instrumentLine(line); break;
        case Section::Sample: sampleLine(line); break;
        case Section::Pattern: patternLine(line); break;
        }
    }
    const Token start{"", 1, 1};
    ModuleContents& m = contents_;
    if (!channelsLine_) fail(start, "the module has no `channels` line");
    if (m.order.empty()) fail(start, "the module has no `order` line");
    if (m.restart >= int(m.order.size()))
        fail(*restartWord_, "the restart position must be one of the " + std::to_string(m.order.size()) +
                                " order entries (0 ... " + std::to_string(m.order.size() - 1) + ")");
    if (m.order.size() + m.orderTail.size() > 256)
        fail(start, "`ordertail` makes the order table longer than 256 entries");
    for (size_t i = m.headerLength - 11; i < m.order.size(); ++i)
        if (m.order[i] != 0)
            fail(orderWords_[i], "the header length " + std::to_string(m.headerLength) +
                                     " leaves out this order entry, which is not 0");

    const int patternCount = patterns_.empty() ? 0 : patterns_.rbegin()->first + 1;
    for (int p = 0; p < patternCount; ++p) {
        const auto found = patterns_.find(p);
        if (found == patterns_.end())
            fail(patterns_.upper_bound(p)->second.at,
                 "pattern " + std::to_string(p) + " is missing: patterns are numbered from 0 without gaps");
        const PatternSpec& pattern = found->second.item;
        if (pattern.packed) {
            // The packed bytes must say what the grid says.
            std::vector<PatternCell> cells(pattern.cells.size());
            const size_t used =
                unpack_cells(pattern.packed->data(), pattern.packed->size(), cells.data(), cells.size());
            if (used != pattern.packed->size() ||
                std::memcmp(cells.data(), pattern.cells.data(), cells.size() * sizeof(PatternCell)) != 0)
                fail(found->second.at, "the pattern's packed bytes do not hold the cells of its grid");
        }
        m.patterns.push_back(pattern);
    }
    for (size_t i = 0; i < m.order.size(); ++i)
        if (m.order[i] >= patternCount)
            fail(orderWords_[i], "pattern " + std::to_string(m.order[i]) + " is not defined");

    const int highest = instruments_.empty() ? 0 : instruments_.rbegin()->first;
    if (instrumentCount_ >= 0 && highest > instrumentCount_)
        fail(*instrumentCountWord_, "instrument " + hexByteText(highest) + " is defined, but the count is " +
                                        std::to_string(instrumentCount_));
    const int instrumentCount = instrumentCount_ >= 0 ? instrumentCount_ : highest;
    for (int i = 1; i <= instrumentCount; ++i) {
        const auto found = instruments_.find(i);
        if (found == instruments_.end()) {
            m.instruments.emplace_back();
            continue;
        }
        InstrumentEntry& entry = found->second;
        if (entry.samples.empty() && entry.blockLine)
            fail(*entry.blockLine, "an instrument without samples stores no note map, envelopes, vibrato or fade-out");
        if (!entry.samples.empty() && entry.headerLine && entry.item.skippedHeader->size() < 4)
            fail(*entry.headerLine, "an instrument with samples skips at least 4 header bytes");
        for (SampleEntry& sample : entry.samples) {
            makeSample(i, entry, sample, summary);
            entry.item.samples.push_back(sample.item);
        }
        m.instruments.push_back(entry.item);
    }
    return m;
}

}  // namespace

ModuleTextResult compileModule(std::string_view text, const std::string& fileName, const SampleFileReader& readFile) {
    ModuleTextResult result;
    ModuleContents contents;
    try {
        contents = Compiler(text, readFile).run(result.summary);
    } catch (const SourceError& error) {
        result.error =
            fileName + ":" + std::to_string(error.line) + ":" + std::to_string(error.column) + ": " + error.message;
        result.summary.clear();
        return result;
    }
    std::string why;
    if (!ModuleWriter(std::move(contents)).build(result.image, nullptr, &why)) {
        result.error = fileName + ": " + why;
        return result;
    }
    // The player's own checks are the last word on what a module may hold.
    ModuleError error;
    if (!TrackerEngine::load(result.image.data(), result.image.size(), &error)) {
        result.error = fileName + ": the player refuses the compiled module: " + error.what + " (byte " +
                       std::to_string(error.offset) + ")";
        result.image.clear();
    }
    return result;
}
