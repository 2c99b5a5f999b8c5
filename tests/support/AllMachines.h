#pragma once
// A factory with every machine class of the engine, for tests, tools and fuzzing.
#include "MachineFactory.h"

extern const MachineFactory allMachines;

// allMachines plus one test-only kind (say, a tone source at a type no program links).
const MachineFactory& allMachinesWith(const MachineKind& extra);
