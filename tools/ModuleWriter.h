#pragma once
// Builds tracker module images in code: header and order table, patterns of
// cells (packed as the format packs them), instruments with their envelope
// block and samples, whose 16-bit PCM is compressed with the codec the sample
// names. Used by the tests, the embedded module's generator and the module
// tools.
#include <cstdint>
#include <vector>

#include "SampleDecoder.h"
#include "TrackerModule.h"

// Compresses mono 16-bit PCM with one of the module codecs (every codec index
// except TrueSpeech, which has no encoder); the last block is padded with
// silence. Empty on failure.
std::vector<uint8_t> encode_sample(uint32_t codec, const std::vector<int16_t>& pcm);

// The packed data of a pattern's cells as module images and XM files pack
// them: per cell a flag byte followed by the non-zero fields, or, when all five
// are set, the note and the four other fields. Empty when every cell is empty
// (a packed size of 0).
std::vector<uint8_t> pack_pattern(const std::vector<PatternCell>& cells);

struct SampleSpec {
    std::vector<int16_t> pcm;        // 8000 Hz mono; its size sets the decoded size
    uint32_t codec = CodecALaw;
    uint32_t loopStart = 0;          // frames
    uint32_t loopEnd = 0;            // frames, not a length
    uint8_t type = 0;                // bit 0 forward loop, bit 1 ping-pong
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    uint8_t crossfadePercent = 0;
    uint8_t amplification = 0;
    bool hasData = true;             // false: block size 0, no data block

    // Already compressed data to store as it is (for codecs without an
    // encoder); used instead of encoding pcm when not empty. decodedBytes
    // then gives the decoded size.
    std::vector<uint8_t> compressed;
    uint32_t decodedBytes = 0;
};

// A sine tone of `frames` frames, `radiansPerFrame` apart, looped forward over
// all of them: a sample for fixtures.
SampleSpec loopedSine(uint32_t frames, double radiansPerFrame, double amplitude);

struct InstrumentSpec {
    InstrumentBlock block{};         // note map, envelopes, auto-vibrato, fade-out as stored
    std::vector<SampleSpec> samples;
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

    void setOrder(const std::vector<uint8_t>& order, int restartPosition = 0);
    // Adds an empty pattern of `rows` rows (1..256); returns its number.
    int addPattern(int rows);
    void setCell(int pattern, int row, int channel, const PatternCell& cell);
    // Adds an instrument; returns its number (1-based, as cells name it).
    int addInstrument(const InstrumentSpec& instrument);

    // The module image; false when a sample cannot be encoded.
    bool build(std::vector<uint8_t>& image, ModuleLayout* layout = nullptr) const;

    // Fills the volume (or panning) envelope of a block: its points, type and
    // sustain and loop points.
    static void setEnvelope(InstrumentBlock& block, bool volume, const std::vector<EnvelopePoint>& points,
                            uint8_t type, uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0);

private:
    struct PatternData {
        int rows;
        std::vector<PatternCell> cells;
    };
    int channels_;
    int speed_;
    int tempo_;
    int restart_ = 0;
    std::vector<uint8_t> order_{0};
    std::vector<PatternData> patterns_;
    std::vector<InstrumentSpec> instruments_;
};
