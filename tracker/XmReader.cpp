#include "XmReader.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "ModuleParts.h"
#include "SampleDecoder.h"
#include "XmSamples.h"

namespace {

// Layout of an XM file (offsets from the start of the part named).
constexpr char Signature[] = "Extended Module: ";
constexpr size_t SignatureBytes = 17;
constexpr size_t TitleOffset = 17;
constexpr size_t TrackerNameOffset = 38;
constexpr size_t TitleBytes = 20;  // and the tracker name's
constexpr size_t VersionOffset = 58;
constexpr size_t HeaderSizeOffset = 60;    // the header size counts from here
constexpr uint32_t HeaderFieldBytes = 20;  // header size .. BPM, before the order table
constexpr size_t OrderTableOffset = 80;
constexpr uint16_t LinearFrequencyFlag = 1;

// Version 0x0102 stores a pattern's row count minus 1 in one byte; 0x0102 and
// 0x0103 store every instrument and sample header before the patterns, and
// all sample data after them.
constexpr uint16_t ByteRowsVersion = 0x0102;

constexpr uint32_t MaxRows = 256;
constexpr int EmptyPatternRows = 64;  // for a row count of 0 and patterns the file lacks

constexpr uint32_t InstrumentNameOffset = 4;
constexpr uint32_t InstrumentSampleCountOffset = 27;
constexpr uint32_t InstrumentMinimumHeader = 29;  // up to the sample count
constexpr uint32_t InstrumentSampleHeaderSizeOffset = 29;
constexpr uint32_t InstrumentBlockStart = 33;
constexpr uint32_t InstrumentFieldsEnd = InstrumentBlockStart + sizeof(InstrumentBlock);
constexpr uint32_t InstrumentHeaderBytes = 263;  // what a header size of 0 stands for

constexpr uint32_t XmSampleHeaderBytes = 40;
constexpr uint32_t SampleNameOffset = 18;
constexpr size_t PartNameBytes = 22;
constexpr uint8_t MaxSampleVolume = 64;
// A note-map entry for a note whose sample was not kept: it plays nothing.
constexpr uint8_t NoSample = MaxSamplesPerInstrument;

// A stored name for display: up to `length` bytes, ended by a zero byte;
// control bytes become blanks and bytes beyond ASCII (the trackers' own
// character sets) question marks; trailing blanks are cut.
std::string stored_name(const uint8_t* bytes, size_t length) {
    std::string name;
    for (size_t i = 0; i < length && bytes[i] != 0; ++i)
        name += bytes[i] < 0x20 || bytes[i] == 0x7F ? ' ' : bytes[i] >= 0x80 ? '?' : char(bytes[i]);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    return name;
}

std::string hex4(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
    return text;
}

// One sample's header fields, where its header lies and the record it fills
// (none when the instrument does not keep it: its data is skipped).
struct SampleHeader {
    uint32_t lengthBytes = 0;
    uint32_t loopStartBytes = 0;
    uint32_t loopLengthBytes = 0;
    uint8_t type = 0;
    uint8_t reserved = 0;
    size_t at = 0;
    Sample* sample = nullptr;
    std::string name;
};

// The file being read, the module being built and what was repaired. Once
// the file has ended early, nothing more is read: every part it lacks stays
// empty (patterns) or silent (instruments and samples).
struct XmFile {
    ByteReader reader;
    TrackerModule* module;
    std::vector<std::string>* warnings;
    XmNames* names;  // the names the file holds, when asked for
    uint16_t version = 0;
    int storedPatterns = 0;
    bool ended = false;
    uint64_t decodedTotal = 0;

