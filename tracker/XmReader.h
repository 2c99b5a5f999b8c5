#pragma once
// Reads standard Extended Module (XM) files, versions 0x0102 to 0x0104, into
// the same TrackerModule the module-image loader builds (loop types, guard
// frames, doubled fade-outs, envelopes of fewer than 2 points off, the empty
// sample and instrument), so the sequencer and the mixer play it. Samples in
// every packing XM writers use become 16-bit mono frames (XmSamples.h). The
// module plays by the standard XM rules (PlayRules) and reads panning as XM
// files do: 255 is heard on the right.
//
// Every count, offset and length is checked against the file. What can be
// played is repaired, each repair a warning line: a file that ends early
// (what it lacks is empty or silent), pattern cells past their packed size,
// patterns of 0 rows, instrument headers too short for their fields,
// instruments of more than 16 samples, envelopes of more than 12 points,
// samples that cannot be decoded (silent). A file that cannot be played gives
// no module and an error naming what is wrong and its byte offset. What real
// files carry beyond the fields read (larger header sizes, extension chunks
// after the sample data) is skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ModuleLoader.h"
#include "SampleDecoder.h"
#include "TrackerModule.h"

// Limits of what the player takes from an XM file.
constexpr uint16_t XmVersion = 0x0104;
constexpr uint16_t OldestXmVersion = 0x0102;
constexpr uint32_t MaxXmChannels = 64;
constexpr uint32_t MaxXmOrders = 255;
constexpr uint32_t MaxXmPatterns = 255;
constexpr uint32_t MaxXmInstruments = 128;

// XM modules start at the top of the 0..64 range their global volume effects
// move in, as their authors heard them (module images start at 192).
constexpr int XmStartingGlobalVolume = 64;

// The codec field of an XM file's samples: how their data was stored, for
// --info.
constexpr uint8_t XmSamplePcm8 = CodecCount;
constexpr uint8_t XmSamplePcm16 = CodecCount + 1;
constexpr uint8_t XmSampleAdpcm4 = CodecCount + 2;
constexpr uint8_t XmSampleOggVorbis = CodecCount + 3;

// The names an XM file gives itself and its parts, trailing blanks cut.
// Instruments keep their numbers; of an instrument's samples, those kept.
struct XmNames {
    std::string title;
    std::string tracker;                            // the program that saved it
    std::vector<std::string> instruments;           // one per instrument
    std::vector<std::vector<std::string>> samples;  // per instrument, one per sample
};

// Whether the bytes begin with the 17-byte XM signature text.
bool is_xm_file(const uint8_t* bytes, size_t size);

// The panning law of the tracker whose name (20 bytes, padded with spaces or
// zeros) an XM file stores: FastTracker 2's square-root law for the trackers
// known to mix with it, the Fasttracker II clone and MilkyTracker in the
// versions that write their version number; the linear law for every other
// name. Among those are "FastTracker v2.00", which many trackers besides
// FastTracker 2 write, early MilkyTracker (its name alone) and OpenMPT, whose
// files play by its linear mix mode unless told otherwise. The reference
// replayer reads the names the same way.
PanningLaw xm_panning_law(const uint8_t* trackerName);

// Loads `size` bytes of an XM file. Returns null and fills `error` (when
// given) for a file that fails a check or uses what the player does not
// support; `warnings` (when given) receives one line for each repair; `names`
// (when given) the names the file holds. The module plays by the frequency
// table the file names, linear or Amiga.
TrackerModule* load_xm_module(const uint8_t* bytes, size_t size, ModuleError* error = nullptr,
                              std::vector<std::string>* warnings = nullptr, XmNames* names = nullptr);
