/*
 * Turns the SongWriter model into blob bytes and reads a blob back into the same model. build and
 * parse walk the same fixed order: master volume, machine count, then for each machine its type
 * plus one, its header and initial blocks, its input columns and its patterns. After the machines
 * come the two header words, the end tick, the sequence tracks and any trailing bytes. Parameter
 * blocks pass through encodeBlock, and BlobReader::block records for each block the plainest
 * Blocks value that re-encodes to exactly the stored bytes, so build reproduces them. The master
 * (type 0) uses raw rows and stereo gains instead of blocks and flags.
 */
#include "SongWriter.h"

#include <cstring>
#include <stdexcept>

#include "MachineTypeInfo.h"

namespace {

// Values are written little-endian, and put8 keeps only the low 8 bits.
void put8(std::vector<uint8_t>& out, int v) { out.push_back(uint8_t(v)); }
void put16(std::vector<uint8_t>& out, int v) {
    put8(out, v & 0xff);
    put8(out, (v >> 8) & 0xff);
}
// Example: 0x11223344 is written as 44 33 22 11.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, int(v & 0xffff));
    put16(out, int(v >> 16));
}
void putF32(std::vector<uint8_t>& out, float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    put32(out, bits);
}

// An empty vector becomes n bytes of 255 (no change); any other length must equal n exactly.
std::vector<uint8_t> sized(std::vector<uint8_t> bytes, size_t n) {
    if (bytes.empty()) bytes.assign(n, 255);
    if (bytes.size() != n) throw std::invalid_argument("parameter block has the wrong length");
    return bytes;
}

// Bounds-checked reads of a blob, in blob order.
struct BlobReader {
    // p is the read cursor and end points one past the last byte.
    const uint8_t* p;
    const uint8_t* end;

    const uint8_t* take(size_t n) {
        // The remaining length is checked before advancing, so a short blob throws and leaves the
        // cursor where it was.
        if (size_t(end - p) < n) throw std::invalid_argument("song ends early");
        const uint8_t* at = p;
        p += n;
        return at;
    }
    int u8() { return *take(1); }
    int u16() {
        const uint8_t* b = take(2);
        return b[0] | (b[1] << 8);
    }
    uint32_t u32() {
        const uint8_t* b = take(4);
        return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    }
    float f32() {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
    std::vector<uint8_t> bytes(size_t n) {
        const uint8_t* b = take(n);
        return std::vector<uint8_t>(b, b + n);
    }

    // One parameter block of n bytes with the plainest encoding that stores it as it was stored.
    void block(int n, std::vector<uint8_t>& bytes, SongWriter::Encoding& encoding) {
        // Zero-length blocks occupy no bytes at all, not even a count, and their encoding stays as
        // it was; encodeBlock writes nothing for empty bytes either.
        if (n == 0) return;
        const uint8_t* start = p;
        const int count = u8();
        // A count of 8 marks a full block of n raw bytes; any other count is followed by count
        // indices and then count values.
        if (count == 8) {
            bytes = this->bytes(size_t(n));
            encoding.blocks = SongWriter::Blocks::Full;
        } else {
            const uint8_t* indices = take(size_t(count));
            const uint8_t* values = take(size_t(count));
            // Bytes not listed are 255. A repeated index lets the later value win in bytes, while
            // entries keeps both so Listed can rewrite them.
            bytes.assign(size_t(n), 255);
            encoding.blocks = SongWriter::Blocks::Listed;
            for (int k = 0; k < count; ++k) {
                if (indices[k] >= n) throw std::invalid_argument("sparse index beyond its block");
                bytes[indices[k]] = values[k];
                encoding.entries.push_back({indices[k], values[k]});
            }
        }
        // stored holds the block's exact bytes, including the count byte, for comparing
        // re-encodings.
        const std::vector<uint8_t> stored(start, p);
        // Smallest is tried before Sparse, and the first whose encoding matches replaces the
        // recorded form and drops its entries. Otherwise Full or Listed remains. A 10-byte full
        // block with two non-255 bytes stays Full, because both candidates would encode it as
        // sparse.
        for (SongWriter::Blocks plainer : {SongWriter::Blocks::Smallest, SongWriter::Blocks::Sparse}) {
            std::vector<uint8_t> encoded;
            try {
                SongWriter::encodeBlock(encoded, bytes, plainer);
            } catch (const std::invalid_argument&) {
                continue;
            }
            if (encoded == stored) {
                encoding = {plainer, {}};
                return;
            }
        }
    }
};

}  // namespace

