#pragma once
// Small tracker modules built directly as in-memory records, for tests of the
// mixer and the sequencer that should not depend on the module loader.
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "Mixer.h"
#include "ModuleLoader.h"
#include "Sequencer.h"
#include "TrackerModule.h"
#include "TrackerPlayer.h"

// Sample data placed right after an inaccessible page, so that any read
// before the first frame faults. Holds the frames, the guard frame and spare
// zero frames after them.
class GuardedFrames {
public:
    explicit GuardedFrames(const std::vector<int16_t>& frames, size_t spareFrames = 512) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        const size_t bytes = (frames.size() + spareFrames) * sizeof(int16_t);
        size_ = page_ + (bytes + page_ - 1) / page_ * page_;
        base_ = static_cast<uint8_t*>(mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        mprotect(base_, page_, PROT_NONE);
        data_ = reinterpret_cast<int16_t*>(base_ + page_);
        std::memcpy(data_, frames.data(), frames.size() * sizeof(int16_t));
    }
    ~GuardedFrames() { munmap(base_, size_); }
    GuardedFrames(const GuardedFrames&) = delete;
    GuardedFrames& operator=(const GuardedFrames&) = delete;
    int16_t* data() const { return data_; }

private:
    size_t page_ = 0;
    size_t size_ = 0;
    uint8_t* base_ = nullptr;
    int16_t* data_ = nullptr;
};

constexpr int TestRate = 44100;

// Builds a sample the way the loader leaves one: the guard frame past the loop
// written, zero frames after the data.
inline Sample make_sample(std::vector<int16_t>& storage, uint8_t loopType, uint32_t loopStart, uint32_t loopLength,
                          uint8_t volume = 64, uint8_t panning = 128) {
    Sample sample{};
    const uint32_t length = uint32_t(storage.size());
    if (loopType == LoopNone) {
        loopStart = 0;
        loopLength = length;
    }
    storage.resize(length + 512, 0);
    if (loopType == LoopForward) storage[loopStart + loopLength] = storage[loopStart];
    if (loopType == LoopPingPong) storage[loopStart + loopLength] = storage[loopStart + loopLength - 1];
    sample.data = storage.data();
    sample.length = length;
    sample.loopStart = loopStart;
    sample.loopLength = loopLength;
    sample.loopType = loopType;
    sample.volume = volume;
    sample.panning = panning;
    return sample;
}

// A module of `channels` channels whose patterns, instruments and samples live
// in this object.
class ModuleFixture {
public:
    explicit ModuleFixture(int channels, int speed = 6, int tempo = 125) {
        module_.header.channelCount = uint8_t(channels);
        module_.header.initialSpeed = uint8_t(speed);
        module_.header.initialTempo = uint8_t(tempo);
        module_.header.songLength = 1;
    }

    // Adds an empty pattern; returns its number.
    int addPattern(int rows) {
        cells_.emplace_back(size_t(rows) * module_.header.channelCount);
        patterns_.push_back(Pattern{rows, nullptr});
        return int(patterns_.size()) - 1;
    }
    PatternCell& cell(int pattern, int row, int channel) {
        return cells_[size_t(pattern)][size_t(row) * module_.header.channelCount + size_t(channel)];
    }
    void setOrder(const std::vector<uint8_t>& order, int restart = 0) {
        module_.header.songLength = uint8_t(order.size());
        module_.header.restartPosition = uint8_t(restart);
        for (size_t i = 0; i < order.size(); ++i) module_.header.orderTable[i] = order[i];
    }

    // A sample of `frames` frames (a ramp unless given) with the given loop.
    Sample* addSample(uint8_t loopType, uint32_t loopStart, uint32_t loopLength, std::vector<int16_t> frames,
                      uint8_t volume = 64, uint8_t panning = 128) {
        data_.push_back(std::move(frames));
        samples_.push_back(make_sample(data_.back(), loopType, loopStart, loopLength, volume, panning));
        return &samples_.back();
    }

    // An instrument playing `sample` for every note, with the given block
    // settings (envelopes, fade-out, auto-vibrato); returns its cell number.
    int addInstrument(Sample* sample, const InstrumentBlock& block = InstrumentBlock{}) {
        Instrument instrument{};
        instrument.block = block;
        std::memset(instrument.block.noteSamples, 0, sizeof instrument.block.noteSamples);
        for (const Sample*& slot : instrument.samples) slot = &empty_sample;
        instrument.samples[0] = sample;
        instrument.sampleCount = 1;
        instruments_.push_back(instrument);
        return int(instruments_.size());
    }

    // The rules the module plays by (module images' by default).
    void setRules(PlayRules rules, FrequencyTable table = FrequencyLinear) {
        module_.rules = rules;
        module_.frequencyTable = table;
    }

    // Links the records; the module is complete from here on.
    const TrackerModule& link() {
        for (size_t i = 0; i < patterns_.size(); ++i) patterns_[i].cells = cells_[i].data();
        module_.patterns = patterns_.data();
        module_.instruments = instruments_.data();
        module_.header.patternCount = uint8_t(patterns_.size());
        module_.header.instrumentCount = uint8_t(instruments_.size());
        return module_;
    }

    // Links the records and starts a player at order 0, row 0.
    TrackerPlayer& start(int globalVolume = ImageStartingGlobalVolume) {
        player_ = std::make_unique<TrackerPlayer>(link(), globalVolume, TestRate);
        return *player_;
    }

    void ticks(int count) {
        for (int i = 0; i < count; ++i) on_tick(*player_);
    }

    TrackerPlayer& player() { return *player_; }

private:
    TrackerModule module_{};
    std::unique_ptr<TrackerPlayer> player_;
    std::vector<Pattern> patterns_;
    std::vector<std::vector<PatternCell>> cells_;
    std::vector<Instrument> instruments_;
    std::deque<std::vector<int16_t>> data_;
    std::deque<Sample> samples_;
};

// Linear envelope points from {x, y} pairs.
inline void set_volume_envelope(InstrumentBlock& block, const std::vector<EnvelopePoint>& points, uint8_t type,
                                uint8_t sustain = 0, uint8_t loopStart = 0, uint8_t loopEnd = 0) {
    for (size_t i = 0; i < points.size(); ++i) block.volumeEnvelope[i] = points[i];
    block.volumePointCount = uint8_t(points.size());
    block.volumeEnvelopeType = type;
    block.volumeSustainPoint = sustain;
    block.volumeLoopStartPoint = loopStart;
    block.volumeLoopEndPoint = loopEnd;
}

// Little-endian fields written over a file's bytes, for tests that damage files.
inline void put16(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    bytes[offset] = uint8_t(value);
    bytes[offset + 1] = uint8_t(value >> 8);
}
inline void put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + size_t(i)] = uint8_t(value >> (8 * i));
}

// Expects `load` (a module reader: bytes, size, error) to refuse `bytes` with
// an error whose text holds `message`, at byte `offset`.
template <typename Load>
void expect_refused(Load load, const std::vector<uint8_t>& bytes, const char* name, const char* message,
                    size_t offset) {
    ModuleError error;
    TrackerModule* module = load(bytes.data(), bytes.size(), &error);
    EXPECT_EQ(module, nullptr) << name;
    if (module) {
        free_module(module);
        return;
    }
    EXPECT_NE(error.what.find(message), std::string::npos) << name << ": " << error.what;
    EXPECT_EQ(error.offset, offset) << name << ": " << error.what;
}
