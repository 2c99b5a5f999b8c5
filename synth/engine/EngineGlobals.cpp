#include "EngineGlobals.h"

#include <cstdlib>

#include "Machine.h"

int32_t samplesPerTick = 0;
int32_t tickPosition = 0;
Player* currentPlayer = nullptr;

// Every engine block carries a small header that links it into one list, so a
// process that loads several songs (tests, tools, fuzzing) can release them all.
namespace {
struct alignas(16) BlockHeader {
    BlockHeader* previous;
    BlockHeader* next;
    uint32_t owner;
};
BlockHeader* newest = nullptr;
uint32_t currentOwner = 0;
uint32_t lastOwner = 0;

void unlink(BlockHeader* block) {
    if (block->previous) block->previous->next = block->next;
    if (block->next) block->next->previous = block->previous;
    if (block == newest) newest = block->previous;
    std::free(block);
}

// Puts a new block at the head of the list, owned by the current owner.
void* linkBlock(BlockHeader* block) {
    if (!block) std::abort();
    block->previous = newest;
    block->next = nullptr;
    block->owner = currentOwner;
    if (newest) newest->next = block;
    newest = block;
    return block + 1;
}
}  // namespace

void* engineAlloc(std::size_t size) {
    return linkBlock(static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + size)));
}

void* engineAllocZeroed(std::size_t size) {
    return linkBlock(static_cast<BlockHeader*>(std::calloc(1, sizeof(BlockHeader) + size)));
}

void engineFree(void* pointer) {
    if (!pointer) return;
    unlink(static_cast<BlockHeader*>(pointer) - 1);
}

uint32_t beginEngineOwner() {
    currentOwner = ++lastOwner;
    return currentOwner;
}

uint32_t setEngineOwner(uint32_t owner) {
    const uint32_t previous = currentOwner;
    currentOwner = owner;
    return previous;
}

void releaseEngineOwner(uint32_t owner) {
    for (BlockHeader* block = newest; block;) {
        BlockHeader* previous = block->previous;
        if (block->owner == owner) unlink(block);
        block = previous;
    }
}

void* Machine::operator new(std::size_t size) { return engineAlloc(size); }
void Machine::operator delete(void* pointer) { engineFree(pointer); }

void resetEngineGlobals() {
    samplesPerTick = 0;
    tickPosition = 0;
}
