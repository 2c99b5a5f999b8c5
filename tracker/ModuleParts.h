#pragma once
// The pieces both module readers (module images and standard XM files) build
// a TrackerModule with: bounds-checked little-endian reads that keep the first
// error, the packed-cell unpacker, the load-time rules for instrument blocks
// and decoded samples, and the release of a (possibly partly) built module.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ModuleLoader.h"
#include "TrackerModule.h"

// Reads from a file held in memory; every read must be preceded by a holds()
// test. fail() keeps the error (when one is wanted) and returns false.
struct ByteReader {
    const uint8_t* bytes;
    size_t size;
    ModuleError* error;

    bool fail(const std::string& what, size_t offset) const {
        if (error) *error = ModuleError{what, offset};
        return false;
    }
    // True when `count` bytes from `offset` lie inside the file.
    bool holds(size_t offset, size_t count) const { return offset <= size && count <= size - offset; }
    uint8_t u8(size_t offset) const { return bytes[offset]; }
    uint16_t u16(size_t offset) const { return uint16_t(bytes[offset] | bytes[offset + 1] << 8); }
    uint32_t u32(size_t offset) const {
        return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
               uint32_t(bytes[offset + 3]) << 24;
    }
};

std::string pattern_name(int index);
std::string instrument_name(int index);  // 0-based index, named as cells number it (from 1)
std::string sample_name(int instrument, int sample);

// A zero-filled module; null when out of memory.
TrackerModule* allocate_module();
// The pattern and instrument arrays for the header's counts; false when out of memory.
bool allocate_records(TrackerModule* module);
// Releases whatever a (possibly partly) built module owns, then the module.
void release_module(TrackerModule* module);

// Unpacks `count` packed cells starting at `offset`, clearing instrument
// numbers above 128; returns the offset after the last cell, or 0 when the
// cells run past `end`.
size_t unpack_cells(const ByteReader& reader, size_t offset, size_t end, PatternCell* cells, size_t count);

// The load-time rules for an instrument block copied from a file: the
// fade-out is doubled (16-bit), and an envelope of fewer than 2 points is off.
// Envelope values above 64 (out of range; they would overflow the envelope's
// 16.16 value and the voice gains) read as 64.
constexpr uint16_t MaxEnvelopeValue = 64;
void finish_instrument_block(InstrumentBlock& block);

// Whether a sample with these type bits (bit 0 forward, bit 1 ping-pong) and
// loop bounds in frames plays looped: a loop of length 0 would wrap for ever.
inline bool loop_kept(uint8_t type, uint32_t loopStart, uint32_t loopEnd) {
    return (type & 3) != 0 && loopEnd > loopStart;
}

// Gives a sample its decoded data (frames long, with zero bytes after it) and
// sets its final length, loop type and loop, and the guard frame that
// interpolation reads one past the loop. sample.loopStart holds the loop start;
// a kept loop must end within the data.
void finish_sample(Sample& sample, int16_t* data, uint32_t frames, uint32_t loopEnd, uint8_t type);