// The master's global bytes 0 and 1 start at 0, tempo goes little-endian into bytes 2 and 3, and
// ticks per beat into byte 4. parse passes 0, 0 and then overwrites all five bytes.
SongWriter::SongWriter(int beatsPerMinute, int ticksPerBeat, float masterVolume) : masterVolume_(masterVolume) {
    MachineEntry master{0, 0, {}, {}, {0, 0, 0}, {}, {}};
    master.initial.global = {0, 0, uint8_t(beatsPerMinute & 0xff), uint8_t(beatsPerMinute >> 8), uint8_t(ticksPerBeat)};
    machines_.push_back(master);
}

int SongWriter::beatsPerMinute() const {
    return machines_[0].initial.global[2] | (machines_[0].initial.global[3] << 8);
}
int SongWriter::ticksPerBeat() const { return machines_[0].initial.global[4]; }

int SongWriter::addMachine(int type, int tracks, std::vector<uint8_t> global, std::vector<uint8_t> track) {
    const MachineTypeInfo& info = machineTypeInfo[type];
    MachineEntry entry{type, tracks, {}, {}, {0, 0, 0}, {}, {}};
    entry.initial.global = sized(std::move(global), size_t(info.globalBytes));
    // The track block size is bytesPerTrack times the track count: 3 bytes per track with 4 tracks
    // gives 12.
    entry.initial.track = sized(std::move(track), size_t(info.bytesPerTrack * tracks));
    machines_.push_back(entry);
    // The master is machine 0, so the first added machine is 1.
    return int(machines_.size()) - 1;
}

// at() throws std::out_of_range on an unknown machine number, unlike the master setters below,
// which index element 0 directly.
void SongWriter::setInitial(int machine, Row initial) { machines_.at(size_t(machine)).initial = std::move(initial); }

void SongWriter::setData(int machine, std::vector<uint8_t> data) {
    machines_.at(size_t(machine)).data = std::move(data);
}

void SongWriter::setInputCountBytes(int machine, std::array<uint8_t, 3> bytes) {
    machines_.at(size_t(machine)).inputCountBytes = bytes;
}

void SongWriter::setMasterUnusedBytes(uint8_t first, uint8_t second) {
    machines_[0].initial.global[0] = first;
    machines_[0].initial.global[1] = second;
}

void SongWriter::connect(int from, int to, float gain, uint8_t flag) {
    // right is 0 for non-master inputs, and connectMaster sets the flag to 0.
    machines_.at(size_t(to)).inputs.push_back({from, gain, 0, flag});
}

void SongWriter::connectMaster(int from, float left, float right) {
    machines_[0].inputs.push_back({from, left, right, 0});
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
    encodeBlock(out, bytes, Encoding{blocks, {}});
}

