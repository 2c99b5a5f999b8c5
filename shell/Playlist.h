#pragma once
// The walk through the files a player is given: on to the next after a file
// has played (or n), back to the one before on p, passing over the files that
// do not load.
#include <cstddef>
#include <functional>
#include <vector>

// How playing one file ended.
enum class PlayEnd { Finished, Quit, Next, Previous, DeviceLost, Failed };

// Loads the first file from files[index] on, going by `step` (1 or -1), that
// `load` takes, leaving `index` on it. The files passed over (`load` has said
// why) set `failed`. False when none is left.
bool loadFrom(const std::vector<const char*>& files, size_t& index, int step,
              const std::function<bool(const char*)>& load, bool& failed);

// After files[index] has played and ended with `end`: loads the file after it
// (Finished, Next) or the one before (Previous; on the first file, the first
// again) by loadFrom. False when none is left.
bool loadAfter(PlayEnd end, const std::vector<const char*>& files, size_t& index,
               const std::function<bool(const char*)>& load, bool& failed);
