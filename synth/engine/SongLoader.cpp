#include "SongLoader.h"

#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "MachineTypeInfo.h"

namespace {

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t readU32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
float readF32(const uint8_t* p) {
    uint32_t bits = readU32(p);
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

constexpr int32_t framesPerMinute = 44100 * 60;

}  // namespace

bool SongLoader::fail(const std::string& what, std::size_t at) {
    if (!failed_) {
        failed_ = true;
        error.what = what;
        error.offset = at;
    }
    return false;
}

bool SongLoader::fail(const std::string& what) { return fail(what, offset()); }

bool SongLoader::need(std::size_t bytes, const char* what) {
    if (std::size_t(end_ - cursor) < bytes) return fail(std::string("song ends early: ") + what);
    return true;
}

bool SongLoader::claim(std::size_t bytes) {
    allocated_ += bytes;
    if (allocated_ <= memoryCap) return true;
    return fail("song needs more than 64 MiB of parameter rows");
}

uint8_t* SongLoader::newBlock(int n) {
    if (!claim(std::size_t(n))) return nullptr;
    uint8_t* block = memory.allocate<uint8_t>(std::size_t(n));
    std::memset(block, 255, std::size_t(n));
    return block;
}

const uint8_t* SongLoader::readParamBlock(int n) {
    if (n == 0) return nullptr;
    if (!need(1, "parameter block count")) return nullptr;
    const uint8_t count = *cursor++;
    if (count == 8) {
        if (!need(std::size_t(n), "full parameter block")) return nullptr;
        const uint8_t* block = cursor;
        cursor += n;
        return block;
    }
    if (!need(2u * count, "sparse parameter block")) return nullptr;
    if (count == 0) {
        // Nothing changes: every such block shares one buffer of 255s, as
        // rows are only read.
        if (std::size_t(n) > unchangedSize_) {
            unchanged_ = newBlock(n);
            if (!unchanged_) return nullptr;
            unchangedSize_ = std::size_t(n);
        }
        return unchanged_;
    }
    uint8_t* block = newBlock(n);
    if (!block) return nullptr;
    const uint8_t* indices = cursor;
    const uint8_t* values = cursor + count;
    for (int k = 0; k < count; ++k) {
        if (indices[k] >= n) {
            fail("parameter index " + std::to_string(indices[k]) + " beyond block of " + std::to_string(n) + " bytes",
                 std::size_t(indices + k - begin_));
            return nullptr;
        }
        block[indices[k]] = values[k];
    }
    cursor += 2u * count;
    return block;
}

bool SongLoader::readRow(MachineSlot& slot, ParamRow& row) {
    if (slot.type == 0) {
        if (!need(5u + song.masterInputCount, "master row")) return false;
        row.global = cursor;
        row.track = cursor + 5;
        cursor += 5u + song.masterInputCount;
        return true;
    }
    const MachineTypeInfo& info = machineTypeInfo[slot.type];
    row.global = readParamBlock(info.globalBytes);
    if (failed_) return false;
    if (info.bytesPerTrack != 0) {
        row.track = readParamBlock(info.bytesPerTrack * slot.trackCount);
        if (failed_) return false;
    }
    return true;
}

bool SongLoader::read(const uint8_t* blob, std::size_t size, const MachineFactory& factory) {
    begin_ = cursor = blob;
    end_ = blob + size;
    failed_ = false;
    allocated_ = 0;
    unchanged_ = nullptr;
    unchangedSize_ = 0;
    emptyRows_ = nullptr;
    error = SongError{};

    if (!need(5, "song header")) return false;
    song.masterVolume = readF32(cursor);
    const uint8_t machineCount = cursor[4];
    cursor += 5;
    if (machineCount == 0) return fail("song has no machines", 4);
    song.machineCount = machineCount;
    // A fresh slot is all zero bytes, so zero-filled memory is an array of
    // fresh slots; the pages of records the blob never reaches stay untouched.
    static_assert(std::is_aggregate_v<MachineSlot> && std::is_trivially_destructible_v<MachineSlot>);
    song.slots = memory.allocate<MachineSlot>(machineCount);

    auto readIndices = [&](int count, const char* what) -> int32_t* {
        if (!need(4u * count, what)) return nullptr;
        int32_t* indices = memory.allocate<int32_t>(count);
        for (int k = 0; k < count; ++k) {
            indices[k] = int32_t(readU32(cursor + 4 * k));
            if (indices[k] < 0 || indices[k] >= machineCount) {
                fail("input machine " + std::to_string(indices[k]) + " does not exist (song has " +
                         std::to_string(machineCount) + " machines)",
                     offset() + 4 * k);
                return nullptr;
            }
        }
        cursor += 4u * count;
        return indices;
    };
    auto readGains = [&](int count, double scale, const char* what) -> float* {
        if (!need(4u * count, what)) return nullptr;
        float* gains = memory.allocate<float>(count);
        for (int k = 0; k < count; ++k) gains[k] = float(double(readF32(cursor + 4 * k)) * scale);
        cursor += 4u * count;
        return gains;
    };
    auto readInputCount = [&]() -> int {
        if (!need(4, "input count")) return -1;
        const int count = cursor[0];
        if (count > maxMachineInputs) {
            fail(std::to_string(count) + " inputs (at most 64)");
            return -1;
        }
        cursor += 4;
        return count;
    };

    for (int j = 0; j < machineCount; ++j) {
        MachineSlot& slot = song.slots[j];
        slot.index = j;
        const std::size_t recordOffset = offset();
        if (!need(1, "machine type")) return false;
        const int typeByte = *cursor;
        if (typeByte < 1 || typeByte > machineTypeCount)
            return fail("machine " + std::to_string(j) + " has type byte " + std::to_string(typeByte) + " (1 ... 25)");
        slot.type = uint8_t(typeByte - 1);
        ++cursor;
        if (j == 0 && slot.type != 0) return fail("machine 0 is not the master", recordOffset);
        if (j != 0 && slot.type == 0) return fail("machine " + std::to_string(j) + " is a second master", recordOffset);

        if (slot.type == 0) {
            if (!need(5, "master parameters")) return false;
            slot.masterParams = cursor;
            slot.initialParams.global = cursor;
            cursor += 5;
            const int count = readInputCount();
            if (count < 0) return false;
            song.masterInputCount = uint8_t(count);
            int32_t* indices = readIndices(count, "master input list");
            if (!indices) return false;
            song.masterInputIndices = indices;
            song.masterLeftGains = readGains(count, 0.9, "master left gains");
            if (!song.masterLeftGains) return false;
            song.masterRightGains = readGains(count, 0.9, "master right gains");
            if (!song.masterRightGains) return false;
            for (int k = 0; k < count; ++k) song.masterInputs[k] = &song.slots[indices[k]];
        } else {
            if (!need(2, "machine data length")) return false;
            slot.dataLength = readU16(cursor);
            cursor += 2;
            if (!need(slot.dataLength, "machine data")) return false;
            slot.data = cursor;
            cursor += slot.dataLength;
            if (!need(2, "track count")) return false;
            const std::size_t trackCountOffset = offset();
            slot.trackCount = readU16(cursor);
            cursor += 2;
            if (const MachineKind* kind = factory.find(slot.type)) {
                if (machineTypeInfo[slot.type].bytesPerTrack != 0 && slot.trackCount > kind->maxTracks)
                    return fail("machine " + std::to_string(j) + " (" + kind->className + ") has " +
                                    std::to_string(slot.trackCount) + " tracks (at most " +
                                    std::to_string(kind->maxTracks) + ")",
                                trackCountOffset);
            }
            if (!readRow(slot, slot.initialParams)) return false;
            const int count = readInputCount();
            if (count < 0) return false;
            slot.inputCount = uint8_t(count);
            int32_t* indices = readIndices(count, "input list");
            if (!indices) return false;
            slot.inputIndices = indices;
            slot.inputGains = readGains(count, 1.0, "input gains");
            if (!slot.inputGains) return false;
            if (!need(count, "input flags")) return false;
            slot.inputFlags = cursor;
            cursor += count;
            for (int k = 0; k < count; ++k) slot.inputs[k] = &song.slots[indices[k]];
        }
        slot.sequenceTrackCount = 0;

        if (!need(2, "pattern count")) return false;
        slot.patternCount = readU16(cursor);
        cursor += 2;
        if (!claim(sizeof(MachinePattern) * slot.patternCount)) return false;
        slot.patterns = memory.allocate<MachinePattern>(slot.patternCount);
        // Rows of a type with no parameter bytes (or no tracks for its only
        // bytes) hold nothing in the blob: all of them are empty rows. An
        // empty row is all zero bytes, so zero-filled memory is an array of them.
        static_assert(std::is_aggregate_v<ParamRow> && std::is_trivially_destructible_v<ParamRow>);
        const MachineTypeInfo& info = machineTypeInfo[slot.type];
        const bool rowsHoldBytes = slot.type == 0 || info.globalBytes != 0 || info.bytesPerTrack * slot.trackCount != 0;
        for (int p = 0; p < slot.patternCount; ++p) {
            MachinePattern& pattern = slot.patterns[p];
            if (!need(2, "row count")) return false;
            pattern.rowCount = readU16(cursor);
            cursor += 2;
            if (!rowsHoldBytes) {
                // Every such pattern shares one array of empty rows, as rows are only read.
                if (!emptyRows_) {
                    if (!claim(sizeof(ParamRow) * maxPatternRows)) return false;
                    emptyRows_ = memory.allocate<ParamRow>(maxPatternRows);
                }
                pattern.rows = emptyRows_;
                continue;
            }
            if (!claim(sizeof(ParamRow) * pattern.rowCount)) return false;
            pattern.rows = memory.allocate<ParamRow>(pattern.rowCount);
            for (int r = 0; r < pattern.rowCount; ++r)
                if (!readRow(slot, pattern.rows[r])) return false;
        }
    }

    if (!need(14, "sequence header")) return false;
    sequence.firstHeaderValue = int32_t(readU32(cursor));
    sequence.secondHeaderValue = int32_t(readU32(cursor + 4));
    sequence.endTick = readU32(cursor + 8);
    sequence.trackCount = readU16(cursor + 12);
    cursor += 14;
    sequence.tracks = memory.allocate<SequenceTrack>(sequence.trackCount);
    for (int t = 0; t < sequence.trackCount; ++t) {
        SequenceTrack* track = new (&sequence.tracks[t]) SequenceTrack();
        if (!need(3, "sequence track header")) return false;
        track->machine = cursor[0];
        if (track->machine >= machineCount)
            return fail("sequence track " + std::to_string(t) + " names machine " + std::to_string(track->machine) +
                        " (song has " + std::to_string(machineCount) + " machines)");
        track->eventCount = readU16(cursor + 1);
        cursor += 3;
        MachineSlot& slot = song.slots[track->machine];
        if (slot.sequenceTrackCount >= maxMachineTracks)
            return fail("machine " + std::to_string(track->machine) + " has more than 8 sequence tracks", offset() - 3);
        track->machineTrack = slot.sequenceTrackCount++;
        if (!need(3u * track->eventCount, "sequence events")) return false;
        track->events = cursor;
        for (int e = 0; e < track->eventCount; ++e) {
            const SequenceEvent event = track->event(e);
            if (event.code < 16) continue;
            const int pattern = event.code - 16;
            if (pattern >= slot.patternCount)
                return fail("event starts pattern " + std::to_string(pattern) + " of machine " +
                                std::to_string(track->machine) + ", which has " + std::to_string(slot.patternCount) +
                                " patterns",
                            offset() + 3 * e + 2);
            if (slot.patterns[pattern].rowCount == 0)
                return fail("event starts pattern " + std::to_string(pattern) + " of machine " +
                                std::to_string(track->machine) + ", which has no rows",
                            offset() + 3 * e + 2);
        }
        cursor += 3u * track->eventCount;
    }

    return check(factory);
}

// Rules that need the whole song: tempos and the acyclic graph.
bool SongLoader::check(const MachineFactory&) {
    const MachineSlot& master = song.slots[0];
    const std::size_t masterOffset = std::size_t(master.masterParams - begin_);
    int bpm = readU16(master.masterParams + 2);
    int ticksPerBeat = master.masterParams[4];
    if (bpm == 0 || ticksPerBeat == 0 || int64_t(bpm) * ticksPerBeat > framesPerMinute)
        return fail("tempo " + std::to_string(bpm) + " bpm at " + std::to_string(ticksPerBeat) +
                        " ticks per beat gives ticks shorter than one frame",
                    masterOffset + 2);
    // Rows may change either value; the fastest combination must still leave a
    // tick longer than the longest piece already rendered in it (128 frames).
    bool rowsChangeTempo = false;
    for (int p = 0; p < master.patternCount; ++p) {
        for (int r = 0; r < master.patterns[p].rowCount; ++r) {
            const uint8_t* row = master.patterns[p].rows[r].global;
            const int rowBpm = readU16(row + 2);
            const std::size_t rowOffset = std::size_t(row - begin_);
            if (rowBpm != 65535) {
                if (rowBpm == 0) return fail("pattern row sets tempo 0", rowOffset + 2);
                rowsChangeTempo = true;
                if (rowBpm > bpm) bpm = rowBpm;
            }
            if (row[4] != 255) {
                if (row[4] == 0) return fail("pattern row sets 0 ticks per beat", rowOffset + 4);
                rowsChangeTempo = true;
                if (row[4] > ticksPerBeat) ticksPerBeat = row[4];
            }
        }
    }
    if (rowsChangeTempo && framesPerMinute / (int64_t(bpm) * ticksPerBeat) < 128)
        return fail("pattern rows reach " + std::to_string(bpm) + " bpm at " + std::to_string(ticksPerBeat) +
                        " ticks per beat: ticks shorter than 128 frames",
                    masterOffset + 2);

    // Depth-first search for a cycle through the machines' inputs.
    const int count = song.machineCount;
    std::vector<uint8_t> state(count, 0);  // 0 unseen, 1 on the path, 2 done
    std::vector<std::pair<int, int>> stack;
    for (int start = 0; start < count; ++start) {
        if (state[start]) continue;
        stack.push_back({start, 0});
        state[start] = 1;
        while (!stack.empty()) {
            auto& [machine, next] = stack.back();
            const MachineSlot& slot = song.slots[machine];
            if (next < slot.inputCount) {
                const int input = slot.inputIndices[next++];
                if (state[input] == 1) {
                    const std::size_t at = std::size_t(slot.inputFlags - begin_) - 8u * slot.inputCount;
                    return fail("machine " + std::to_string(machine) + " takes input from machine " +
                                    std::to_string(input) + ", which closes a cycle",
                                at);
                }
                if (state[input] == 0) {
                    state[input] = 1;
                    stack.push_back({input, 0});
                }
            } else {
                state[machine] = 2;
                stack.pop_back();
            }
        }
    }
    return true;
}
