#pragma once
// Which machine classes a program links, by type number.
#include <cstdint>
#include <memory>

#include "Machine.h"
#include "ParameterLayout.h"

struct MachineKind {
    uint8_t type;
    const char* className;
    std::unique_ptr<Machine> (*create)();     // constructs the machine (types 4 and 5 also set its mode)
    int maxTracks;                            // the most tracks the machine can drive; checked by the loader
    const ParameterLayout* layout = nullptr;  // the type's parameter bytes (none for test-only kinds)
};

struct MachineFactory {
    const MachineKind* const* kinds;
    int count;
    const MachineKind* find(int type) const;
};

// The creation function of a MachineKind for a class constructed without arguments.
template <class MachineClass>
std::unique_ptr<Machine> createMachineOf() {
    return std::unique_ptr<Machine>(new MachineClass);
}
