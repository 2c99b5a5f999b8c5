#pragma once
// Engine-wide state every machine and the render loop reach, and the heap helpers
// through which the engine and the machines allocate.
#include <cstddef>
#include <cstdint>

class Player;

// Length of one tick in frames: (44100 * 60) / (beats per minute * ticks per beat),
// truncated. 0 until the player first computes it, so the tick() calls made while
// a song loads see 0.
extern int32_t samplesPerTick;

// Frames already rendered in the current tick; 0 means the next frame starts a tick.
extern int32_t tickPosition;

// The one Player of the process (set by the program shell).
extern Player* currentPlayer;

// Engine heap: not zeroed, never freed before the process ends. An allocation
// failure ends the process.
void* engineAlloc(std::size_t size);
// The same, zero-filled. Large blocks come straight from fresh zero pages, so
// memory that is never touched costs nothing.
void* engineAllocZeroed(std::size_t size);
void engineFree(void* pointer);

// For processes that load one song after another (tests, tools, fuzzing):
// blocks allocated after beginEngineOwner() belong to the returned owner, and
// releaseEngineOwner() frees them all (machines are not destroyed).
uint32_t beginEngineOwner();
void releaseEngineOwner(uint32_t owner);
// Makes `owner` (0: the process, never released) the owner of the blocks
// allocated from now on; returns the owner in force before.
uint32_t setEngineOwner(uint32_t owner);

// The engine memory of one task in a long-lived process (checking or
// compiling a song): every block allocated while it lives is freed when it
// ends, and the owner in force before is restored.
class ScopedEngineMemory {
public:
    ScopedEngineMemory() : previous_(setEngineOwner(0)), owner_(beginEngineOwner()) {}
    ~ScopedEngineMemory() {
        releaseEngineOwner(owner_);
        setEngineOwner(previous_);
    }
    ScopedEngineMemory(const ScopedEngineMemory&) = delete;
    ScopedEngineMemory& operator=(const ScopedEngineMemory&) = delete;

private:
    uint32_t previous_;
    uint32_t owner_;
};

// Resets the engine globals to their start-up values (a new song in the same
// process: tests, tools).
void resetEngineGlobals();