    void warn(const std::string& line) const {
        if (warnings) warnings->push_back(line);
    }
    void endsInside(const std::string& part, const std::string& repair) {
        ended = true;
        warn("the file ends inside " + part + " at byte " + std::to_string(reader.size) + ": " + repair);
    }
};

// Reads the header into the module and the file's pattern count.
bool read_header(XmFile& file, size_t& offset) {
    const ByteReader& reader = file.reader;
    if (!is_xm_file(reader.bytes, reader.size)) return reader.fail("no XM signature", 0);
    if (!reader.holds(0, HeaderSizeOffset + 4)) return reader.fail("file ends inside the header", reader.size);
    file.version = reader.u16(VersionOffset);
    if (file.version < OldestXmVersion || file.version > XmVersion)
        return reader.fail("XM version " + hex4(file.version) + " is not supported (only " + hex4(OldestXmVersion) +
                               " to " + hex4(XmVersion) + ")",
                           VersionOffset);
    const uint32_t headerSize = reader.u32(HeaderSizeOffset);
    if (headerSize < HeaderFieldBytes)
        return reader.fail("header size " + std::to_string(headerSize) + " below 20", HeaderSizeOffset);
    if (!reader.holds(HeaderSizeOffset, headerSize)) return reader.fail("file ends inside the header", reader.size);

    const uint16_t songLength = reader.u16(64);
    const uint16_t restart = reader.u16(66);
    const uint16_t channels = reader.u16(68);
    const uint16_t patterns = reader.u16(70);
    const uint16_t instruments = reader.u16(72);
    const uint16_t flags = reader.u16(74);
    const uint16_t speed = reader.u16(76);
    const uint16_t tempo = reader.u16(78);
    if (songLength == 0) return reader.fail("song length 0", 64);
    if (songLength > MaxXmOrders)
        return reader.fail("song length " + std::to_string(songLength) + ": more than 255 orders are not supported",
                           64);
    if (channels == 0) return reader.fail("channel count 0", 68);
    // The mixer gives each channel two of its 128 voices (a new note fades the
    // old one out on the other): 64 channels, as many as XM files have.
    if (channels > MaxXmChannels)
        return reader.fail(std::to_string(channels) + " channels: more than 64 are not supported", 68);
    if (patterns > MaxXmPatterns)
        return reader.fail(std::to_string(patterns) + " patterns: more than 255 are not supported", 70);
    if (instruments > MaxXmInstruments)
        return reader.fail("instrument count " + std::to_string(instruments) + " above 128", 72);
    if (speed > 255) return reader.fail("initial speed " + std::to_string(speed) + " above 255", 76);
    if (tempo == 0 || tempo > 255)
        return reader.fail("initial tempo " + std::to_string(tempo) + " not within 1..255", 78);
    if (file.names) {
        file.names->title = stored_name(reader.bytes + TitleOffset, TitleBytes);
        file.names->tracker = stored_name(reader.bytes + TrackerNameOffset, TitleBytes);
        file.names->instruments.assign(instruments, "");
        file.names->samples.assign(instruments, {});
    }

    file.module->panningLaw = xm_panning_law(reader.bytes + TrackerNameOffset);
    file.module->frequencyTable = (flags & LinearFrequencyFlag) ? FrequencyLinear : FrequencyAmiga;
    ModuleHeader& header = file.module->header;
    header.songLength = uint8_t(songLength);
    // A restart position beyond the song starts it again from the top.
    header.restartPosition = uint8_t(restart < songLength ? restart : 0);
    header.channelCount = uint8_t(channels);
    header.patternCount = uint8_t(patterns);
    header.instrumentCount = uint8_t(instruments);
    header.initialSpeed = uint8_t(speed);
    header.initialTempo = uint8_t(tempo);
    // A shorter order table leaves the rest 0.
    const uint32_t storedOrders = std::min<uint32_t>(headerSize - HeaderFieldBytes, sizeof header.orderTable);
    std::memcpy(header.orderTable, reader.bytes + OrderTableOffset, storedOrders);

    // Order entries naming a pattern the file does not hold play an empty
    // pattern of 64 rows, added after the stored ones.
    bool missing = false;
    for (int i = 0; i < songLength; ++i) missing = missing || header.orderTable[i] >= patterns;
    if (missing) {
        if (patterns == MaxXmPatterns)
            return reader.fail("an order entry names a pattern beyond the 255 stored", OrderTableOffset);
        for (int i = 0; i < songLength; ++i)
            if (header.orderTable[i] >= patterns) header.orderTable[i] = uint8_t(patterns);
        header.patternCount = uint8_t(patterns + 1);
    }
    file.storedPatterns = patterns;
    offset = HeaderSizeOffset + headerSize;
    return true;
}

// Unpacks a pattern's cells row by row from [data, end); returns the rows
// complete within it (a row cut short is left empty).
uint32_t unpack_rows(const ByteReader& reader, size_t data, size_t end, Pattern& pattern, int channels) {
    for (int row = 0; row < pattern.rowCount; ++row) {
        PatternCell* cells = pattern.cells + size_t(row) * size_t(channels);
        const size_t next = unpack_cells(reader, data, end, cells, size_t(channels));
        if (next == 0) {
            std::memset(cells, 0, sizeof(PatternCell) * size_t(channels));
            return uint32_t(row);
        }
        data = next;
    }
    return uint32_t(pattern.rowCount);
}

// Reads one stored pattern at `offset` and moves past it; false for a header
// that cannot be played.
bool read_pattern(XmFile& file, int p, size_t& offset) {
    const ByteReader& reader = file.reader;
    Pattern& pattern = file.module->patterns[p];
    const std::string name = pattern_name(p);
    const bool byteRows = file.version == ByteRowsVersion;
    const uint32_t headerMinimum = byteRows ? 8 : 9;  // length, packing type, rows, packed size
    if (!reader.holds(offset, headerMinimum)) {
        file.endsInside("the header of " + name, "it and what follows are empty");
        return true;
    }
    const uint32_t headerLength = reader.u32(offset);
    const size_t rowsOffset = offset + 5;
    uint32_t rows = byteRows ? reader.u8(rowsOffset) + 1u : reader.u16(rowsOffset);
    const size_t packedSizeOffset = rowsOffset + (byteRows ? 1 : 2);
    const uint16_t packedSize = reader.u16(packedSizeOffset);
    if (headerLength < headerMinimum)
        return reader.fail(name + " header length " + std::to_string(headerLength) + " below " +
                               std::to_string(headerMinimum),
                           offset);
    if (rows > MaxRows)
        return reader.fail(name + " row count " + std::to_string(rows) + " not within 1..256", rowsOffset);
    if (!reader.holds(offset, headerLength)) {
        file.endsInside("the header of " + name, "it and what follows are empty");
        return true;
    }
    if (rows == 0) {
        file.warn(name + " has 0 rows: it plays as 64");
        rows = EmptyPatternRows;
    }
    pattern.rowCount = int32_t(rows);
    const size_t count = size_t(file.module->header.channelCount) * rows;
    pattern.cells = static_cast<PatternCell*>(alloc_zeroed(count * sizeof(PatternCell)));
    if (!pattern.cells) return reader.fail("out of memory for " + name, offset);

    const size_t data = offset + headerLength;
    offset = data + packedSize;
    if (packedSize == 0) return true;
    const bool cut = !reader.holds(data, packedSize);
    const size_t end = cut ? reader.size : data + packedSize;
    const uint32_t complete = unpack_rows(reader, data, end, pattern, file.module->header.channelCount);
    const std::string missing =
        complete < rows ? "its rows from " + std::to_string(complete) + " on are empty" : "its rows are complete";
    if (cut) file.endsInside(name + "'s packed data", missing + ", and what follows is empty");
    else if (complete < rows)
        file.warn(name + " cells run past its packed size of " + std::to_string(packedSize) + " bytes: " + missing);
    // Bytes left after the last cell are skipped with the stated size.
    return true;
}

bool read_patterns(XmFile& file, size_t& offset) {
    for (int p = 0; p < file.module->header.patternCount; ++p) {
        if (p < file.storedPatterns && !file.ended && !read_pattern(file, p, offset)) return false;
        Pattern& pattern = file.module->patterns[p];
        if (pattern.cells) continue;
        // Order entries naming no stored pattern, and patterns the file lacks.
        pattern.rowCount = EmptyPatternRows;
        const size_t count = size_t(file.module->header.channelCount) * EmptyPatternRows;
        pattern.cells = static_cast<PatternCell*>(alloc_zeroed(count * sizeof(PatternCell)));
        if (!pattern.cells) return file.reader.fail("out of memory for " + pattern_name(p), offset);
    }
    return true;
}

// Keeps an envelope within 12 points; a sustain or loop point beyond its
// points switches the sustain or loop off.
void check_envelope(const XmFile& file, const std::string& name, uint8_t& type, uint8_t& count, uint8_t sustain,
                    uint8_t loopStart, uint8_t loopEnd) {
    if (count > MaxEnvelopePoints) {
        if (type & EnvelopeOn) file.warn(name + " has " + std::to_string(count) + " points: the first 12 are kept");
        count = MaxEnvelopePoints;
    }
    if (!(type & EnvelopeOn)) return;
    if (sustain >= count) type &= uint8_t(~EnvelopeSustain);
    if (loopStart >= count || loopEnd >= count) type &= uint8_t(~EnvelopeLoop);
}

void read_block(const XmFile& file, Instrument& instrument, const uint8_t* fields, const std::string& name) {
    std::memcpy(&instrument.block, fields + InstrumentBlockStart, sizeof(InstrumentBlock));
    InstrumentBlock& block = instrument.block;
    check_envelope(file, name + " volume envelope", block.volumeEnvelopeType, block.volumePointCount,
                   block.volumeSustainPoint, block.volumeLoopStartPoint, block.volumeLoopEndPoint);
    check_envelope(file, name + " panning envelope", block.panningEnvelopeType, block.panningPointCount,
                   block.panningSustainPoint, block.panningLoopStartPoint, block.panningLoopEndPoint);
    finish_instrument_block(block);
}

// The slot each of an instrument's samples gets (-1: not kept). Up to 16
// samples keep their numbers; of more, the ones the note map plays are kept
// (the first 16 of them) and the note map is renumbered to their slots.
std::vector<int> sample_slots(const XmFile& file, InstrumentBlock& block, uint16_t sampleCount,
                              const std::string& name) {
    std::vector<int> slots(sampleCount, -1);
    if (sampleCount <= MaxSamplesPerInstrument) {
        for (int s = 0; s < sampleCount; ++s) slots[size_t(s)] = s;
        return slots;
    }
    std::vector<bool> played(sampleCount, false);
    for (uint8_t number : block.noteSamples)
        if (number < sampleCount) played[number] = true;
    const int reached = int(std::count(played.begin(), played.end(), true));
    int kept = 0;
    for (int s = 0; s < sampleCount && kept < MaxSamplesPerInstrument; ++s)
        if (played[size_t(s)]) slots[size_t(s)] = kept++;
    for (uint8_t& number : block.noteSamples)
        number = number < sampleCount && slots[number] >= 0 ? uint8_t(slots[number]) : NoSample;
    const std::string repair = reached <= MaxSamplesPerInstrument
                                   ? "the " + std::to_string(kept) + " its note map plays are kept"
                                   : "its note map plays " + std::to_string(reached) +
                                         ", the first 16 are kept and notes on the others are silent";
    file.warn(name + " has " + std::to_string(sampleCount) + " samples, more than 16: " + repair);
    return slots;
}

// Reads instrument i's header and sample headers at `offset` and moves past
// them; each of its samples joins `samples`, whose data comes later.
bool read_instrument(XmFile& file, int i, size_t& offset, std::vector<SampleHeader>& samples) {
    const ByteReader& reader = file.reader;
    Instrument& instrument = file.module->instruments[i];
    const std::string name = instrument_name(i);
    if (!reader.holds(offset, 4)) {
        file.endsInside("the header of " + name, "it and what follows are silent");
        return true;
    }
    uint32_t headerSize = reader.u32(offset);
    if (headerSize == 0) {
        file.warn(name + " header size 0: read as " + std::to_string(InstrumentHeaderBytes) + " bytes");
        headerSize = InstrumentHeaderBytes;
    } else if (headerSize < InstrumentMinimumHeader) {
        file.warn(name + " header of " + std::to_string(headerSize) +
                  " bytes ends before its sample count: it has no samples");
        offset += std::max<uint32_t>(headerSize, 4);
        return true;
    }
    if (!reader.holds(offset, headerSize)) {
        file.endsInside("the header of " + name, "it and what follows are silent");
        return true;
    }
    // Fields beyond the stated header size read as 0.
    uint8_t fields[InstrumentFieldsEnd] = {};
    std::memcpy(fields, reader.bytes + offset, std::min<size_t>(headerSize, sizeof fields));
    const uint16_t sampleCount =
        uint16_t(fields[InstrumentSampleCountOffset] | fields[InstrumentSampleCountOffset + 1] << 8);
    if (file.names) file.names->instruments[size_t(i)] = stored_name(fields + InstrumentNameOffset, PartNameBytes);
    offset += headerSize;
    if (sampleCount == 0) return true;
    read_block(file, instrument, fields, name);
    const std::vector<int> slots = sample_slots(file, instrument.block, sampleCount, name);

    // Sample headers smaller than the 40 bytes read are taken as 40 bytes.
    uint32_t stride = 0;
    std::memcpy(&stride, fields + InstrumentSampleHeaderSizeOffset, sizeof stride);
    stride = std::max(stride, XmSampleHeaderBytes);
    for (int s = 0; s < sampleCount; ++s) {
        const size_t at = offset + size_t(stride) * size_t(s);
        if (!reader.holds(at, XmSampleHeaderBytes)) {
            file.endsInside("the sample headers of " + name, "its samples and what follows are silent");
            return true;
        }
        SampleHeader header;
        header.lengthBytes = reader.u32(at);
        header.loopStartBytes = reader.u32(at + 4);
        header.loopLengthBytes = reader.u32(at + 8);
        header.type = reader.u8(at + 14);
        header.reserved = reader.u8(at + 17);
        header.at = at;
        header.name = sample_name(i, s);
        if (slots[size_t(s)] >= 0) {
            Sample* sample = static_cast<Sample*>(alloc_zeroed(sizeof(Sample)));
            if (!sample) return reader.fail("out of memory for " + header.name, at);
            instrument.samples[slots[size_t(s)]] = sample;
            instrument.sampleCount = slots[size_t(s)] + 1;
            sample->volume = std::min(reader.u8(at + 12), MaxSampleVolume);
            sample->finetune = int8_t(reader.u8(at + 13));
            sample->panning = reader.u8(at + 15);
            sample->relativeNote = int8_t(reader.u8(at + 16));
            header.sample = sample;
            if (file.names)
                file.names->samples[size_t(i)].push_back(
                    stored_name(reader.bytes + at + SampleNameOffset, PartNameBytes));
        }
        samples.push_back(std::move(header));
    }
    offset += size_t(stride) * sampleCount;
    return true;
}

// Decodes one sample's data (`available` bytes at `offset`, fewer than
// stored when the file ends inside it) into 16-bit frames and sets its final
// length, loop and guard frame. A loop reaching past the data is cut at its
// end. Of data the file lacks, the frames there are kept, and a loop reaching
// past them keeps its place with silence up to its end.
bool read_sample_data(XmFile& file, const SampleHeader& header, const XmSampleLayout& layout, size_t offset,
                      size_t available) {
    const ByteReader& reader = file.reader;
    Sample& sample = *header.sample;
    const uint8_t* source = reader.bytes + offset;
    const bool cut = available < layout.storedBytes;
    if (layout.packing == XmPacking::Unsupported) {
        file.warn(header.name + " holds " + layout.format + " data, which is not supported: the sample is silent");
        return true;
    }
    const uint32_t loopStart = header.loopStartBytes / layout.frameBytes;
    const uint64_t loopEnd =
        std::min<uint64_t>(uint64_t(loopStart) + header.loopLengthBytes / layout.frameBytes, layout.frames);
    const bool looped = (header.type & 3) != 0 && loopStart < layout.frames;
    uint32_t frames = layout.frames;
    if (cut) {
        const uint32_t present = xm_frames_within(layout, available);
        frames = looped ? uint32_t(std::max<uint64_t>(present, loopEnd)) : present;
        if (uint64_t(frames) * 2 > MaxDecodedSampleBytes) frames = present;
    }
    const uint64_t decodedBytes = uint64_t(frames) * 2;
    if (decodedBytes > MaxDecodedSampleBytes)
        return reader.fail(header.name + " of " + std::to_string(frames) + " frames is above the limit of " +
                               std::to_string(MaxDecodedSampleBytes / 2) + " frames",
                           header.at);
    file.decodedTotal += decodedBytes;
    if (file.decodedTotal > MaxDecodedModuleBytes)
        return reader.fail(header.name + " brings the decoded samples above " + std::to_string(MaxDecodedModuleBytes) +
                               " bytes",
                           header.at);
    // No data: silent, and no loop fields that could point into data.
    if (frames == 0) return true;
    int16_t* data = static_cast<int16_t*>(alloc_zeroed(size_t(decodedBytes) + DecodePaddingBytes));
    if (!data) return reader.fail("out of memory for " + header.name, offset);
    std::string problem;
    const uint32_t decoded = xm_decode_sample(layout, source, available, data, frames, problem);
    if (!problem.empty()) {
        free_zeroed(data);
        file.warn(header.name + " holds " + problem + ": the sample is silent");
        return true;
    }
    const std::string kept = "the " + std::to_string(decoded) + " of its " + std::to_string(layout.frames) +
                             " frames there are kept" +
                             (frames > decoded ? ", silence up to frame " + std::to_string(frames) : "");
    if (cut) file.endsInside("the data of " + header.name, kept);
    else if (decoded < frames)
        file.warn(header.name + " decodes to " + std::to_string(decoded) + " of its " + std::to_string(frames) +
                  " frames: the rest is silence");
    sample.codec = layout.packing == XmPacking::Adpcm       ? XmSampleAdpcm4
                   : layout.packing == XmPacking::OggVorbis ? XmSampleOggVorbis
                   : layout.sixteenBit                      ? XmSamplePcm16
                                                            : XmSamplePcm8;
    sample.loopStart = looped ? loopStart : 0;
    finish_sample(sample, data, frames, uint32_t(std::min<uint64_t>(loopEnd, frames)),
                  looped ? uint8_t(header.type & 3) : uint8_t(0));
    return true;
}

// Decodes the data of `samples`, stored back to back from `offset`; the data
// of samples not kept is skipped.
bool read_samples(XmFile& file, const std::vector<SampleHeader>& samples, size_t& offset) {
    const ByteReader& reader = file.reader;
    for (const SampleHeader& header : samples) {
        if (file.ended) return true;
        const size_t left = offset <= reader.size ? reader.size - offset : 0;
        const uint8_t* source = reader.bytes + std::min(offset, reader.size);
        const XmSampleLayout layout = xm_sample_layout(header.lengthBytes, header.type, header.reserved, source, left);
        const size_t available = size_t(std::min<uint64_t>(layout.storedBytes, left));
        if (header.sample && !read_sample_data(file, header, layout, std::min(offset, reader.size), available))
            return false;
        if (available < layout.storedBytes && !file.ended)
            file.endsInside("the data of " + header.name, "what follows is silent");
        offset += layout.storedBytes;
    }
    return true;
}

// Instruments, each followed by its samples' data (version 0x0104), or all
// instrument headers first and all sample data after the patterns.
bool read_instruments(XmFile& file, size_t& offset, std::vector<SampleHeader>& laterSamples) {
    const bool dataFollows = file.version == XmVersion;
    for (int i = 0; i < file.module->header.instrumentCount && !file.ended; ++i) {
        std::vector<SampleHeader> samples;
        if (!read_instrument(file, i, offset, samples)) return false;
        if (!dataFollows) {
            laterSamples.insert(laterSamples.end(), samples.begin(), samples.end());
        } else if (!read_samples(file, samples, offset)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_xm_file(const uint8_t* bytes, size_t size) {
    return size >= SignatureBytes && std::memcmp(bytes, Signature, SignatureBytes) == 0;
}

PanningLaw xm_panning_law(const uint8_t* trackerName) {
    const std::string name(reinterpret_cast<const char*>(trackerName), TitleBytes);
    const std::string milky = "MilkyTracker ";
    const bool versionedMilky = name.compare(0, milky.size(), milky) == 0 && std::isdigit(uint8_t(name[milky.size()]));
    return versionedMilky || name.compare(0, 20, "Fasttracker II clone") == 0 ? PanningSquareRoot : PanningLinear;
}

TrackerModule* load_xm_module(const uint8_t* bytes, size_t size, ModuleError* error, std::vector<std::string>* warnings,
                              XmNames* names) {
    XmFile file{ByteReader{bytes, size, error}, allocate_module(), warnings, names};
    if (!file.module) {
        file.reader.fail("out of memory", 0);
        return nullptr;
    }
    file.module->panningReading = PanningHighIsRight;
    file.module->rules = RulesStandard;
    size_t offset = 0;
    std::vector<SampleHeader> laterSamples;
    bool ok = read_header(file, offset);
    ok = ok && (allocate_records(file.module) || file.reader.fail("out of memory", offset));
    if (file.version == XmVersion) {
        ok = ok && read_patterns(file, offset) && read_instruments(file, offset, laterSamples);
    } else {
        ok = ok && read_instruments(file, offset, laterSamples) && read_patterns(file, offset) &&
             read_samples(file, laterSamples, offset);
    }
    if (!ok) {
        release_module(file.module);
        return nullptr;
    }
    return file.module;
}
