/*
 * Turns ModuleContents into a module image and reads an image back into ModuleContents in a form
 * that rebuilds it byte for byte. readContents keeps whatever standard writing would not
 * reproduce: order entries past the song, unusual skipped header bytes, packing unlike
 * pack_pattern's, block padding and trailing bytes. build writes those kept bytes where they are
 * present and the standard form otherwise. The constructor sets the channel count that addPattern
 * and setCell use to size and index cells, so it must come first. build lays out the header and
 * order table, then the patterns, then each instrument's header, sample headers and data blocks,
 * recording every offset.
 */
#include "ModuleWriter.h"

#include "ModuleParts.h"

#include <cmath>
#include <cstring>

#include "ModuleLoader.h"
#include "TrueSpeechEncoder.h"

namespace {

// Fixed sizes and fields of the headers this writer produces.
constexpr uint32_t InstrumentHeaderSize = 220;
// The skipped header bytes an instrument gets when none are kept. With samples, build puts the
// first 4 before the block and the other 2 after it.
const std::vector<uint8_t> StandardSkippedWithSamples = {40, 0, 0, 0, 0, 0};
const std::vector<uint8_t> StandardSkippedWithoutSamples = {40, 0, 0, 0};
// Checks that the block, which is read at InstrumentBlockOffset, plus the 2 standard skipped bytes
// after it end a header with samples at exactly InstrumentHeaderSize.
static_assert(InstrumentBlockOffset + sizeof(InstrumentBlock) + 2 == InstrumentHeaderSize);

void put8(std::vector<uint8_t>& out, uint32_t value) { out.push_back(uint8_t(value)); }
// Little-endian order: 0x1234 goes out as 0x34 and then 0x12.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value));
    out.push_back(uint8_t(value >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}
void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Writes a flag byte with the high bit set and bit f set for each nonzero field, then those fields
// in order. A cell holding only note 49 and instrument 1 gives 0x83, 49, 1, and an empty cell
// gives the single byte 0x80. A cell with all five fields nonzero and a note below 0x80 is written
// as its five bytes with no flag byte; the clear high bit of its first byte tells it apart.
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

// The caller must already have checked the range with holds.
std::vector<uint8_t> bytesAt(const ByteReader& reader, size_t offset, size_t count) {
    return std::vector<uint8_t>(reader.bytes + offset, reader.bytes + offset + count);
}

}  // namespace

// A pattern whose cells are all zero packs to no bytes at all, which readContents reads back as an
// all-empty pattern.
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

// A forward loop (type 1) over the whole sample. Values are amplitude times the sine, truncated
// toward zero.
SampleSpec loopedSine(uint32_t frames, double radiansPerFrame, double amplitude) {
    SampleSpec sample;
    sample.pcm.resize(frames);
    for (uint32_t i = 0; i < frames; ++i) sample.pcm[i] = int16_t(amplitude * std::sin(i * radiansPerFrame));
    sample.type = 1;
    sample.loopEnd = frames;
    return sample;
}

// An empty result means the codec index is unknown or encoding failed. TrueSpeech goes to its own
// encoder and the other codecs go to the platform.
std::vector<uint8_t> encode_sample(uint32_t codec, const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> out;
    if (codec >= CodecCount) return out;
    if (codec == CodecTrueSpeech) return encodeTrueSpeech(pcm.data(), pcm.size());
    if (!platform::encodeFromPcm16(CodecFormatTable[codec], pcm.data(), pcm.size(), out)) out.clear();
    return out;
}

ModuleWriter::ModuleWriter(int channels, int speed, int tempo) {
    contents_.channels = channels;
    contents_.speed = speed;
    contents_.tempo = tempo;
}

void ModuleWriter::setOrder(const std::vector<uint8_t>& order, int restartPosition) {
    contents_.order = order;
    contents_.restart = restartPosition;
}

// Returns the new pattern's index, counted from 0. Its cells are all empty, rows times the channel
// count set so far.
int ModuleWriter::addPattern(int rows) {
    PatternSpec pattern;
    pattern.rows = rows;
    pattern.cells.assign(size_t(rows) * size_t(contents_.channels), PatternCell{});
    contents_.patterns.push_back(std::move(pattern));
    return int(contents_.patterns.size()) - 1;
}

// at() throws std::out_of_range for a pattern index or flat cell index outside the stored ones.
void ModuleWriter::setCell(int pattern, int row, int channel, const PatternCell& cell) {
    contents_.patterns.at(size_t(pattern)).cells.at(size_t(row) * size_t(contents_.channels) + size_t(channel)) = cell;
}

// Returns the instrument's number counted from 1, which is the count after adding.
int ModuleWriter::addInstrument(const InstrumentSpec& instrument) {
    contents_.instruments.push_back(instrument);
    return int(contents_.instruments.size());
}

// Copies at most 12 points and stores that many as the count; slots beyond the copied points keep
// whatever the block already held.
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

// Writes the image in file order and fills layout only on success; error, when given, receives the
// reason for a refusal.
bool ModuleWriter::build(std::vector<uint8_t>& image, ModuleLayout* layout, std::string* error) const {
    auto fail = [error](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    const ModuleContents& m = contents_;
    // The fixed header is 11 bytes: the 4-byte length and seven single-byte fields. The rest of
    // the header length holds order entries.
    if (m.headerLength < 11 || m.headerLength > MaxHeaderLength)
        return fail("header length " + std::to_string(m.headerLength) + " not within 11 ... 267");
    if (m.order.size() + m.orderTail.size() > 256) return fail("more than 256 order table entries");
    ModuleLayout where;
    image.clear();
    put32(image, m.headerLength);
    put8(image, uint32_t(m.order.size()));
    put8(image, uint32_t(m.restart));
    put8(image, uint32_t(m.channels));
    put8(image, uint32_t(m.patterns.size()));
    put8(image, uint32_t(m.instruments.size()));
    put8(image, uint32_t(m.speed));
    put8(image, uint32_t(m.tempo));
    // The order and its tail are padded to 256 entries, and only the first headerLength − 11 of
    // them are stored. An entry past that point would be lost, so a nonzero one is refused. With
    // header length 27, 16 entries are stored, and a nonzero entry 16 fails.
    std::vector<uint8_t> table = m.order;
    append(table, m.orderTail);
    table.resize(256, 0);
    const size_t stored = m.headerLength - 11;
    for (size_t i = stored; i < 256; ++i)
        if (table[i] != 0)
            return fail("header length " + std::to_string(m.headerLength) + " leaves out order entry " +
                        std::to_string(i) + ", which is not 0");
    image.insert(image.end(), table.begin(), table.begin() + long(stored));

    for (const PatternSpec& pattern : m.patterns) {
        where.patterns.push_back(image.size());
        // Kept packed bytes are written as they are; otherwise the cells are packed anew.
        const std::vector<uint8_t> packed = pattern.packed ? *pattern.packed : pack_pattern(pattern.cells);
        if (packed.size() > 0xFFFF) return fail("a pattern packs to more than 65535 bytes");
        // Each pattern header is 7 bytes: the header length value, rows − 1 as one byte (so 1 to
        // 256 rows), and the 16-bit packed size.
        put32(image, pattern.headerLength);
        put8(image, uint32_t(pattern.rows - 1));
        put16(image, uint32_t(packed.size()));
        append(image, packed);
    }

    for (const InstrumentSpec& instrument : m.instruments) {
        where.instruments.push_back(image.size());
        where.sampleHeaders.emplace_back();
        where.dataBlocks.emplace_back();
        const bool hasSamples = !instrument.samples.empty();
        // Kept skipped bytes replace the standard ones. An instrument with samples needs at least
        // 4, because those 4 go before the block and the rest go after it.
        const std::vector<uint8_t>& skipped =
            instrument.skippedHeader ? *instrument.skippedHeader
                                     : (hasSamples ? StandardSkippedWithSamples : StandardSkippedWithoutSamples);
        if (hasSamples && skipped.size() < 4) return fail("an instrument with samples skips at least 4 header bytes");
        // The 4-byte size and 2-byte count, plus the skipped bytes, plus the block when there are
        // samples. The standard instrument without samples comes to 6 + 4 = 10 bytes.
        const uint32_t headerSize = uint32_t(6 + skipped.size() + (hasSamples ? sizeof(InstrumentBlock) : 0));
        put32(image, headerSize);
        put16(image, uint32_t(instrument.samples.size()));
        if (hasSamples) {
            image.insert(image.end(), skipped.begin(), skipped.begin() + 4);
            const auto* block = reinterpret_cast<const uint8_t*>(&instrument.block);
            image.insert(image.end(), block, block + sizeof(InstrumentBlock));
            image.insert(image.end(), skipped.begin() + 4, skipped.end());
        } else {
            append(image, skipped);
        }

        // All of an instrument's sample headers come first and its data blocks follow, so the
        // blocks are collected here and appended afterwards.
        std::vector<std::vector<uint8_t>> blocks;
        for (const SampleSpec& sample : instrument.samples) {
            std::vector<uint8_t> data;
            if (sample.hasData) {
                // Stored codec data is kept as it is; otherwise the PCM is encoded. Only a failure
                // with PCM to encode is refused, so empty PCM gives a block with an empty payload.
                const std::vector<uint8_t> compressed =
                    sample.compressed ? *sample.compressed : encode_sample(sample.codec, sample.pcm);
                if (compressed.empty() && !sample.pcm.empty() && !sample.compressed)
                    return fail("a sample cannot be encoded with codec " + std::to_string(sample.codec));
                // The block header holds the decoded byte count (the stored value, or 2 bytes per
                // PCM value), the compressed size, the codec, crossfade and amplification. The
                // data and any kept padding follow it.
                put32(data, sample.compressed ? sample.decodedBytes : uint32_t(sample.pcm.size() * 2));
                put32(data, uint32_t(compressed.size()));
                put8(data, sample.codec);
                put8(data, sample.crossfadePercent);
                put8(data, sample.amplification);
                append(data, compressed);
                append(data, sample.blockPadding);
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
            append(image, data);
        }
    }
    append(image, m.trailing);
    where.end = image.size();
    if (layout) *layout = std::move(where);
    return true;
}

namespace {

// Reads everything an image holds into `m`.
bool readContents(const ByteReader& reader, ModuleContents& m) {
    const uint8_t* image = reader.bytes;
    const size_t size = reader.size;
    // The 11 fixed bytes must be present before the header length can be read and checked against
    // the file size.
    if (!reader.holds(0, 11)) return reader.fail("file ends inside the header", size);
    m.headerLength = reader.u32(0);
    if (m.headerLength < 11 || m.headerLength > MaxHeaderLength || !reader.holds(0, m.headerLength))
        return reader.fail("header length " + std::to_string(m.headerLength) + " does not fit", 0);
    const int songLength = reader.u8(4);
    m.restart = reader.u8(5);
    m.channels = reader.u8(6);
    const int patternCount = reader.u8(7);
    const int instrumentCount = reader.u8(8);
    m.speed = reader.u8(9);
    m.tempo = reader.u8(10);
    // The stored order entries are padded to 256, and the first songLength form the order, taking
    // zeros when the song is longer than the stored entries. The tail is the rest up to the last
    // nonzero stored entry, since build pads zeros back. With 16 stored entries, song length 10
    // and entries 10 to 12 nonzero, the tail holds those 3.
    std::vector<uint8_t> table = bytesAt(reader, 11, m.headerLength - 11);
    table.resize(256, 0);
    m.order.assign(table.begin(), table.begin() + songLength);
    size_t tailEnd = m.headerLength - 11;
    while (tailEnd > size_t(songLength) && table[tailEnd - 1] == 0) --tailEnd;
    if (tailEnd > size_t(songLength)) m.orderTail.assign(table.begin() + songLength, table.begin() + long(tailEnd));

    size_t offset = m.headerLength;
    for (int p = 0; p < patternCount; ++p) {
        if (!reader.holds(offset, 7)) return reader.fail("file ends inside pattern " + std::to_string(p), offset);
        PatternSpec pattern;
        pattern.headerLength = reader.u32(offset);
        // The stored row byte is one less than the row count.
        pattern.rows = reader.u8(offset + 4) + 1;
        const size_t packedSize = reader.u16(offset + 5);
        offset += 7;
        pattern.cells.assign(size_t(pattern.rows) * size_t(m.channels), PatternCell{});
        if (!reader.holds(offset, packedSize))
            return reader.fail("pattern " + std::to_string(p) + " runs past the end of the file", offset);
        // The packed bytes must unpack to exactly their stated size; a size of 0 leaves all cells
        // empty.
        if (packedSize != 0 &&
            unpack_cells(image + offset, packedSize, pattern.cells.data(), pattern.cells.size()) != packedSize)
            return reader.fail("pattern " + std::to_string(p) + " cells do not fill its packed size", offset);
        const std::vector<uint8_t> packed = bytesAt(reader, offset, packedSize);
        // Packed bytes are kept only when pack_pattern would not give them back from the cells.
        if (packed != pack_pattern(pattern.cells)) pattern.packed = packed;
        offset += packedSize;
        m.patterns.push_back(std::move(pattern));
    }

    for (int i = 0; i < instrumentCount; ++i) {
        const std::string name = "instrument " + std::to_string(i + 1);
        if (!reader.holds(offset, 6)) return reader.fail("file ends inside " + name, offset);
        InstrumentSpec instrument;
        const uint32_t headerSize = reader.u32(offset);
        const int sampleCount = reader.u16(offset + 4);
        // An instrument with samples needs a header that reaches past the block; one without
        // samples needs only its size and count.
        const uint32_t minimum = sampleCount == 0 ? 6 : InstrumentBlockOffset + sizeof(InstrumentBlock);
        if (sampleCount > MaxSamplesPerInstrument || headerSize < minimum || !reader.holds(offset, headerSize))
            return reader.fail(name + " header does not fit", offset);
        std::vector<uint8_t> skipped;
        // The skipped bytes are everything the header holds besides size, count and block, in the
        // order build writes them back: the 4 before the block, then those after it.
        if (sampleCount == 0) {
            skipped = bytesAt(reader, offset + 6, headerSize - 6);
        } else {
            skipped = bytesAt(reader, offset + 6, 4);
            std::memcpy(&instrument.block, image + offset + InstrumentBlockOffset, sizeof(InstrumentBlock));
            const size_t blockEnd = InstrumentBlockOffset + sizeof(InstrumentBlock);
            const std::vector<uint8_t> after = bytesAt(reader, offset + blockEnd, headerSize - blockEnd);
            append(skipped, after);
        }
        // Only skipped bytes that differ from the standard ones are kept.
        if (skipped != (sampleCount == 0 ? StandardSkippedWithoutSamples : StandardSkippedWithSamples))
            instrument.skippedHeader = skipped;
        offset += headerSize;
        if (!reader.holds(offset, size_t(SampleHeaderBytes) * size_t(sampleCount)))
            return reader.fail("file ends inside the sample headers of " + name, offset);
        // Block sizes come from the sample headers, which all precede the blocks, so the headers
        // are read in a first pass and the blocks in a second.
        std::vector<uint32_t> blockSizes;
        for (int s = 0; s < sampleCount; ++s) {
            SampleSpec sample;
            blockSizes.push_back(reader.u32(offset));
            sample.loopStart = reader.u32(offset + 4);
            sample.loopEnd = reader.u32(offset + 8);
            sample.volume = reader.u8(offset + 12);
            sample.finetune = int8_t(reader.u8(offset + 13));
            sample.type = reader.u8(offset + 14);
            sample.panning = reader.u8(offset + 15);
            sample.relativeNote = int8_t(reader.u8(offset + 16));
            sample.hasData = blockSizes.back() != 0;
            instrument.samples.push_back(std::move(sample));
            offset += SampleHeaderBytes;
        }
        for (int s = 0; s < sampleCount; ++s) {
            SampleSpec& sample = instrument.samples[size_t(s)];
            const uint32_t blockSize = blockSizes[size_t(s)];
            if (blockSize == 0) continue;
            // A block must hold its fixed header and its compressed data. Any bytes left after the
            // data are kept as padding.
            if (blockSize < DataBlockHeaderBytes || !reader.holds(offset, blockSize))
                return reader.fail(name + " sample " + std::to_string(s) + " data block does not fit", offset);
            sample.decodedBytes = reader.u32(offset);
            const uint32_t compressedBytes = reader.u32(offset + 4);
            sample.codec = reader.u8(offset + 8);
            sample.crossfadePercent = reader.u8(offset + 9);
            sample.amplification = reader.u8(offset + 10);
            if (compressedBytes > blockSize - DataBlockHeaderBytes)
                return reader.fail(name + " sample " + std::to_string(s) + " compressed size does not fit", offset + 4);
            sample.compressed = bytesAt(reader, offset + DataBlockHeaderBytes, compressedBytes);
            sample.blockPadding = bytesAt(reader, offset + DataBlockHeaderBytes + compressedBytes,
                                          blockSize - DataBlockHeaderBytes - compressedBytes);
            offset += blockSize;
        }
        m.instruments.push_back(std::move(instrument));
    }
    // Whatever follows the last instrument is kept as trailing bytes.
    m.trailing = bytesAt(reader, offset, size - offset);
    return true;
}

}  // namespace

// The writer is replaced only when the whole image reads; otherwise error receives the reason and
// its byte offset.
bool ModuleWriter::parse(const uint8_t* image, size_t size, ModuleWriter& writer, std::string& error) {
    ModuleError failure;
    ModuleContents contents;
    if (!readContents(ByteReader{image, size, &failure}, contents)) {
        error = failure.what + " at byte " + std::to_string(failure.offset);
        return false;
    }
    writer = ModuleWriter(std::move(contents));
    return true;
}
