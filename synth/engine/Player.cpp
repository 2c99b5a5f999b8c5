#include <algorithm>
#include <cstring>
#include <new>
#include <thread>

#include "MachineTypeInfo.h"
#include "SampleVectors.h"
#include "SynthEngine.h"

Player::Player(std::shared_ptr<const SynthSong> song, const MachineFactory& machines)
    : song_(std::move(song)), machines_(machines) {
    const Song& s = song_->song();
    const Sequence& sequence = song_->sequence();
    tracksOf_.resize(s.machineCount);
    for (int t = 0; t < sequence.trackCount; ++t) tracksOf_[sequence.tracks[t].machine].push_back(t);

    // The slots the render pulls: the master's inputs and, through their
    // inputs, theirs. Each is one pipeline task, so that a machine and the one
    // it feeds can work on neighbouring spans at once.
    std::vector<uint8_t> reached(s.machineCount, 0);
    std::vector<int> stack(s.masterInputIndices, s.masterInputIndices + s.masterInputCount);
    while (!stack.empty()) {
        const int j = stack.back();
        stack.pop_back();
        if (reached[j]) continue;
        reached[j] = 1;
        for (int k = 0; k < s.slots[j].inputCount; ++k) stack.push_back(s.slots[j].inputIndices[k]);
    }
    for (int j = 1; j < s.machineCount; ++j)
        if (reached[j]) slotOfTask_.push_back(j);
}

Player::~Player() { pipeline_.reset(); }

std::unique_ptr<Player> Player::create(std::shared_ptr<const SynthSong> song, const MachineFactory& machines,
                                       SynthError& error) {
    std::unique_ptr<Player> player;
    try {
        player.reset(new Player(std::move(song), machines));
    } catch (const std::bad_alloc&) {
        error = SynthError{SynthError::Kind::outOfMemory, "not enough memory for a player", 0, 0};
        return nullptr;
    }
    if (!player->createMachines(error)) return nullptr;
    player->init();
    return player;
}

bool Player::createMachines(SynthError& error) {
    const Song& song = song_->song();
    clock_ = SongClock{};
    ended_ = true;  // until init()
    shown_.ended = true;
    pendingOffset_ = pendingFrames_ = 0;
    try {
        states_.clear();
        states_.resize(song.machineCount);
        for (int j = 0; j < song.machineCount; ++j) {
            const MachineSlot& slot = song.slots[j];
            const MachineKind* kind = machines_.find(slot.type);
            if (!kind) {
                error = SynthError{SynthError::Kind::unknownMachine,
                                   "unknown machine type " + std::to_string(slot.type), 0, slot.type};
                return false;
            }
            Machine& machine = *(states_[std::size_t(j)].machine = kind->create());
            // The master sets the player's clock; every other machine reads its own copy.
            machine.init(slot.data, j == 0 ? clock_ : states_[std::size_t(j)].clock);
            if (machineTypeInfo[slot.type].bytesPerTrack != 0) {
                machine.trackCount = slot.trackCount;
                machine.trackParams = slot.initialParams.track;
            }
            machine.globalParams = slot.initialParams.global;
            machine.tick();
        }
    } catch (const std::bad_alloc&) {
        states_.clear();
        error = SynthError{SynthError::Kind::outOfMemory, "not enough memory for the song's machines", 0, 0};
        return false;
    }
    return true;
}

void Player::init() {
    currentTick_ = 0;
    tickPosition_ = 0;
    ended_ = false;
    position_ = 0;
    clock_.samplesPerTick = song_->startingSamplesPerTick();
    shown_ = ChunkRecord{0, 0, clock_.samplesPerTick, false};
}

