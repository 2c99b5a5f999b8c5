#pragma once
// Reads a song blob into a Song and a Sequence, then creates the machines.
//
// The blob is untrusted: every read is checked against its size and every rule
// the engine depends on is checked before anything is created (machine 0 is the
// master, type bytes, sparse indices, input and sequence machine numbers, 64
// inputs, 8 sequence tracks per machine, pattern numbers of play events, each
// machine's track limit, tempos that keep a tick at least one frame long, no
// cycle in the graph, a memory cap). A violation leaves the song unusable and
// reports what is wrong and at which byte offset.
//
// The loaded song points into the blob, which must outlive it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "MachineFactory.h"
#include "Song.h"

struct SongError {
    std::string what;
    std::size_t offset = 0;
};

class SongLoader {
public:
    SongLoader(Song* song, Sequence* sequence) : song(song), sequence(sequence) {}

    // Reads and checks the blob, then runs createMachines. Returns false (with
    // `error` set, nothing created) when the blob breaks a rule.
    bool load(const uint8_t* blob, std::size_t size, const MachineFactory& factory);

    // Reads and checks the blob without creating machines (the first half of load).
    bool read(const uint8_t* blob, std::size_t size, const MachineFactory& factory);

    // Decodes one parameter block of n bytes at the cursor: null when n is 0, a
    // pointer into the blob for a full block, else a new buffer of n bytes.
    const uint8_t* readParamBlock(int n);

    // Most bytes the parameter rows of one song may need outside the blob.
    static constexpr std::size_t memoryCap = 64u << 20;
    static constexpr int maxPatternRows = 65535;  // a pattern's row count is a u16

    Song* song;
    Sequence* sequence;
    const uint8_t* cursor = nullptr;
    SongError error;

private:
    bool need(std::size_t bytes, const char* what);
    bool fail(const std::string& what, std::size_t offset);
    bool fail(const std::string& what);
    bool readRow(MachineSlot& slot, ParamRow& row);
    bool check(const MachineFactory& factory);
    std::size_t offset() const { return std::size_t(cursor - begin_); }

    const uint8_t* begin_ = nullptr;
    const uint8_t* end_ = nullptr;
    std::size_t allocated_ = 0;
    const uint8_t* unchanged_ = nullptr;  // the largest block of 255s so far, shared
    std::size_t unchangedSize_ = 0;
    ParamRow* emptyRows_ = nullptr;  // shared by the patterns of types whose rows hold no bytes
    bool failed_ = false;
};
