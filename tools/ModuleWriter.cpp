#include "ModuleWriter.h"

#include <cmath>
#include <cstring>

#include "ModuleLoader.h"

namespace {

// Fixed sizes of the headers this writer produces.
constexpr uint32_t InstrumentHeaderSize = 220;
constexpr uint32_t PatternHeaderLength = 7;
constexpr uint32_t InstrumentUnreadField = 40;

void put8(std::vector<uint8_t>& out, uint32_t value) { out.push_back(uint8_t(value)); }
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

void pack_cell(std::vector<uint8_t>& out, const PatternCell& cell) {
    const uint8_t fields[5] = {cell.note, cell.instrument, cell.volumeColumn, cell.effect, cell.parameter};
    uint8_t flags = 0x80;
    int present = 0;
    for (int f = 0; f < 5; ++f) {
        if (fields[f] != 0) {
            flags |= uint8_t(1 << f);
            ++present;
        }
    }
    if (present == 5 && cell.note < 0x80) {
        out.insert(out.end(), fields, fields + 5);
        return;
    }
    out.push_back(flags);
    for (int f = 0; f < 5; ++f)
        if (fields[f] != 0) out.push_back(fields[f]);
}

}  // namespace

std::vector<uint8_t> pack_pattern(const std::vector<PatternCell>& cells) {
    std::vector<uint8_t> packed;
    bool empty = true;
    for (const PatternCell& cell : cells) {
        pack_cell(packed, cell);
        empty = empty && std::memcmp(&cell, "\0\0\0\0\0", sizeof cell) == 0;
    }
    if (empty) packed.clear();
    return packed;
}

SampleSpec loopedSine(uint32_t frames, double radiansPerFrame, double amplitude) {
    SampleSpec sample;
    sample.pcm.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) sample.pcm[i] = int16_t(amplitude * std::sin(i * radiansPerFrame));
    sample.type = 1;
    sample.loopEnd = frames;
    return sample;
}

std::vector<uint8_t> encode_sample(uint32_t codec, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    if (codec >= CodecCount) return out;
    if (!platform::encodeFromPcm16(CodecFormatTable[codec], pcm.data(), pcm.size(), out)) out.clear();
    return out;
}

ModuleWriter::ModuleWriter(int channels, int speed, int tempo) : channels_(channels), speed_(speed), tempo_(tempo) {}

void ModuleWriter::setOrder(const std::vector<uint8_t>& order, int restartPosition) {
    order_ = order;
    restart_ = restartPosition;
}

int ModuleWriter::addPattern(int rows) {
    patterns_.push_back({rows, std::vector<PatternCell>(size_t(rows) * size_t(channels_), PatternCell{})});
    return int(patterns_.size()) - 1;
}

void ModuleWriter::setCell(int pattern, int row, int channel, const PatternCell& cell) {
    patterns_.at(size_t(pattern)).cells.at(size_t(row) * size_t(channels_) + size_t(channel)) = cell;
}

int ModuleWriter::addInstrument(const InstrumentSpec& instrument) {
    instruments_.push_back(instrument);
    return int(instruments_.size());
}

void ModuleWriter::setEnvelope(InstrumentBlock& block, bool volume, const std::vector<EnvelopePoint>& points,
                               uint8_t type, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd) {
    EnvelopePoint* target = volume ? block.volumeEnvelope : block.panningEnvelope;
    const size_t count = points.size() < 12 ? points.size() : 12;
    for (size_t i = 0; i < count; ++i) target[i] = points[i];
    if (volume) {
        block.volumePointCount = uint8_t(count);
        block.volumeEnvelopeType = type;
        block.volumeSustainPoint = sustain;
        block.volumeLoopStartPoint = loopStart;
        block.volumeLoopEndPoint = loopEnd;
    } else {
        block.panningPointCount = uint8_t(count);
        block.panningEnvelopeType = type;
        block.panningSustainPoint = sustain;
        block.panningLoopStartPoint = loopStart;
        block.panningLoopEndPoint = loopEnd;
    }
}

bool ModuleWriter::build(std::vector<uint8_t>& image, ModuleLayout* layout) const {
    ModuleLayout where;
    image.clear();
    put32(image, MaxHeaderLength);
    put8(image, uint32_t(order_.size()));
    put8(image, uint32_t(restart_));
    put8(image, uint32_t(channels_));
    put8(image, uint32_t(patterns_.size()));
    put8(image, uint32_t(instruments_.size()));
    put8(image, uint32_t(speed_));
    put8(image, uint32_t(tempo_));
    for (size_t i = 0; i < 256; ++i) put8(image, i < order_.size() ? order_[i] : 0);

    for (const PatternData& pattern : patterns_) {
        where.patterns.push_back(image.size());
        const std::vector<uint8_t> packed = pack_pattern(pattern.cells);
        put32(image, PatternHeaderLength);
        put8(image, uint32_t(pattern.rows - 1));
        put16(image, uint32_t(packed.size()));
        image.insert(image.end(), packed.begin(), packed.end());
    }

    for (const InstrumentSpec& instrument : instruments_) {
        where.instruments.push_back(image.size());
        where.sampleHeaders.emplace_back();
        where.dataBlocks.emplace_back();
        put32(image, InstrumentHeaderSize);
        put16(image, uint32_t(instrument.samples.size()));
        put32(image, InstrumentUnreadField);
        const auto* block = reinterpret_cast<const uint8_t*>(&instrument.block);
        image.insert(image.end(), block, block + sizeof(InstrumentBlock));
        put16(image, 0);

        std::vector<std::vector<uint8_t>> blocks;
        for (const SampleSpec& sample : instrument.samples) {
            std::vector<uint8_t> data;
            if (sample.hasData) {
                const std::vector<uint8_t> compressed =
                    sample.compressed.empty() ? encode_sample(sample.codec, sample.pcm) : sample.compressed;
                if (compressed.empty() && !sample.pcm.empty()) return false;
                put32(data, sample.compressed.empty() ? uint32_t(sample.pcm.size() * 2) : sample.decodedBytes);
                put32(data, uint32_t(compressed.size()));
                put8(data, sample.codec);
                put8(data, sample.crossfadePercent);
                put8(data, sample.amplification);
                data.insert(data.end(), compressed.begin(), compressed.end());
            }
            where.sampleHeaders.back().push_back(image.size());
            put32(image, uint32_t(data.size()));
            put32(image, sample.loopStart);
            put32(image, sample.loopEnd);
            put8(image, sample.volume);
            put8(image, uint8_t(sample.finetune));
            put8(image, sample.type);
            put8(image, sample.panning);
            put8(image, uint8_t(sample.relativeNote));
            blocks.push_back(std::move(data));
        }
        for (const std::vector<uint8_t>& data : blocks) {
            where.dataBlocks.back().push_back(data.empty() ? 0 : image.size());
            image.insert(image.end(), data.begin(), data.end());
        }
    }
    where.end = image.size();
    if (layout) *layout = std::move(where);
    return true;
}
