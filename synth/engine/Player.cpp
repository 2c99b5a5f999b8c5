#include <algorithm>
#include <cstring>
#include <new>

#include "MachineTypeInfo.h"
#include "SynthEngine.h"

Player::Player(std::shared_ptr<const SynthSong> song, const MachineFactory& machines)
    : song_(std::move(song)), machines_(machines) {}

std::unique_ptr<Player> Player::create(std::shared_ptr<const SynthSong> song, const MachineFactory& machines,
                                       SynthError& error) {
    std::unique_ptr<Player> player(new (std::nothrow) Player(std::move(song), machines));
    if (!player) {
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
}

void Player::applyEvents() {
    const Song& song = song_->song();
    const Sequence& sequence = song_->sequence();
    for (int t = 0; t < sequence.trackCount; ++t) {
        const SequenceTrack& track = sequence.tracks[t];
        const MachineSlot& slot = song.slots[track.machine];
        MachineState& state = states_[track.machine];
        const int m = track.machineTrack;
        for (int e = 0; e < track.eventCount; ++e) {
            const SequenceEvent event = track.event(e);
            if (event.tick != currentTick_) continue;
            if (event.code == 0) {
                state.muted = 1;
            } else if (event.code == 1) {
                state.activePattern[m] = nullptr;
            } else if (event.code >= 16) {
                state.activePattern[m] = &slot.patterns[event.code - 16];
                state.rowIndex[m] = 0;
                state.muted = 0;
            }
        }
    }
}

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

        for (int i = 0; i < 2 * n; ++i) mix_[i] = 0.0f;
        for (MachineState& state : states_) state.renderState = 0;
        renderSlot(song.slots[0], states, n);
        for (MachineState& state : states_) state.clock = clock_;
        for (int k = 0; k < song.masterInputCount; ++k) {
            const MachineSlot& input = *song.masterInputs[k];
            const float* source = renderSlot(input, states, n);
            if (states[input.index].muted == 1 || !source) continue;
            const double left = song.masterLeftGains[k];
            const double right = song.masterRightGains[k];
            for (int f = 0; f < n; ++f) {
                mix_[2 * f] = float(left * source[2 * f] + mix_[2 * f]);
                mix_[2 * f + 1] = float(right * source[2 * f + 1] + mix_[2 * f + 1]);
            }
        }
        for (int i = 0; i < 2 * n; ++i) out[i] = convertSample(mix_[i]);
        out += 2 * n;
        written += n;
    }
    return written;
}

int Player::render(int16_t* out, int frames) {
    int done = 0;
    while (done < frames) {
        if (pendingFrames_ == 0) {
            if (ended_) break;
            if (frames - done >= chunkFrames) {
                // A whole chunk goes straight to the caller.
                const int got = renderChunk(out + 2 * done, chunkFrames);
                done += got;
                position_ += uint64_t(got);
                continue;
            }
            pendingFrames_ = renderChunk(pending_, chunkFrames);
            pendingOffset_ = 0;
            continue;
        }
        const int n = std::min(frames - done, pendingFrames_);
        std::memcpy(out + 2 * done, pending_ + 2 * pendingOffset_, sizeof(int16_t) * 2 * std::size_t(n));
        pendingOffset_ += n;
        pendingFrames_ -= n;
        done += n;
        position_ += uint64_t(n);
    }
    return done;
}

bool Player::seek(uint64_t frame, SynthError& error) {
    if (frame < position_) {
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
