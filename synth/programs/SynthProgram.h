#pragma once
// The shell shared by both synthesizer programs: load the song (embedded or
// from --song FILE), then play it on the sound device until ESC or the song's
// end, or render it to a file or pipe (--out, --wav), or describe it (--info).
// Without options it does exactly the first: load, play, banner, wait.
#include <cstddef>
#include <cstdint>

#include "MachineFactory.h"

struct SynthProgram {
    const char* name;           // program name for usage and messages
    const char* const* banner;  // banner lines, one output call each
    int bannerLines;
    const uint8_t* song;  // the embedded song blob
    std::size_t songSize;
    const MachineFactory* machines;  // the machine classes this program links
    const char* title;               // the embedded song's, for the tags of renders
    const char* artist;
};

int runSynthProgram(const SynthProgram& program, int argc, char** argv);
