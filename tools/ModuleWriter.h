#pragma once
// Builds tracker module images in code: header and order table, patterns of
// cells (packed as the format packs them), instruments with their envelope
// block and samples, whose 16-bit PCM is compressed with the codec the sample
// names. Used by the tests and the module tools.
//
// It can hold every byte an image carries (the fields the loader skips, cell
// packings other than the writer's own, bytes after the end), so `parse`
// followed by `build` gives back the image it read, byte for byte.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "SampleDecoder.h"
#include "TrackerModule.h"

// Compresses mono 16-bit PCM (8000 Hz; other rates must be resampled first)
// with one of the module codecs: libavcodec's encoders, and our own for
// TrueSpeech. The last block is padded with silence. Empty on failure.
std::vector<uint8_t> encode_sample(uint32_t codec, const std::vector<int16_t>& pcm);

// The packed data of a pattern's cells as module images and XM files pack
// them: per cell a flag byte followed by the non-zero fields, or, when all five
// are set, the note and the four other fields. Empty when every cell is empty
// (a packed size of 0).
std::vector<uint8_t> pack_pattern(const std::vector<PatternCell>& cells);

struct SampleSpec {
    std::vector<int16_t> pcm;  // 8000 Hz mono; its size sets the decoded size
    uint32_t codec = CodecALaw;
    uint32_t loopStart = 0;  // frames
    uint32_t loopEnd = 0;    // frames, not a length
    uint8_t type = 0;        // bit 0 forward loop, bit 1 ping-pong
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    uint8_t crossfadePercent = 0;
    uint8_t amplification = 0;
    bool hasData = true;  // false: block size 0, no data block

    // Already compressed data to store as it is (for codecs without an
    // encoder, or to keep stored data unchanged); used instead of encoding
    // pcm when set. decodedBytes then gives the decoded size.
    std::optional<std::vector<uint8_t>> compressed;
    uint32_t decodedBytes = 0;
    // Bytes of the data block after the compressed data (the loader skips them).
    std::vector<uint8_t> blockPadding;
};

// A sine tone of `frames` frames, `radiansPerFrame` apart, looped forward over
// all of them: a sample for fixtures.
SampleSpec loopedSine(uint32_t frames, double radiansPerFrame, double amplitude);

struct InstrumentSpec {
    InstrumentBlock block{};  // note map, envelopes, auto-vibrato, fade-out as stored
    std::vector<SampleSpec> samples;
    // The header bytes the loader skips, when they are not the writer's own:
    // with samples, the 4 bytes after the sample count and then the bytes after
    // the block; without samples, everything after the sample count. Empty:
    // the field 40 and, with samples, two zero bytes after the block.
    std::optional<std::vector<uint8_t>> skippedHeader;
};

struct PatternSpec {
    int rows = 64;
    std::vector<PatternCell> cells;  // rows x channels, row-major
    uint32_t headerLength = 7;       // stored, not read
    // The packed cells exactly as stored, when they differ from the writer's
    // packing (each cell in the shorter form; an all-empty pattern stores no data).
    std::optional<std::vector<uint8_t>> packed;
};

// Everything an image holds.
struct ModuleContents {
    int channels = 1;
    int speed = 6;
    int tempo = 125;
    std::vector<uint8_t> order{0};  // the played entries; their count is the song length
    int restart = 0;
    std::vector<PatternSpec> patterns;
    std::vector<InstrumentSpec> instruments;
    uint32_t headerLength = 267;     // 11 ... 267; the order table holds headerLength - 11 entries
    std::vector<uint8_t> orderTail;  // stored entries after the played ones (the rest are 0)
    std::vector<uint8_t> trailing;   // bytes after the last instrument
};

// Byte offsets of the parts of the last image built, for tests that alter fields.
struct ModuleLayout {
    std::vector<size_t> patterns;                    // pattern headers
    std::vector<size_t> instruments;                 // instrument headers
    std::vector<std::vector<size_t>> sampleHeaders;  // per instrument
    std::vector<std::vector<size_t>> dataBlocks;     // per instrument, per sample (0 = none)
    size_t end = 0;
};

class ModuleWriter {
public:
    ModuleWriter(int channels, int speed, int tempo);
    explicit ModuleWriter(ModuleContents contents) : contents_(std::move(contents)) {}

    // Reads an image back. The image should have passed load_module; anything
    // it cannot follow gives false and `error` (what and byte offset).
    static bool parse(const uint8_t* image, size_t size, ModuleWriter& writer, std::string& error);

    void setOrder(const std::vector<uint8_t>& order, int restartPosition = 0);
    // Adds an empty pattern of `rows` rows (1..256); returns its number.
    int addPattern(int rows);
    void setCell(int pattern, int row, int channel, const PatternCell& cell);
    // Adds an instrument; returns its number (1-based, as cells name it).
    int addInstrument(const InstrumentSpec& instrument);

    const ModuleContents& contents() const { return contents_; }
    ModuleContents& contents() { return contents_; }

    // The module image; false when a sample cannot be encoded or a field does
    // not fit the format (`error` says which).
    bool build(std::vector<uint8_t>& image, ModuleLayout* layout = nullptr, std::string* error = nullptr) const;

    // Fills the volume (or panning) envelope of a block: its points, type and
    // sustain and loop points.
    static void setEnvelope(InstrumentBlock& block, bool volume, const std::vector<EnvelopePoint>& points, uint8_t type,
                            uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0);

private:
    ModuleContents contents_;
};