void SongWriter::encodeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, const Encoding& encoding) {
    // Each non-Listed form derives its entries from the bytes: every byte other than 255, in
    // ascending index order.
    if (bytes.empty()) return;
    std::vector<std::pair<uint8_t, uint8_t>> entries = encoding.entries;
    if (encoding.blocks != Blocks::Listed) {
        entries.clear();
        for (size_t i = 0; i < bytes.size(); ++i)
            if (bytes[i] != 255) entries.push_back({uint8_t(i), bytes[i]});
    }
    bool indicesFit = true;
    // Indices are one byte each, so sparse is possible only when every byte past index 255 is 255.
    for (size_t i = 256; i < bytes.size(); ++i) indicesFit = indicesFit && bytes[i] == 255;
    // A count of 8 means full, so exactly 8 entries cannot be stored sparse; the count byte also
    // limits entries to 255.
    const bool sparsePossible = entries.size() != 8 && entries.size() < 256 && indicesFit;
    // Sparse takes 1+2e bytes and full takes 1+n, so Smallest chooses sparse only if 2e < n. With
    // n=8, e=4 ties and is stored full; e=3 gives 7 bytes instead of 9.
    bool sparse = sparsePossible && 2 * entries.size() < bytes.size();
    if (encoding.blocks == Blocks::Full) sparse = false;
    // Sparse and Listed are forced and throw rather than fall back to full.
    if (encoding.blocks == Blocks::Sparse || encoding.blocks == Blocks::Listed) {
        if (!sparsePossible) throw std::invalid_argument("a sparse block cannot hold these bytes");
        sparse = true;
    }
    if (!sparse) {
        put8(out, 8);
        out.insert(out.end(), bytes.begin(), bytes.end());
        return;
    }
    put8(out, int(entries.size()));
    for (auto [index, value] : entries) {
        // Listed indices come from outside, so each is checked against the block length.
        if (index >= bytes.size()) throw std::invalid_argument("sparse index beyond its block");
        put8(out, index);
    }
    for (auto [index, value] : entries) put8(out, value);
}

std::vector<uint8_t> SongWriter::build() const {
    // A row's own encoding wins; blocks left to Smallest follow the song-wide setting.
    auto encoding = [this](const Encoding& own) {
        return own.blocks == Blocks::Smallest ? Encoding{blocks_, {}} : own;
    };
    std::vector<uint8_t> out;
    putF32(out, masterVolume_);
    put8(out, int(machines_.size()));
    for (const MachineEntry& m : machines_) {
        // Types are stored plus one; parse subtracts it and rejects type 0 anywhere but first.
        put8(out, m.type + 1);
        const size_t inputs = m.inputs.size();
        auto putInputCount = [&] {
            put8(out, int(inputs));
            for (uint8_t b : m.inputCountBytes) put8(out, b);
        };
        // The master writes its 5 global bytes raw, with no data, track count or blocks.
        if (m.type == 0) {
            out.insert(out.end(), m.initial.global.begin(), m.initial.global.end());
            putInputCount();
            for (const Input& in : m.inputs) put32(out, uint32_t(in.from));
            for (const Input& in : m.inputs) putF32(out, in.gain);
            for (const Input& in : m.inputs) putF32(out, in.right);
        } else {
            // Machine data is prefixed by its 16-bit length, as parse reads it.
            put16(out, int(m.data.size()));
            out.insert(out.end(), m.data.begin(), m.data.end());
            put16(out, m.tracks);
            encodeBlock(out, m.initial.global, encoding(m.initial.globalEncoding));
            encodeBlock(out, m.initial.track, encoding(m.initial.trackEncoding));
            putInputCount();
            for (const Input& in : m.inputs) put32(out, uint32_t(in.from));
            for (const Input& in : m.inputs) putF32(out, in.gain);
            for (const Input& in : m.inputs) put8(out, in.flag);
        }
        put16(out, int(m.patterns.size()));
        for (const std::vector<Row>& pattern : m.patterns) {
            put16(out, int(pattern.size()));
            for (const Row& row : pattern) {
                if (m.type == 0) {
                    // Master rows are padded with 255 to 5 bytes plus one per input, and longer
                    // rows throw.
                    if (row.global.size() > 5 || row.track.size() > inputs)
                        throw std::invalid_argument("master row is too long");
                    std::vector<uint8_t> bytes = row.global;
                    bytes.resize(5, 255);
                    bytes.insert(bytes.end(), row.track.begin(), row.track.end());
                    bytes.resize(5 + inputs, 255);
                    out.insert(out.end(), bytes.begin(), bytes.end());
                    continue;
                }
                const MachineTypeInfo& info = machineTypeInfo[m.type];
                // sized turns empty row vectors into all-255 blocks of the type's length.
                encodeBlock(out, sized(row.global, size_t(info.globalBytes)), encoding(row.globalEncoding));
                encodeBlock(out, sized(row.track, size_t(info.bytesPerTrack * m.tracks)), encoding(row.trackEncoding));
            }
        }
    }
    // The two header words precede the end tick, the order parse reads them in.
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
    out.insert(out.end(), trailingBytes_.begin(), trailingBytes_.end());
    return out;
}

