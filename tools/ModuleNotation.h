#pragma once
// How module sources write the values of cells and settings: note names,
// the four fields of a grid cell, codec, loop and vibrato names, and the
// numbers of the sample summaries. Shared by the compiler and the dump, so
// that each reads what the other writes.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// C-0 ... B-7 as notes 1 ... 96 (sharps only: C#4); -1 for anything else.
int parseNoteName(const std::string& text);
std::string noteName(int note);

// The four fields of a cell; each parse gives -1 (or nothing) for a word it
// does not read. Any field may also be written $HH, the stored byte in hex
// (the effect field $EEPP: effect and parameter).
int parseNoteField(const std::string& text);        // C-4, off (97), ... (0)
int parseInstrumentField(const std::string& text);  // 01 ... 80 in hex, .. (0)
int parseVolumeField(const std::string& text);      // 00 ... 40 (0x10 ... 0x50), -x +x Dx Ux Sx Vx Px Lx Rx Mx, ..
std::optional<std::pair<int, int>> parseEffectField(const std::string& text);  // A0F, ... (0 0)
std::string noteFieldText(uint8_t note);
std::string instrumentFieldText(uint8_t instrument);
std::string volumeFieldText(uint8_t volume);
std::string effectFieldText(uint8_t effect, uint8_t parameter);

// Exactly two hex digits.
std::optional<int> parseHexByte(const std::string& text);
std::string hexByteText(int value);

// -1 for an unknown name.
int parseCodecName(const std::string& text);
int parseLoopType(const std::string& text);     // none 0, forward 1, pingpong 2
int parseVibratoType(const std::string& text);  // sine 0, square 1, rampdown 2, rampup 3
const char* loopTypeName(uint8_t type);         // null for other type bytes
const char* vibratoTypeName(uint8_t type);      // null for types above 3

// The shortest decimal that reads back to the same double.
std::string formatNumber(double value);

// Signal-to-noise ratio in dB of `decoded` against `original` (over the
// original's length); infinite when they are equal.
double signalToNoise(const std::vector<int16_t>& original, const std::vector<int16_t>& decoded);
