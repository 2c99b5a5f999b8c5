#include "EngineGlobals.h"

#include <cstdlib>

#include "Machine.h"

int32_t samplesPerTick = 0;
int32_t tickPosition = 0;
Player* currentPlayer = nullptr;

void* engineAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void engineFree(void* pointer) { std::free(pointer); }

void* Machine::operator new(std::size_t size) { return engineAlloc(size); }
void Machine::operator delete(void* pointer) { engineFree(pointer); }

void resetEngineGlobals() {
    samplesPerTick = 0;
    tickPosition = 0;
}
