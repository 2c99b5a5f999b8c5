#pragma once
// Builds song blobs in code: machines with their initial parameters,
// connections with gains, patterns of parameter rows and sequence tracks.
// Tests use it for small fixtures; the song tools build on it.
//
// It holds every byte a blob carries (block encodings, machine data, the
// ignored bytes of input counts, input flags, bytes after the end), so `parse` followed by `build`
// gives back the blob it read, byte for byte.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

class SongWriter {
public:
    // How a parameter block is stored: whichever is smaller (a tie is stored
    // full), full, sparse (the bytes other than 255 in ascending order), or the
    // exact sparse entries of Encoding::entries.
    enum class Blocks { Smallest, Full, Sparse, Listed };

    struct Encoding {
        Blocks blocks = Blocks::Smallest;
        std::vector<std::pair<uint8_t, uint8_t>> entries;  // Listed: (index, value) in stored order
    };

    struct Row {
        std::vector<uint8_t> global;  // globalBytes(type) bytes, 255 = no change; master: 5 bytes
        std::vector<uint8_t> track;   // bytesPerTrack(type) * tracks bytes; master: one per input
        Encoding globalEncoding = {};
        Encoding trackEncoding = {};
    };

    struct Input {
        int from;
        float gain;    // the master's left gain
        float right;   // master only
        uint8_t flag;  // other machines only
    };

    struct MachineEntry {
        int type;
        int tracks;
        Row initial;
        std::vector<uint8_t> data;
        std::array<uint8_t, 3> inputCountBytes;  // the three bytes after the input count
        std::vector<Input> inputs;
        std::vector<std::vector<Row>> patterns;
    };

    struct Track {
        int machine;
        std::vector<std::pair<int, int>> events;  // (tick, code) in stored order
    };

    SongWriter(int beatsPerMinute, int ticksPerBeat, float masterVolume = 0.8f);

    // Reads a blob back into a writer. The blob must have passed SongLoader::read;
    // throws std::invalid_argument if it runs out anyway.
    static SongWriter parse(const uint8_t* blob, std::size_t size);

    // Adds a machine; empty parameter vectors mean "all 255". Returns its number.
    int addMachine(int type, int tracks = 0, std::vector<uint8_t> global = {}, std::vector<uint8_t> track = {});
    void setInitial(int machine, Row initial);
    void setData(int machine, std::vector<uint8_t> data);
    void setInputCountBytes(int machine, std::array<uint8_t, 3> bytes);
    // Bytes 0 and 1 of the master's initial parameters (0 unless set).
    void setMasterUnusedBytes(uint8_t first, uint8_t second);
    void connect(int from, int to, float gain, uint8_t flag = 0);
    void connectMaster(int from, float left, float right);
    // Returns the pattern's number within the machine. Master rows are 5 bytes
    // plus one per master input in `track` (255 when omitted).
    int addPattern(int machine, std::vector<Row> rows);
    // Returns the sequence track's number.
    int addTrack(int machine);
    void addEvent(int track, int tick, int code);
    void play(int track, int tick, int pattern) { addEvent(track, tick, 16 + pattern); }
    void setEnd(uint32_t endTick, int32_t firstHeader = 0, int32_t secondHeader = 0);
    // Bytes after the sequence: the loader reads past them.
    void setTrailingBytes(std::vector<uint8_t> bytes) { trailingBytes_ = std::move(bytes); }
    // The encoding of every block whose own encoding is Smallest.
    void setBlocks(Blocks blocks) { blocks_ = blocks; }

    std::vector<uint8_t> build() const;

    // Encodes one parameter block of n bytes (count byte 8 = full, else sparse).
    // Throws std::invalid_argument when the encoding cannot hold the bytes.
    static void encodeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, Blocks blocks);
    static void encodeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, const Encoding& encoding);

    const std::vector<MachineEntry>& machines() const { return machines_; }
    const std::vector<Track>& tracks() const { return tracks_; }
    float masterVolume() const { return masterVolume_; }
    int beatsPerMinute() const;
    int ticksPerBeat() const;
    uint32_t endTick() const { return endTick_; }
    int32_t firstHeader() const { return firstHeader_; }
    int32_t secondHeader() const { return secondHeader_; }
    const std::vector<uint8_t>& trailingBytes() const { return trailingBytes_; }

private:
    std::vector<MachineEntry> machines_;
    std::vector<Track> tracks_;
    float masterVolume_;
    uint32_t endTick_ = 0;
    int32_t firstHeader_ = 0;
    int32_t secondHeader_ = 0;
    std::vector<uint8_t> trailingBytes_;
    Blocks blocks_ = Blocks::Smallest;
};
