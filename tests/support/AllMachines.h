#pragma once
// A factory with every machine class of the engine, for tests.
#include "MachineFactory.h"

extern const MachineFactory allMachines;
