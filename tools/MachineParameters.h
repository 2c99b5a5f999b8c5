#pragma once
// The parameter bytes of every machine type: one row per byte (or 16-bit value)
// with its name, position, the values that carry meaning and what they do.
// The song compiler, the decompiler and the parameter listing read these
// tables; no other list of parameter names exists.
//
// Types without a machine class (1, 3, 8, 12, 13, 19, 20, 21, 23, 24) have no
// table: songs reach their bytes only by position.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "MachineFactory.h"

enum class ParameterKind : uint8_t {
    Value,         // a number
    SynthNote,     // octave in the high 4 bits, semitone 1 ... 12 in the low 4 bits
    SemitoneNote,  // a plain count of semitones, numbered like MIDI notes
};

struct Parameter {
    const char* name;  // lower case, unique within its type
    int byte;          // position in the global block, or within one track's bytes
    int width;         // 1, or 2 for a little-endian 16-bit value
    int min;           // the values that carry meaning: min ... max
    int max;
    int rest;  // the value that leaves the parameter as it is: 255 (65535), 0 for notes
    ParameterKind kind;
    const char* meaning;
};

struct MachineParameters {
    int type;
    const char* typeName;   // the name songs use, from machineTypeNames
    std::span<const Parameter> global;
    std::span<const Parameter> track;  // the bytes of one track; for the master, one byte per input
};

// Note bytes shared by the note kinds: 0 plays nothing, 255 is a note-off.
constexpr int noNote = 0;
constexpr int noteOff = 255;

extern const std::span<const MachineParameters> allMachineParameters;

// The table of a type, or null when the type has no machine class.
const MachineParameters* machineParameters(int type);
const MachineParameters* machineParametersByName(std::string_view typeName);
const Parameter* findParameter(std::span<const Parameter> parameters, std::string_view name);

// Row sizes of a type: the master's rows hold 5 bytes and one byte per input;
// the other types' come from machineTypeInfo.
int rowGlobalBytes(int type);
int rowBytesPerTrack(int type);
// The parameter of byte `field` of a track, or null.
const Parameter* trackParameter(const MachineParameters* table, int field);
// The bytes of a row that changes nothing: every parameter at its rest value,
// 255 where the type has no table.
void restRow(int type, int tracks, std::vector<uint8_t>& global, std::vector<uint8_t>& track);

// "C-4", "F#2": the note byte of `name` in `kind`, or -1 when it names no note.
// SynthNote: C-0 = 0x01 ... B-15 = 0xFC, A-4 = 0x4A (440 Hz).
// SemitoneNote: C-0 = 12 ... D-20 = 254, C-4 = 60, A-4 = 69.
int noteByte(ParameterKind kind, std::string_view name);
// The name of a note byte, or "" when the byte has none (0, 255, bytes below C-0,
// SynthNote bytes whose semitone nibble is 0 or above 12).
std::string noteName(ParameterKind kind, int byte);

// A factory that knows every machine class and its track limit, for the loader's
// checks in the song tools (it creates nothing).
// The machine kind (class name, track limit) of a type, or null without a class.
const MachineKind* machineKind(int type);
