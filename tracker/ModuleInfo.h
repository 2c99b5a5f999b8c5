#pragma once
// --info of trackplayer: what a loaded module holds.
#include <cstddef>
#include <cstdio>

#include "TrackerEngine.h"

// Prints the channel count, speed, tempo and the length of one pass (at most
// passLimitFrames), the rules the module plays by and its frequency table,
// the order list, the patterns, and every instrument with its samples:
// length, loop, codec (or how an XM file's sample was stored) and decoded
// size; with `names` (an XM file's), the title, the tracker and the names of
// the instruments and samples.
void print_module_info(std::FILE* to, const char* moduleName, size_t moduleBytes, const TrackerEngine& engine,
                       uint64_t passLimitFrames, const XmNames* names = nullptr);
