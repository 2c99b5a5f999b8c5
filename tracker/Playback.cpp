#include "Playback.h"

void stop_playback() {}

// Stand-in until the sequencer provides the tick handler.
__attribute__((weak)) void on_tick(TrackerModule*) {}
