#include "SongWriter.h"

#include <cstring>
#include <stdexcept>

#include "MachineTypeInfo.h"

namespace {

void put8(std::vector<uint8_t>& out, int v) { out.push_back(uint8_t(v)); }
void put16(std::vector<uint8_t>& out, int v) {
    put8(out, v & 0xff);
    put8(out, (v >> 8) & 0xff);
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, int(v & 0xffff));
    put16(out, int(v >> 16));
}
void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

std::vector<uint8_t> sized(std::vector<uint8_t> bytes, size_t n) {
    if (bytes.empty()) bytes.assign(n, 255);
    if (bytes.size() != n) throw std::invalid_argument("parameter block has the wrong length");
    return bytes;
}

}  // namespace

SongWriter::SongWriter(int beatsPerMinute, int ticksPerBeat, float masterVolume)
    : masterVolume_(masterVolume), beatsPerMinute_(beatsPerMinute), ticksPerBeat_(ticksPerBeat) {
    MachineEntry master{0, 0, {}, {}, {}};
    master.initial.global = {0, 0, uint8_t(beatsPerMinute & 0xff), uint8_t(beatsPerMinute >> 8),
                             uint8_t(ticksPerBeat)};
    machines_.push_back(master);
}

int SongWriter::addMachine(int type, int tracks, std::vector<uint8_t> global, std::vector<uint8_t> track) {
    const MachineTypeInfo& info = machineTypeInfo[type];
    MachineEntry entry{type, tracks, {}, {}, {}};
    entry.initial.global = sized(std::move(global), size_t(info.globalBytes));
    entry.initial.track = sized(std::move(track), size_t(info.bytesPerTrack * tracks));
    machines_.push_back(entry);
    return int(machines_.size()) - 1;
}

void SongWriter::connect(int from, int to, float gain) { machines_.at(size_t(to)).inputs.push_back({from, gain, 0}); }

void SongWriter::connectMaster(int from, float left, float right) {
    machines_[0].inputs.push_back({from, left, right});
}

int SongWriter::addPattern(int machine, std::vector<Row> rows) {
    MachineEntry& entry = machines_.at(size_t(machine));
    entry.patterns.push_back(std::move(rows));
    return int(entry.patterns.size()) - 1;
}

int SongWriter::addTrack(int machine) {
    tracks_.push_back({machine, {}});
    return int(tracks_.size()) - 1;
}

void SongWriter::addEvent(int track, int tick, int code) { tracks_.at(size_t(track)).events.push_back({tick, code}); }

void SongWriter::setEnd(uint32_t endTick, int32_t firstHeader, int32_t secondHeader) {
    endTick_ = endTick;
    firstHeader_ = firstHeader;
    secondHeader_ = secondHeader;
}

void SongWriter::encodeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, Blocks blocks) {
    if (bytes.empty()) return;
    std::vector<uint8_t> indices;
    for (size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] != 255) indices.push_back(uint8_t(i));
    const bool sparsePossible = indices.size() != 8 && indices.size() < 256 && bytes.size() <= 256;
    bool sparse = sparsePossible && 2 * indices.size() < bytes.size();
    if (blocks == Blocks::Full) sparse = false;
    if (blocks == Blocks::Sparse) sparse = sparsePossible;
    if (!sparse) {
        put8(out, 8);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    put8(out, int(indices.size()));
    out.insert(out.end(), indices.begin(), indices.end());
    for (uint8_t i : indices) put8(out, bytes[i]);
}

std::vector<uint8_t> SongWriter::build() const {
    std::vector<uint8_t> out;
    putF32(out, masterVolume_);
    put8(out, int(machines_.size()));
    for (const MachineEntry& m : machines_) {
        put8(out, m.type + 1);
        const size_t inputs = m.inputs.size();
        if (m.type == 0) {
            out.insert(out.end(), m.initial.global.begin(), m.initial.global.end());
            put32(out, uint32_t(inputs));
            for (const Input& in : m.inputs) put32(out, uint32_t(in.from));
            for (const Input& in : m.inputs) putF32(out, in.gain);
            for (const Input& in : m.inputs) putF32(out, in.right);
        } else {
            put16(out, 0);  // no machine data
            put16(out, m.tracks);
            encodeBlock(out, m.initial.global, blocks_);
            encodeBlock(out, m.initial.track, blocks_);
            put32(out, uint32_t(inputs));
            for (const Input& in : m.inputs) put32(out, uint32_t(in.from));
            for (const Input& in : m.inputs) putF32(out, in.gain);
            for (size_t k = 0; k < inputs; ++k) put8(out, 0);
        }
        put16(out, int(m.patterns.size()));
        for (const std::vector<Row>& pattern : m.patterns) {
            put16(out, int(pattern.size()));
            for (const Row& row : pattern) {
                if (m.type == 0) {
                    std::vector<uint8_t> bytes = row.global;
                    bytes.resize(5, 255);
                    bytes.resize(5 + inputs, 255);
                    out.insert(out.end(), bytes.begin(), bytes.end());
                    continue;
                }
                const MachineTypeInfo& info = machineTypeInfo[m.type];
                encodeBlock(out, sized(row.global, size_t(info.globalBytes)), blocks_);
                encodeBlock(out, sized(row.track, size_t(info.bytesPerTrack * m.tracks)), blocks_);
            }
        }
    }
    put32(out, uint32_t(firstHeader_));
    put32(out, uint32_t(secondHeader_));
    put32(out, endTick_);
    put16(out, int(tracks_.size()));
    for (const Track& t : tracks_) {
        put8(out, t.machine);
        put16(out, int(t.events.size()));
        for (auto [tick, code] : t.events) {
            put16(out, tick);
            put8(out, code);
        }
    }
    return out;
}