void Player::applyEventsOf(int slot, uint32_t tick) {
    const Song& song = song_->song();
    const Sequence& sequence = song_->sequence();
    MachineState& state = states_[std::size_t(slot)];
    for (const int t : tracksOf_[std::size_t(slot)]) {
        const SequenceTrack& track = sequence.tracks[t];
        const int m = track.machineTrack;
        for (int e = 0; e < track.eventCount; ++e) {
            const SequenceEvent event = track.event(e);
            if (event.tick != tick) continue;
            if (event.code == 0) {
                state.muted = 1;
            } else if (event.code == 1) {
                state.activePattern[m] = nullptr;
            } else if (event.code >= 16) {
                state.activePattern[m] = &song.slots[slot].patterns[event.code - 16];
                state.rowIndex[m] = 0;
                state.muted = 0;
            }
        }
    }
}

void Player::applyEvents() {
    for (int j = 0; j < song_->song().machineCount; ++j) applyEventsOf(j, currentTick_);
}

namespace {

// The master's inputs mixed with their left and right gains (`sources[k]`
// null: input k is silent), converted to 16 bits.
void mixMaster(const Song& song, const float* const* sources, float* mix, int frames, int16_t* out) {
    const int count = 2 * frames;
    for (int i = 0; i < count; ++i) mix[i] = 0.0f;
    for (int k = 0; k < song.masterInputCount; ++k) {
        const float* source = sources[k];
        if (!source) continue;
        const double left = song.masterLeftGains[k];
        const double right = song.masterRightGains[k];
        const Doubles4 gains = {left, right, left, right};
        int i = 0;
        for (; i + 4 <= count; i += 4)
            storeFloats4(mix + i,
                         toFloats(gains * toDoubles(loadFloats4(source + i)) + toDoubles(loadFloats4(mix + i))));
        for (; i < count; i += 2) {
            mix[i] = float(left * source[i] + mix[i]);
            mix[i + 1] = float(right * source[i + 1] + mix[i + 1]);
        }
    }
    convertSamples(mix, out, count);
}

}  // namespace

int Player::renderChunk(int16_t* out, int frames) {
    const Song& song = song_->song();
    MachineState* states = states_.data();
    int written = 0;
    while (written < frames) {
        if (tickPosition_ == 0) {
            if (currentTick_ >= song_->sequence().endTick) {
                ended_ = true;
                return written;
            }
            applyEvents();
            for (MachineState& state : states_) state.tickApplied = 0;
            ++currentTick_;
        }

        int n = frames - written;
        if (n > clock_.samplesPerTick - tickPosition_) n = clock_.samplesPerTick - tickPosition_;
        tickPosition_ += n;
        if (tickPosition_ >= clock_.samplesPerTick) tickPosition_ = 0;

        for (MachineState& state : states_) state.renderState = 0;
        renderSlot(song.slots[0], states, n);
        for (MachineState& state : states_) state.clock = clock_;
        const float* sources[maxMachineInputs];
        for (int k = 0; k < song.masterInputCount; ++k) {
            const MachineSlot& input = *song.masterInputs[k];
            const float* source = renderSlot(input, states, n);
            sources[k] = states[input.index].muted == 1 ? nullptr : source;
        }
        mixMaster(song, sources, mix_, n, out);
        out += 2 * n;
        written += n;
    }
    return written;
}

