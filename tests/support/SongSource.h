#pragma once
// Variants of a song's source text for measuring parts of its mix: one
// machine alone on a note, or the song with only some of its sounds, and
// their renders as Sound for the figures of tools/SoundFigures.h.
#include <functional>
#include <string>

#include "SoundFigures.h"

// The text of songs/FILE.
std::string songSource(const std::string& file);

// A song of `ticks` ticks at the source's tempo that holds `machine` (with
// its initial parameters) wired straight to the master, playing `note` on
// its first track from tick `start` to three quarters of the song.
std::string soloSource(const std::string& source, const std::string& machine, const std::string& note, int ticks,
                       int start = 0);

// The source with the gain of every connection `keep(from, to)` refuses set
// to 0 (both gains of a master connection).
std::string keepConnections(const std::string& source,
                            const std::function<bool(const std::string& from, const std::string& to)>& keep);

// The source with the sound generators other than `machines` (names separated
// by spaces) cut off: what is left is their stem through the song's effects.
std::string stemSource(const std::string& source, const std::string& machines);

// Compiles and renders a source in this process (the first `seconds`, or all
// of it when 0); an empty Sound, with a test failure, when it does not compile.
Sound renderSource(const std::string& source, double seconds = 0);
