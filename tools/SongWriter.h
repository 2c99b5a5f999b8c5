#pragma once
// Builds song blobs in code: machines with their initial parameters,
// connections with gains, patterns of parameter rows and sequence tracks.
// Tests use it for small fixtures; the song tools build on it.
#include <cstdint>
#include <vector>

class SongWriter {
public:
    // How parameter blocks are stored: whichever is smaller, or forced.
    enum class Blocks { Smallest, Full, Sparse };

    struct Row {
        std::vector<uint8_t> global;  // globalBytes(type) bytes, 255 = no change
        std::vector<uint8_t> track;   // bytesPerTrack(type) * tracks bytes
    };

    SongWriter(int beatsPerMinute, int ticksPerBeat, float masterVolume = 0.8f);

    // Adds a machine; empty parameter vectors mean "all 255". Returns its number.
    int addMachine(int type, int tracks = 0, std::vector<uint8_t> global = {}, std::vector<uint8_t> track = {});
    void connect(int from, int to, float gain);
    void connectMaster(int from, float left, float right);
    // Returns the pattern's number within the machine. Master rows are 5 bytes
    // (plus one per master input, 255 when omitted).
    int addPattern(int machine, std::vector<Row> rows);
    // Returns the sequence track's number.
    int addTrack(int machine);
    void addEvent(int track, int tick, int code);
    void play(int track, int tick, int pattern) { addEvent(track, tick, 16 + pattern); }
    void setEnd(uint32_t endTick, int32_t firstHeader = 0, int32_t secondHeader = 0);
    void setBlocks(Blocks blocks) { blocks_ = blocks; }

    std::vector<uint8_t> build() const;

    // Encodes one parameter block of n bytes (count byte 8 = full, else sparse).
    static void encodeBlock(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes, Blocks blocks);

private:
    struct Input {
        int from;
        float gain;
        float right;
    };
    struct MachineEntry {
        int type;
        int tracks;
        Row initial;
        std::vector<Input> inputs;
        std::vector<std::vector<Row>> patterns;
    };
    struct Track {
        int machine;
        std::vector<std::pair<int, int>> events;
    };
    std::vector<MachineEntry> machines_;
    std::vector<Track> tracks_;
    float masterVolume_;
    int beatsPerMinute_;
    int ticksPerBeat_;
    uint32_t endTick_ = 0;
    int32_t firstHeader_ = 0;
    int32_t secondHeader_ = 0;
    Blocks blocks_ = Blocks::Smallest;
};