// Task 0 of a span: cuts its chunks into pieces at tick boundaries as
// renderChunk does, and runs the master (which sets the clock) for each.
bool Player::planSpan(Span& span) {
    const Song& song = song_->song();
    const MachineSlot& master = song.slots[0];
    MachineState& state = states_[0];
    float* output = span.outputs.data();
    span.pieces.clear();
    span.chunks.clear();
    int offset = 0;
    for (int c = 0; c < spanChunks; ++c) {
        int written = 0;
        while (written < chunkFrames) {
            Piece piece;
            if (tickPosition_ == 0) {
                if (currentTick_ >= song_->sequence().endTick) {
                    ended_ = true;
                    break;
                }
                applyEventsOf(0, currentTick_);
                state.tickApplied = 0;
                piece.tickStart = true;
                piece.tick = currentTick_;
                ++currentTick_;
            }
            const int n = std::min(chunkFrames - written, clock_.samplesPerTick - tickPosition_);
            tickPosition_ += n;
            if (tickPosition_ >= clock_.samplesPerTick) tickPosition_ = 0;

            piece.offset = offset;
            piece.frames = n;
            const float* out = runMachine(master, state, n, false);
            piece.samplesPerTick = clock_.samplesPerTick;
            const bool audible = out && state.muted != 1;
            span.audible[span.pieces.size()] = audible;
            if (audible) std::memcpy(output + 2 * offset, out, sizeof(float) * 2 * std::size_t(n));
            span.pieces.push_back(piece);
            written += n;
            offset += n;
        }
        span.chunks.push_back(ChunkRecord{written, currentTick_, clock_.samplesPerTick, ended_});
        if (ended_) return false;
    }
    return true;
}

// One machine through a span, piece by piece as renderSlot renders it, its
// inputs read from their outputs of the span.
void Player::renderSlotSpan(int slotIndex, Span& span) {
    const MachineSlot& slot = song_->song().slots[slotIndex];
    MachineState& state = states_[std::size_t(slotIndex)];
    const std::size_t stride = 2 * spanFrames;
    float* output = span.outputs.data() + std::size_t(slotIndex) * stride;
    uint8_t* audibleOut = span.audible.data() + std::size_t(slotIndex) * spanFrames;
    for (std::size_t p = 0; p < span.pieces.size(); ++p) {
        const Piece& piece = span.pieces[p];
        if (piece.tickStart) {
            applyEventsOf(slotIndex, piece.tick);
            state.tickApplied = 0;
        }
        state.clock.samplesPerTick = piece.samplesPerTick;
        const int count = 2 * piece.frames;
        bool hasInput = false;
        for (int k = 0; k < slot.inputCount; ++k) {
            const std::size_t input = std::size_t(slot.inputIndices[k]);
            if (!span.audible[input * spanFrames + p]) continue;
            const float* source = span.outputs.data() + input * stride + 2 * piece.offset;
            mixInput(state.buffer, source, slot.inputGains[k], count, !hasInput);
            hasInput = true;
        }
        const float* out = runMachine(slot, state, piece.frames, hasInput);
        const bool audible = out && state.muted != 1;
        audibleOut[p] = audible;
        if (audible) std::memcpy(output + 2 * piece.offset, out, sizeof(float) * std::size_t(count));
    }
}

void Player::mixSpan(Span& span) {
    const Song& song = song_->song();
    const std::size_t stride = 2 * spanFrames;
    for (std::size_t p = 0; p < span.pieces.size(); ++p) {
        const Piece& piece = span.pieces[p];
        const float* sources[maxMachineInputs];
        for (int k = 0; k < song.masterInputCount; ++k) {
            const std::size_t input = std::size_t(song.masterInputIndices[k]);
            sources[k] = span.audible[input * spanFrames + p] ? span.outputs.data() + input * stride + 2 * piece.offset
                                                              : nullptr;
        }
        mixMaster(song, sources, mix_, piece.frames, span.frames.data() + 2 * piece.offset);
    }
}

