#pragma once
// The synthesizer engine as a library: load a song from bytes, play it with a
// player that renders 16-bit stereo frames at 44100 per second.
//
//     SynthError error;
//     std::shared_ptr<const SynthSong> song = SynthSong::load(bytes, size, machines, error);
//     std::unique_ptr<Player> player = song ? Player::create(song, machines, error) : nullptr;
//     while (player && player->render(frames, 1024) > 0) write(frames);
//
// A loaded song is never changed by playing it: any number of players may
// play one song, each with its own machines, in one process and on any
// threads (one thread per player at a time).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "MachineFactory.h"
#include "MachineGraph.h"
#include "RenderPipeline.h"
#include "Song.h"
#include "SongLoader.h"

// What went wrong, for the program to report as it chooses.
struct SynthError {
    enum class Kind : uint8_t {
        none,
        badSong,         // the bytes break the song format: `what` at byte `offset`
        unknownMachine,  // the song names a machine type the factory has no class for
        outOfMemory,
    };
    Kind kind = Kind::none;
    std::string what;
    std::size_t offset = 0;
    int machineType = 0;  // unknownMachine: the type
};

// A song read from bytes and checked: what the song says, read-only. It keeps
// its own copy of the bytes.
class SynthSong {
public:
    // Reads and checks `size` bytes against the song format and the track
    // limits of `machines`. Null, with `error` (badSong or outOfMemory), when
    // they break it.
    static std::shared_ptr<const SynthSong> load(const uint8_t* bytes, std::size_t size, const MachineFactory& machines,
                                                 SynthError& error);

    const Song& song() const { return song_; }
    const Sequence& sequence() const { return sequence_; }
    std::size_t size() const { return bytes_.size(); }
    // Frames per tick at the starting tempo, and the song's length in frames
    // at that tempo (its end tick times that).
    int32_t startingSamplesPerTick() const { return ::startingSamplesPerTick(song_); }
    uint64_t lengthFrames() const { return uint64_t(sequence_.endTick) * uint32_t(startingSamplesPerTick()); }

    SynthSong(const SynthSong&) = delete;
    SynthSong& operator=(const SynthSong&) = delete;

private:
    SynthSong() = default;
    std::vector<uint8_t> bytes_;
    SongMemory memory_;
    Song song_;
    Sequence sequence_;
};

// Plays one song: owns its machines, the tick clock, the sequence position
// and every machine's render state.
class Player {
public:
    static constexpr int sampleRate = 44100;
    // The frames rendered at a time: a song's frames are those of its
    // 128-frame chunks, whatever lengths render() is asked for.
    static constexpr int chunkFrames = maxPieceFrames;

    // Creates the song's machines in order, each given init() and a first
    // tick() with its initial bytes, and stands at the song's start. Null,
    // with `error` (unknownMachine, at the first type `machines` lacks, or
    // outOfMemory), when it cannot. `machines` must outlive the player.
    static std::unique_ptr<Player> create(std::shared_ptr<const SynthSong> song, const MachineFactory& machines,
                                          SynthError& error);

    ~Player();

    // Renders the next `frames` frames into `out` (interleaved stereo) and
    // returns how many: fewer only when the song's end tick comes first, 0
    // after the end.
    int render(int16_t* out, int frames);
    // Whether the song's end tick has been reached.
    bool ended() const { return shown_.ended && pendingFrames_ == 0; }
    // Frames rendered (or passed by seek) since the start.
    uint64_t position() const { return position_; }
    // Ticks begun since the start (the next tick to begin) when the chunk that
    // render() last handed frames from was rendered: the tick now playing is
    // currentTick() - 1.
    uint32_t currentTick() const { return shown_.ticksBegun; }
    // Frames per tick at the tempo in force at the end of that chunk.
    int32_t samplesPerTick() const { return shown_.samplesPerTick; }

    // How many threads render, the caller of render() included: 1 (the
    // default) renders each chunk as it is asked for; more render the song's
    // independent machines side by side, ahead of what render() has handed
    // out (a span of `spanChunks` chunks at a time, up to `spanGenerations`
    // spans ahead), each machine in its own order, so the frames are the same
    // bits. 0 asks for one thread per core. Takes effect at the next chunk
    // render() renders; going back to 1 first hands out what is rendered ahead.
    void setThreads(int threads);
    int threads() const { return threads_; }
    static constexpr int spanChunks = 32;
    static constexpr int spanGenerations = 12;
    // The song's length in frames at its starting tempo.
    uint64_t lengthFrames() const { return song_->lengthFrames(); }
    const SynthSong& song() const { return *song_; }

