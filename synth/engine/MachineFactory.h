#pragma once
// Which machine classes a program links, by type number, and the factory that
// creates a song's machines from them.
#include <cstdint>

class Machine;
struct Song;

struct MachineKind {
    uint8_t type;
    const char* className;
    Machine* (*create)();  // constructs the machine (types 4 and 5 also set its mode)
    int maxTracks;         // the most tracks the machine can drive; checked by the loader
};

struct MachineFactory {
    const MachineKind* const* kinds;
    int count;
    const MachineKind* find(int type) const;
};

// Creates, initialises and first-ticks every machine of the song, in order.
// A type the factory does not know prints "Error machine %d\n" and ends the
// process with exit code 0, as the programs always have.
void createMachines(Song& song, const MachineFactory& factory);
