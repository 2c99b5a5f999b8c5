#include "ModuleLoader.h"

#include <cstring>
#include <string>

#include "ModuleParts.h"
#include "SampleDecoder.h"

namespace {

bool read_header(const ByteReader& reader, TrackerModule* module, size_t& offset) {
    if (!reader.holds(0, 4)) return reader.fail("file ends inside the header length", 0);
    const uint32_t headerLength = reader.u32(0);
    if (headerLength > MaxHeaderLength)
        return reader.fail("header length " + std::to_string(headerLength) + " above 267", 0);
    if (headerLength < 11) return reader.fail("header length " + std::to_string(headerLength) + " below 11", 0);
    if (!reader.holds(0, headerLength)) return reader.fail("file ends inside the header", reader.size);
    std::memcpy(&module->header, reader.bytes + 4, headerLength - 4);
    const ModuleHeader& header = module->header;
    if (header.songLength == 0) return reader.fail("song length 0", 4);
    if (header.restartPosition >= header.songLength)
        return reader.fail("restart position " + std::to_string(header.restartPosition) + " not below song length " +
                               std::to_string(header.songLength),
                           5);
    if (header.channelCount == 0 || header.channelCount > MaxChannels)
        return reader.fail("channel count " + std::to_string(header.channelCount) + " not within 1..32", 6);
    if (header.initialTempo == 0) return reader.fail("initial tempo 0", 10);
    for (int i = 0; i < header.songLength; ++i) {
        if (header.orderTable[i] >= header.patternCount)
            return reader.fail("order entry " + std::to_string(i) + " names pattern " +
                                   std::to_string(header.orderTable[i]) + " of " + std::to_string(header.patternCount),
                               size_t(11 + i));
    }
    offset = headerLength;
    return true;
}

bool read_patterns(const ByteReader& reader, TrackerModule* module, size_t& offset) {
    const int channels = module->header.channelCount;
    for (int p = 0; p < module->header.patternCount; ++p) {
        if (!reader.holds(offset, PatternHeaderBytes))
            return reader.fail("file ends inside the header of " + pattern_name(p), offset);
        Pattern& pattern = module->patterns[p];
        pattern.rowCount = reader.u8(offset + 4) + 1;
        const uint16_t packedSize = reader.u16(offset + 5);
        const size_t sizeField = offset + 5;
        offset += PatternHeaderBytes;
        const size_t count = size_t(channels) * size_t(pattern.rowCount);
        pattern.cells = static_cast<PatternCell*>(alloc_zeroed(count * sizeof(PatternCell)));
        if (!pattern.cells) return reader.fail("out of memory for " + pattern_name(p), offset);
        if (packedSize == 0) continue;
        if (!reader.holds(offset, packedSize))
            return reader.fail(pattern_name(p) + " packed data runs past the end of the file", sizeField);
        const size_t end = unpack_cells(reader, offset, offset + packedSize, pattern.cells, count);
        if (end == 0)
            return reader.fail(pattern_name(p) + " cells run past its packed size of " + std::to_string(packedSize) +
                                   " bytes",
                               offset);
        if (end != offset + packedSize)
            return reader.fail(pattern_name(p) + " cells end " + std::to_string(offset + packedSize - end) +
                                   " bytes before its packed size",
                               end);
        offset = end;
    }
    return true;
}

// Envelope points, sustain and loop points must stay inside the 12 stored points.
bool check_envelope(const ByteReader& reader, const std::string& name, const char* which, size_t blockOffset,
                    uint8_t type, uint8_t count, uint8_t sustain, uint8_t loopStart, uint8_t loopEnd,
                    size_t countOffset, size_t sustainOffset) {
    if (!(type & EnvelopeOn)) return true;
    const std::string envelope = name + " " + which + " envelope";
    if (count > MaxEnvelopePoints)
        return reader.fail(envelope + " has " + std::to_string(count) + " points, more than 12",
                           blockOffset + countOffset);
    if ((type & EnvelopeSustain) && sustain >= count)
        return reader.fail(envelope + " sustain point " + std::to_string(sustain) + " beyond its points",
                           blockOffset + sustainOffset);
    if ((type & EnvelopeLoop) && (loopStart >= count || loopEnd >= count))
        return reader.fail(envelope + " loop points " + std::to_string(loopStart) + ".." + std::to_string(loopEnd) +
                               " beyond its points",
                           blockOffset + sustainOffset + 1);
    return true;
}

bool read_block(const ByteReader& reader, Instrument& instrument, size_t blockOffset, const std::string& name) {
    std::memcpy(&instrument.block, reader.bytes + blockOffset, sizeof(InstrumentBlock));
    InstrumentBlock& block = instrument.block;
    finish_instrument_block(block);
    return check_envelope(reader, name, "volume", blockOffset, block.volumeEnvelopeType, block.volumePointCount,
                          block.volumeSustainPoint, block.volumeLoopStartPoint, block.volumeLoopEndPoint,
                          offsetof(InstrumentBlock, volumePointCount), offsetof(InstrumentBlock, volumeSustainPoint)) &&
           check_envelope(reader, name, "panning", blockOffset, block.panningEnvelopeType, block.panningPointCount,
                          block.panningSustainPoint, block.panningLoopStartPoint, block.panningLoopEndPoint,
                          offsetof(InstrumentBlock, panningPointCount), offsetof(InstrumentBlock, panningSustainPoint));
}

// Decodes one sample's data block at `offset` (its header at `headerOffset`)
// and sets its final length, loop and guard frame.
bool read_sample_data(const ByteReader& reader, Sample& sample, uint32_t blockSize, uint32_t loopEnd, uint8_t type,
                      size_t offset, size_t headerOffset, const std::string& name, uint64_t& decodedTotal) {
    if (blockSize < DataBlockHeaderBytes)
        return reader.fail(name + " block size " + std::to_string(blockSize) + " below 11", headerOffset);
    if (!reader.holds(offset, blockSize))
        return reader.fail(name + " data block of " + std::to_string(blockSize) +
                               " bytes runs past the end of the file",
                           headerOffset);
    DecodeRequest request{};
    request.decodedBytes = reader.u32(offset);
    request.compressedBytes = reader.u32(offset + 4);
    request.codec = reader.u8(offset + 8);
    request.crossfadePercent = reader.u8(offset + 9);
    request.amplification = reader.u8(offset + 10);
    request.source = reader.bytes + offset + DataBlockHeaderBytes;
    if (request.decodedBytes > MaxDecodedSampleBytes)
        return reader.fail(name + " decoded size " + std::to_string(request.decodedBytes) + " above the limit of " +
                               std::to_string(MaxDecodedSampleBytes) + " bytes",
                           offset);
    decodedTotal += request.decodedBytes;
    if (decodedTotal > MaxDecodedModuleBytes)
        return reader.fail(
            name + " brings the decoded samples above " + std::to_string(MaxDecodedModuleBytes) + " bytes", offset);
    if (request.compressedBytes > blockSize - DataBlockHeaderBytes)
        return reader.fail(name + " compressed size " + std::to_string(request.compressedBytes) +
                               " runs past its data block",
                           offset + 4);
    if (request.codec >= CodecCount)
        return reader.fail(name + " codec index " + std::to_string(request.codec) + " above 5", offset + 8);

    const uint32_t frames = request.decodedBytes / 2;
    const bool looped = (type & 3) != 0;
    if (looped && loopEnd < sample.loopStart)
        return reader.fail(name + " loop end " + std::to_string(loopEnd) + " before loop start " +
                               std::to_string(sample.loopStart),
                           headerOffset + 8);
    if (looped && loopEnd > frames)
        return reader.fail(name + " loop end " + std::to_string(loopEnd) + " beyond its " + std::to_string(frames) +
                               " frames",
                           headerOffset + 8);
    // A loop of length 0 would wrap for ever: such a sample plays unlooped.
    const bool loopKept = loop_kept(type, sample.loopStart, loopEnd);

    request.loopStart = sample.loopStart;
    request.crossfadeEnd = loopEnd;
    request.loopBits = loopKept ? type & 3u : 0u;
    decode_sample(request);
    if (!request.data) return reader.fail("out of memory for " + name, offset);
    finish_sample(sample, request.data, request.decodedFrames, loopEnd, type);
    sample.codec = uint8_t(request.codec);
    return true;
}

bool read_instruments(const ByteReader& reader, TrackerModule* module, size_t& offset) {
    uint64_t decodedTotal = 0;
    for (int i = 0; i < module->header.instrumentCount; ++i) {
        Instrument& instrument = module->instruments[i];
        const std::string name = instrument_name(i);
        if (!reader.holds(offset, 6)) return reader.fail("file ends inside the header of " + name, offset);
        const uint32_t headerSize = reader.u32(offset);
        const uint16_t sampleCount = reader.u16(offset + 4);
        if (sampleCount > MaxSamplesPerInstrument)
            return reader.fail(name + " sample count " + std::to_string(sampleCount) + " above 16", offset + 4);
        const uint32_t minimumHeader = sampleCount == 0 ? 6 : InstrumentBlockOffset + sizeof(InstrumentBlock);
        if (headerSize < minimumHeader)
            return reader.fail(name + " header size " + std::to_string(headerSize) + " below " +
                                   std::to_string(minimumHeader),
                               offset);
        if (!reader.holds(offset, headerSize))
            return reader.fail(
                name + " header of " + std::to_string(headerSize) + " bytes runs past the end of the file", offset);
        if (sampleCount == 0) {
            offset += headerSize;
            continue;
        }
        instrument.sampleCount = sampleCount;
        if (!read_block(reader, instrument, offset + InstrumentBlockOffset, name)) return false;

        const size_t headers = offset + headerSize;
        if (!reader.holds(headers, size_t(SampleHeaderBytes) * sampleCount))
            return reader.fail("file ends inside the sample headers of " + name, headers);
        uint32_t blockSizes[MaxSamplesPerInstrument];
        uint32_t loopEnds[MaxSamplesPerInstrument];
        Sample* samples[MaxSamplesPerInstrument];
        for (int s = 0; s < sampleCount; ++s) {
            const size_t h = headers + size_t(SampleHeaderBytes) * s;
            Sample* sample = static_cast<Sample*>(alloc_zeroed(sizeof(Sample)));
            if (!sample) return reader.fail("out of memory for " + sample_name(i, s), h);
            instrument.samples[s] = samples[s] = sample;
            blockSizes[s] = reader.u32(h);
            loopEnds[s] = reader.u32(h + 8);
            sample->length = blockSizes[s];
            sample->loopStart = reader.u32(h + 4);
            sample->loopLength = loopEnds[s];
            sample->volume = reader.u8(h + 12);
            sample->finetune = int8_t(reader.u8(h + 13));
            sample->loopType = reader.u8(h + 14);
            sample->panning = reader.u8(h + 15);
            sample->relativeNote = int8_t(reader.u8(h + 16));
        }
        offset = headers + size_t(SampleHeaderBytes) * sampleCount;
        for (int s = 0; s < sampleCount; ++s) {
            Sample& sample = *samples[s];
            const size_t h = headers + size_t(SampleHeaderBytes) * s;
            if (blockSizes[s] == 0) {
                // No data: silent, and no loop fields that could point into data.
                sample =
                    Sample{nullptr, 0, 0, 0, sample.volume, sample.finetune, 0, sample.panning, sample.relativeNote, 0};
                continue;
            }
            if (!read_sample_data(reader, sample, blockSizes[s], loopEnds[s], sample.loopType, offset, h,
                                  sample_name(i, s), decodedTotal))
                return false;
            offset += blockSizes[s];
        }
    }
    return true;
}

}  // namespace

TrackerModule* load_module(const uint8_t* image, size_t size, ModuleError* error) {
    const ByteReader reader{image, size, error};
    TrackerModule* module = allocate_module();
    if (!module) {
        reader.fail("out of memory", 0);
        return nullptr;
    }
    size_t offset = 0;
    bool ok = read_header(reader, module, offset);
    ok = ok && (allocate_records(module) || reader.fail("out of memory", offset));
    ok = ok && read_patterns(reader, module, offset) && read_instruments(reader, module, offset);
    if (!ok) {
        release_module(module);
        return nullptr;
    }
    return module;
}

void free_module(TrackerModule* module) {
    if (module) release_module(module);
}
