#pragma once
// Builds a TrackerModule from a module image and releases it again.
//
// The image is checked completely before anything is trusted: every count,
// offset and size against the image's length and the format's limits. A
// faulty image gives no module and an error naming what is wrong and the byte
// offset of the field at fault.
#include <cstddef>
#include <cstdint>
#include <string>

#include "TrackerModule.h"

struct ModuleError {
    std::string what;
    size_t offset = 0;
};

// Module images start at global volume 192 (XM files at XmStartingGlobalVolume).
constexpr int ImageStartingGlobalVolume = 192;

// Limits of the format and of what the loader accepts.
constexpr uint32_t MaxHeaderLength = 267;
constexpr uint32_t MaxChannels = 32;
constexpr uint32_t InstrumentBlockOffset = 10;  // in the instrument header
constexpr uint32_t SampleHeaderBytes = 17;
constexpr uint32_t DataBlockHeaderBytes = 11;
constexpr uint32_t PatternHeaderBytes = 7;
constexpr uint32_t MaxEnvelopePoints = 12;
// Decoded size of one sample, and of all samples together: 8 Mi frames is
// over 17 minutes at 8000 Hz and keeps positions within the mixer's 24-bit
// loop-distance range. The rest of a module is bounded by the format: at most
// 255 patterns of 256 rows of 32 cells of 5 bytes (10 MB) and 255 instruments
// of 16 samples. Decoding works only on the compressed bytes present; the
// decoded buffer beyond what the codec wrote stays untouched zero pages.
constexpr uint32_t MaxDecodedSampleBytes = 16u << 20;
constexpr uint64_t MaxDecodedModuleBytes = 256ull << 20;

// Unpacks `count` cells from the packed bytes [data, data + size), keeping
// every byte as stored (load_module then clears instrument bytes above 128).
// Returns the bytes read, or 0 when the cells run past the end.
size_t unpack_cells(const uint8_t* data, size_t size, PatternCell* cells, size_t count);

// Loads `size` bytes of module image. Returns null and fills `error` (when
// given) for an image that fails a check or when memory runs out.
TrackerModule* load_module(const uint8_t* image, size_t size, ModuleError* error = nullptr);

// Releases the module and everything it owns (no player may still play it).
void free_module(TrackerModule* module);
