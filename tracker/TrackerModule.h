#pragma once
// The records of a loaded tracker module: patterns of cells, instruments with
// their sample slots and envelope block, and decoded samples. Every record is
// zero-filled when allocated (alloc_zeroed). Nothing here changes while the
// module plays: what moves lives in a TrackerPlayer.
#include <bit>
#include <cstddef>
#include <cstdint>

static_assert(std::endian::native == std::endian::little,
              "the instrument block is copied verbatim from the little-endian module image");

// One pattern cell. note: 0 none, 1..96 semitones, 97 key off; instrument: 0 none, 1..128.
struct PatternCell {
    uint8_t note;
    uint8_t instrument;
    uint8_t volumeColumn;
    uint8_t effect;
    uint8_t parameter;
};

// rowCount rows of channel count cells each, row-major.
struct Pattern {
    int32_t rowCount;
    PatternCell* cells;
};

// Decoded 16-bit mono sample data at 8000 Hz. The data carries a guard frame
// past the loop end and zero bytes past the data, so interpolation may read
// one frame beyond any position it plays.
struct Sample {
    int16_t* data;        // owned; null for a sample without data
    uint32_t length;      // frames
    uint32_t loopStart;   // frames
    uint32_t loopLength;  // frames
    uint8_t volume;       // 0..64
    int8_t finetune;      // -128..127
    uint8_t loopType;     // LoopNone, LoopForward, LoopPingPong; 0 for the empty sample
    uint8_t panning;      // 0..255
    int8_t relativeNote;
    uint8_t codec;  // codec index the data was stored with (CodecIndex)
};

enum SampleLoopType : uint8_t { LoopNone = 1, LoopForward = 2, LoopPingPong = 4 };

// Envelope types: bit 0 on, bit 1 sustain, bit 2 loop.
enum EnvelopeTypeBits : uint8_t { EnvelopeOn = 1, EnvelopeSustain = 2, EnvelopeLoop = 4 };

struct EnvelopePoint {
    uint16_t x;  // tick
    uint16_t y;  // value 0..64 (panning: 32 = centre)
};

// The 208-byte instrument block of the module image, copied verbatim; the
// layout matches the image byte for byte (checked below).
struct InstrumentBlock {
    uint8_t noteSamples[96];  // sample number (0..15) for each note
    EnvelopePoint volumeEnvelope[12];
    EnvelopePoint panningEnvelope[12];
    uint8_t volumePointCount;
    uint8_t panningPointCount;
    uint8_t volumeSustainPoint;
    uint8_t volumeLoopStartPoint;
    uint8_t volumeLoopEndPoint;
    uint8_t panningSustainPoint;
    uint8_t panningLoopStartPoint;
    uint8_t panningLoopEndPoint;
    uint8_t volumeEnvelopeType;
    uint8_t panningEnvelopeType;
    uint8_t autoVibratoType;
    uint8_t autoVibratoSweep;
    uint8_t autoVibratoDepth;
    uint8_t autoVibratoRate;
    uint16_t volumeFadeout;  // doubled by the loader
};
static_assert(sizeof(InstrumentBlock) == 208);
static_assert(offsetof(InstrumentBlock, volumeEnvelope) == 96);
static_assert(offsetof(InstrumentBlock, panningEnvelope) == 144);
static_assert(offsetof(InstrumentBlock, volumePointCount) == 192);
static_assert(offsetof(InstrumentBlock, volumeEnvelopeType) == 200);
static_assert(offsetof(InstrumentBlock, autoVibratoType) == 202);
static_assert(offsetof(InstrumentBlock, volumeFadeout) == 206);

constexpr int MaxSamplesPerInstrument = 16;

struct Instrument {
    int32_t sampleCount;
    const Sample* samples[MaxSamplesPerInstrument];  // never null once loaded: the empty sample stands in
    InstrumentBlock block;
};

// The image's header after its length field, copied verbatim (H - 4 bytes; a
// shorter header leaves the rest of the order table 0).
struct ModuleHeader {
    uint8_t songLength;       // order entries played, 1..255
    uint8_t restartPosition;  // order index after the last entry
    uint8_t channelCount;     // at most 32
    uint8_t patternCount;
    uint8_t instrumentCount;
    uint8_t initialSpeed;  // ticks per row
    uint8_t initialTempo;  // BPM
    uint8_t orderTable[256];
};
static_assert(sizeof(ModuleHeader) == 263);

// How a panning value (0..255) is heard. Module images read 255 as fully
// left; standard XM files read it as fully right, as their authors heard them.
enum PanningReading : uint8_t { PanningHighIsLeft = 0, PanningHighIsRight = 1 };

// The rules a module plays by. Module images keep the compact format's own
// rules, bit for bit. XM files play by the rules of the standard XM players,
// as their authors heard them: volume-column slides from a row's second tick,
// tick lengths truncated to whole frames, gains finer than whole steps under
// a master gain, and the other rules where the compact format departs.
enum PlayRules : uint8_t { RulesCompact = 0, RulesStandard = 1 };

// How panning divides a voice between the sides under the standard rules:
// linearly, or by the square-root (constant-power) law of FastTracker 2,
// which keeps a centred voice 3 dB louder. XM files take the law of the
// tracker that wrote them (XmReader.h).
enum PanningLaw : uint8_t { PanningLinear = 0, PanningSquareRoot = 1 };

// How periods become frequencies: linear periods (64 units per semitone), or
// the Amiga period table of XM files that ask for it (standard rules only).
enum FrequencyTable : uint8_t { FrequencyLinear = 0, FrequencyAmiga = 1 };

struct TrackerModule {
    Pattern* patterns;
    Instrument* instruments;
    ModuleHeader header;
    // Zero-filled modules play as module images do.
    uint8_t panningReading;  // PanningReading
    PlayRules rules;
    PanningLaw panningLaw;  // under the standard rules
    FrequencyTable frequencyTable;
};

// Effect numbers of the effect column (the letters of the usual notation in the comments).
enum EffectNumber : uint8_t {
    EffectArpeggio = 0,
    EffectPortaUp = 1,
    EffectPortaDown = 2,
    EffectTonePortamento = 3,
    EffectVibrato = 4,
    EffectTonePortamentoVolumeSlide = 5,
    EffectVibratoVolumeSlide = 6,
    EffectTremolo = 7,
    EffectSetPanning = 8,
    EffectSampleOffset = 9,
    EffectVolumeSlide = 10,        // A
    EffectPositionJump = 11,       // B
    EffectSetVolume = 12,          // C
    EffectPatternBreak = 13,       // D
    EffectExtended = 14,           // E
    EffectSpeedTempo = 15,         // F
    EffectGlobalVolume = 16,       // G
    EffectGlobalVolumeSlide = 17,  // H
    EffectKeyOff = 20,             // K
    EffectEnvelopePosition = 21,   // L
    EffectPanningSlide = 25,       // P
    EffectMultiRetrig = 27,        // R
    EffectTremor = 29,             // T
    EffectExtraFinePorta = 33,     // X
};

constexpr uint8_t NoteKeyOff = 97;

// Committed, zero-filled memory; null on failure. Released with free_zeroed.
void* alloc_zeroed(size_t size);
void free_zeroed(const void* block);

// Stands in wherever an instrument has no sample for a note: no data, length 0, loop type 0.
extern const Sample empty_sample;
// Stands in for instrument numbers beyond the instrument count: no envelopes,
// no fade-out, no auto-vibrato.
extern const Instrument empty_instrument;