    // Moves to `frame` by rendering without output, from the start again when
    // `frame` lies behind (machines created afresh). False, standing at the
    // end, when the song ends before `frame`; false with `error` set
    // (outOfMemory) when the machines cannot be created again.
    bool seek(uint64_t frame, SynthError& error);

    // The machine of slot `index` and its output buffer, for inspection (only
    // while one thread renders).
    Machine& machine(int index) { return *states_[std::size_t(index)].machine; }
    float* machineBuffer(int index) { return states_[std::size_t(index)].buffer; }

    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

private:
    Player(std::shared_ptr<const SynthSong> song, const MachineFactory& machines);
    // Creates every machine afresh, in order, each given init() and a first
    // tick() with its initial bytes while the clock stands at 0 frames per tick.
    bool createMachines(SynthError& error);
    // Goes to the song's start: tick 0, the clock at the starting tempo.
    void init();
    // Renders one chunk of at most chunkFrames frames: applies the sequence
    // events at each tick start, renders the graph in pieces that never cross
    // a tick boundary, mixes the master's inputs and converts with clipping.
    // Returns the frames written; fewer at the song's end tick.
    int renderChunk(int16_t* out, int frames);
    void applyEvents();

    // What the caller of render() sees of the chunk it last took frames from.
    struct ChunkRecord {
        int32_t frames = 0;
        uint32_t ticksBegun = 0;
        int32_t samplesPerTick = 0;
        bool ended = false;
    };
    // One piece of a span: frames that never cross a tick boundary.
    struct Piece {
        int32_t offset = 0;  // frames from the span's start
        int32_t frames = 0;
        uint32_t tick = 0;
        bool tickStart = false;      // the first piece of tick `tick`
        int32_t samplesPerTick = 0;  // the clock once the master has run
    };
    // A span's plan (pieces and chunks, written by the first task), every
    // slot's output, with per piece whether it is audible, and the frames.
    struct Span {
        std::vector<Piece> pieces;
        std::vector<ChunkRecord> chunks;
        std::vector<float> outputs;    // per slot, 2 * spanFrames
        std::vector<uint8_t> audible;  // per slot, one per possible piece
        std::vector<int16_t> frames;
    };
    static constexpr int spanFrames = spanChunks * chunkFrames;

    // The sequence events of `tick` for the machine of `slot`, in track order.
    void applyEventsOf(int slot, uint32_t tick);
    // The pipeline's tasks for a span: the plan and the master (task 0), one
    // machine with its inputs read from the span's outputs, the final mix.
    bool planSpan(Span& span);
    void renderSlotSpan(int slot, Span& span);
    void mixSpan(Span& span);
    void startPipeline();
    void stopPipeline();
    // Takes the next chunk of rendered spans into pendingData_; false when
    // no span is rendered ahead (then the pipeline is gone).
    bool takeSpanChunk();

    std::shared_ptr<const SynthSong> song_;
    const MachineFactory& machines_;
    SongClock clock_;
    std::vector<MachineState> states_;
    uint32_t currentTick_ = 0;
    int32_t tickPosition_ = 0;  // frames already rendered in the current tick
    bool ended_ = false;
    uint64_t position_ = 0;
    float mix_[2 * chunkFrames] = {};
    // A chunk rendered but not yet handed out, when render() asks for frames
    // that end inside a chunk.
    int16_t pending_[2 * chunkFrames] = {};
    const int16_t* pendingData_ = pending_;
    int pendingOffset_ = 0;
    int pendingFrames_ = 0;
    ChunkRecord shown_;

    int threads_ = 1;
    std::vector<std::vector<int>> tracksOf_;  // per slot, its sequence tracks
    std::vector<int> slotOfTask_;             // the slot each pipeline task renders (task t: slot t - 1)
    std::vector<Span> spans_;                 // per generation
    uint64_t handSpan_ = 0;                   // the span render() takes chunks from
    int handChunk_ = 0;                       // its next chunk
    // Declared last: its workers stop before anything they touch goes.
    std::unique_ptr<RenderPipeline> pipeline_;
};