void Player::startPipeline() {
    const Song& song = song_->song();
    spans_.resize(spanGenerations);
    for (Span& span : spans_) {
        span.outputs.assign(std::size_t(song.machineCount) * 2 * spanFrames, 0.0f);
        span.audible.assign(std::size_t(song.machineCount) * spanFrames, 0);
        span.frames.assign(2 * spanFrames, 0);
        span.pieces.reserve(2 * spanChunks);
        span.chunks.reserve(spanChunks);
    }
    // Task 0 plans and runs the master, tasks 1 ... n one slot each, the
    // last mixes the master's inputs.
    const int taskCount = int(slotOfTask_.size()) + 2;
    std::vector<int> taskOfSlot(song.machineCount, 0);
    for (std::size_t t = 0; t < slotOfTask_.size(); ++t) taskOfSlot[slotOfTask_[t]] = int(t) + 1;
    std::vector<std::vector<int>> dependencies(std::size_t(taskCount), std::vector<int>{0});
    dependencies[0].clear();
    for (std::size_t t = 0; t < slotOfTask_.size(); ++t) {
        const MachineSlot& slot = song.slots[slotOfTask_[t]];
        for (int k = 0; k < slot.inputCount; ++k) dependencies[t + 1].push_back(taskOfSlot[slot.inputIndices[k]]);
    }
    for (int k = 0; k < song.masterInputCount; ++k)
        dependencies.back().push_back(taskOfSlot[song.masterInputIndices[k]]);

    handSpan_ = 0;
    handChunk_ = 0;
    const int last = taskCount - 1;
    pipeline_ = std::make_unique<RenderPipeline>(
        std::move(dependencies), spanGenerations,
        [this, last](int task, uint64_t index) {
            Span& span = spans_[index % spanGenerations];
            if (task == 0) return planSpan(span);
            if (task == last) mixSpan(span);
            else renderSlotSpan(slotOfTask_[std::size_t(task - 1)], span);
            return true;
        },
        0, threads_ - 1);
}

bool Player::takeSpanChunk() {
    for (;;) {
        if (!pipeline_->waitFor(handSpan_)) {
            // Stopped before this span began: what follows renders on this thread.
            pipeline_.reset();
            return false;
        }
        const Span& span = spans_[handSpan_ % spanGenerations];
        if (std::size_t(handChunk_) < span.chunks.size()) {
            shown_ = span.chunks[std::size_t(handChunk_)];
            pendingData_ = span.frames.data() + 2 * chunkFrames * handChunk_;
            pendingOffset_ = 0;
            pendingFrames_ = shown_.frames;
            ++handChunk_;
            return true;
        }
        pipeline_->release(handSpan_);
        ++handSpan_;
        handChunk_ = 0;
    }
}

void Player::setThreads(int threads) {
    threads_ = threads == 0 ? int(std::max(1u, std::thread::hardware_concurrency())) : std::max(1, threads);
    if (threads_ == 1 && pipeline_) pipeline_->stop();
}

int Player::render(int16_t* out, int frames) {
    int done = 0;
    while (done < frames) {
        if (pendingFrames_ == 0) {
            if (shown_.ended) break;
            if (threads_ > 1 && !pipeline_) startPipeline();
            if (pipeline_ && takeSpanChunk()) continue;
            if (frames - done >= chunkFrames) {
                // A whole chunk goes straight to the caller.
                const int got = renderChunk(out + 2 * done, chunkFrames);
                shown_ = ChunkRecord{got, currentTick_, clock_.samplesPerTick, ended_};
                done += got;
                position_ += uint64_t(got);
                continue;
            }
            pendingFrames_ = renderChunk(pending_, chunkFrames);
            pendingData_ = pending_;
            pendingOffset_ = 0;
            shown_ = ChunkRecord{pendingFrames_, currentTick_, clock_.samplesPerTick, ended_};
            continue;
        }
        const int n = std::min(frames - done, pendingFrames_);
        std::memcpy(out + 2 * done, pendingData_ + 2 * pendingOffset_, sizeof(int16_t) * 2 * std::size_t(n));
        pendingOffset_ += n;
        pendingFrames_ -= n;
        done += n;
        position_ += uint64_t(n);
    }
    return done;
}

bool Player::seek(uint64_t frame, SynthError& error) {
    if (frame < position_) {
        // What is rendered ahead belongs to the old position.
        pipeline_.reset();
        if (!createMachines(error)) return false;
        init();
    }
    int16_t scratch[2 * chunkFrames];
    while (position_ < frame) {
        const int want = int(std::min<uint64_t>(chunkFrames, frame - position_));
        if (render(scratch, want) < want) return false;
    }
    return true;
}