SongWriter SongWriter::parse(const uint8_t* blob, std::size_t size) {
    BlobReader in{blob, blob + size};
    const float volume = in.f32();
    const int machineCount = in.u8();
    // The constructor creates the master entry; its tempo bytes are replaced when the master's 5
    // global bytes are read.
    SongWriter song(0, 0, volume);
    for (int j = 0; j < machineCount; ++j) {
        const int type = in.u8() - 1;
        if (type < 0 || type >= machineTypeCount || (type == 0) != (j == 0))
            throw std::invalid_argument("bad machine type");
        // Machine 0 reuses the constructor's master entry, and every later machine is appended.
        MachineEntry& m = j == 0 ? song.machines_[0] : song.machines_.emplace_back();
        m.type = type;
        auto readInputCount = [&] {
            const int count = in.u8();
            for (uint8_t& b : m.inputCountBytes) b = uint8_t(in.u8());
            // The input count is known before the from, gain and right or flag columns are read.
            m.inputs.assign(size_t(count), Input{0, 0, 0, 0});
        };
        if (type == 0) {
            m.initial.global = in.bytes(5);
            readInputCount();
            for (Input& input : m.inputs) input.from = int(in.u32());
            for (Input& input : m.inputs) input.gain = in.f32();
            for (Input& input : m.inputs) input.right = in.f32();
        } else {
            m.data = in.bytes(size_t(in.u16()));
            m.tracks = in.u16();
            const MachineTypeInfo& info = machineTypeInfo[type];
            in.block(info.globalBytes, m.initial.global, m.initial.globalEncoding);
            // The track block length depends on the track count read just before.
            in.block(info.bytesPerTrack * m.tracks, m.initial.track, m.initial.trackEncoding);
            readInputCount();
            for (Input& input : m.inputs) input.from = int(in.u32());
            for (Input& input : m.inputs) input.gain = in.f32();
            for (Input& input : m.inputs) input.flag = uint8_t(in.u8());
        }
        m.patterns.resize(size_t(in.u16()));
        for (std::vector<Row>& pattern : m.patterns) {
            pattern.resize(size_t(in.u16()));
            for (Row& row : pattern) {
                if (type == 0) {
                    row.global = in.bytes(5);
                    // Master rows are raw: 5 bytes plus one per input, with no count byte.
                    row.track = in.bytes(m.inputs.size());
                    continue;
                }
                const MachineTypeInfo& info = machineTypeInfo[type];
                in.block(info.globalBytes, row.global, row.globalEncoding);
                in.block(info.bytesPerTrack * m.tracks, row.track, row.trackEncoding);
            }
        }
    }
    const int32_t first = int32_t(in.u32());
    const int32_t second = int32_t(in.u32());
    song.setEnd(in.u32(), first, second);
    song.tracks_.resize(size_t(in.u16()));
    for (Track& track : song.tracks_) {
        track.machine = in.u8();
        track.events.resize(size_t(in.u16()));
        for (auto& [tick, code] : track.events) {
            tick = in.u16();
            code = in.u8();
        }
    }
    // Whatever follows the sequence tracks is kept as trailing bytes, so build writes it back.
    song.trailingBytes_.assign(in.p, in.end);
    return song;
}
