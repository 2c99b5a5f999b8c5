#pragma once
#include "Song.h"

// Pulls one piece of `frames` stereo frames through the graph at `slot`: renders
// its inputs, mixes the audible ones with their gains (the first written, the
// rest added), applies the slot's pattern rows once per tick and runs its
// machine. Returns the slot's buffer, or null when the slot is silent.
float* renderSlot(MachineSlot& slot, int frames);
