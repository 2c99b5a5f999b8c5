#pragma once
// Standard XM files built in code, for tests of the XM reader: header, order
// table, patterns of cells, instruments with their block and samples (16-bit
// frames stored as 8-bit or 16-bit deltas, mono or stereo, or data packed
// otherwise given as bytes), every size field adjustable so tests can make
// headers larger or smaller than the fields read. Versions 0x0102 and 0x0103
// are written in their layout: instrument and sample headers, then patterns
// (0x0102 with one byte of row count), then all sample data.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ModuleWriter.h"
#include "TrackerModule.h"

// Where the XM test modules are (the build passes their folder).
inline std::string xm_test_module(const std::string& name) { return std::string(XM_TESTDATA_DIR) + "/" + name; }
inline bool have_xm_test_modules() { return access(xm_test_module("README.md").c_str(), R_OK) == 0; }

struct XmSampleSpec {
    std::vector<int16_t> frames;  // 8-bit samples keep only the high byte
    bool sixteenBit = false;
    uint32_t loopStart = 0;   // frames
    uint32_t loopLength = 0;  // frames
    uint8_t loopBits = 0;     // 1 forward, 2 ping-pong
    uint8_t volume = 64;
    int8_t finetune = 0;
    uint8_t panning = 128;
    int8_t relativeNote = 0;
    uint8_t extraType = 0;       // more type bits
    uint8_t reserved = 0;        // 0xAD marks 4-bit ADPCM data
    std::vector<int16_t> right;  // a stereo sample's right channel (frames its left)
    // Data stored as given instead of the frames (ADPCM, Ogg), with the
    // header's length field.
    std::vector<uint8_t> packed;
    uint32_t packedLength = 0;
};

struct XmInstrumentSpec {
    InstrumentBlock block{};  // note map, envelopes, auto-vibrato, fade-out as stored
    std::vector<XmSampleSpec> samples;
    uint32_t headerSize = 263;
    uint32_t sampleHeaderSize = 40;
};

struct XmPatternSpec {
    int rows = 64;
    std::vector<PatternCell> cells;  // rows x channels, row-major
    uint32_t headerLength = 0;       // 0: the version's own (9 bytes, 8 in version 0x0102)
};

// Byte offsets of the parts of the last file built.
struct XmLayout {
    std::vector<size_t> patterns;
    std::vector<size_t> instruments;
    std::vector<std::vector<size_t>> sampleHeaders;
    std::vector<std::vector<size_t>> sampleData;
};

// Delta-codes frames as XM stores them: 16-bit, or 8-bit keeping the high byte.
inline void append_deltas(std::vector<uint8_t>& out, const std::vector<int16_t>& frames, bool sixteenBit) {
    int previous = 0;
    for (int16_t frame : frames) {
        const int value = sixteenBit ? frame : frame >> 8;
        const int delta = value - previous;
        previous = value;
        out.push_back(uint8_t(delta));
        if (sixteenBit) out.push_back(uint8_t(delta >> 8));
    }
}

struct XmWriter {
    uint16_t version = 0x0104;
    std::string trackerName = "tests";
    uint32_t headerSize = 276;
    uint16_t channels = 2;
    uint16_t flags = 1;  // linear frequencies
    uint16_t speed = 6;
    uint16_t tempo = 125;
    uint16_t restart = 0;
    std::vector<uint8_t> order{0};
    std::vector<XmPatternSpec> patterns;
    std::vector<XmInstrumentSpec> instruments;
    std::vector<uint8_t> trailer;  // extension chunks after the sample data

    // Adds an empty pattern; returns its number.
    int addPattern(int rows) {
        patterns.push_back({rows, std::vector<PatternCell>(size_t(rows) * channels), 0});
        return int(patterns.size()) - 1;
    }
    PatternCell& cell(int pattern, int row, int channel) {
        return patterns[size_t(pattern)].cells[size_t(row) * channels + size_t(channel)];
    }

    std::vector<uint8_t> build(XmLayout* layout = nullptr) const {
        XmLayout where;
        std::vector<uint8_t> out;
        auto put = [&](uint64_t value, int bytes) {
            for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(value >> (8 * i)));
        };
        auto text = [&](const char* chars, size_t bytes) {
            for (size_t i = 0; i < bytes; ++i) out.push_back(i < std::strlen(chars) ? uint8_t(chars[i]) : 0);
        };
        text("Extended Module: ", 17);
        text("fixture", 20);
        out.push_back(0x1A);
        text(trackerName.c_str(), 20);
        put(version, 2);
        put(headerSize, 4);
        put(order.size(), 2);
        put(restart, 2);
        put(channels, 2);
        put(patterns.size(), 2);
        put(instruments.size(), 2);
        put(flags, 2);
        put(speed, 2);
        put(tempo, 2);
        for (size_t i = 20; i < headerSize; ++i) put(i - 20 < order.size() ? order[i - 20] : 0, 1);

        const bool oldLayout = version < 0x0104;
        auto writePatterns = [&] {
            for (const XmPatternSpec& pattern : patterns) {
                where.patterns.push_back(out.size());
                const std::vector<uint8_t> packed = pack_pattern(pattern.cells);
                const uint32_t headerBytes = version == 0x0102 ? 8 : 9;
                const uint32_t headerLength = pattern.headerLength != 0 ? pattern.headerLength : headerBytes;
                put(headerLength, 4);
                put(0, 1);
                put(uint32_t(pattern.rows) - (version == 0x0102 ? 1 : 0), version == 0x0102 ? 1 : 2);
                put(packed.size(), 2);
                for (uint32_t i = headerBytes; i < headerLength; ++i) put(0xEE, 1);
                out.insert(out.end(), packed.begin(), packed.end());
            }
        };
        std::vector<std::vector<std::vector<uint8_t>>> data;  // per instrument, per sample
        auto writeData = [&](size_t instrument) {
            for (const std::vector<uint8_t>& bytes : data[instrument]) {
                where.sampleData[instrument].push_back(out.size());
                out.insert(out.end(), bytes.begin(), bytes.end());
            }
        };
        if (!oldLayout) writePatterns();

        for (const XmInstrumentSpec& instrument : instruments) {
            const size_t start = out.size();
            where.instruments.push_back(start);
            where.sampleHeaders.emplace_back();
            where.sampleData.emplace_back();
            data.emplace_back();
            put(instrument.headerSize, 4);
            text("instrument", 22);
            put(0, 1);
            put(instrument.samples.size(), 2);
            put(instrument.sampleHeaderSize, 4);
            const auto* block = reinterpret_cast<const uint8_t*>(&instrument.block);
            out.insert(out.end(), block, block + sizeof(InstrumentBlock));
            // Cut or pad (with bytes that must be skipped) to the stated size.
            out.resize(start + instrument.headerSize, 0xEE);

            for (const XmSampleSpec& sample : instrument.samples) {
                const bool stereo = !sample.right.empty();
                const uint32_t bytesPerFrame = (sample.sixteenBit ? 2 : 1) * (stereo ? 2 : 1);
                std::vector<uint8_t> bytes = sample.packed;
                if (bytes.empty()) {
                    append_deltas(bytes, sample.frames, sample.sixteenBit);
                    append_deltas(bytes, sample.right, sample.sixteenBit);
                }
                where.sampleHeaders.back().push_back(out.size());
                const size_t headerStart = out.size();
                put(sample.packed.empty() ? bytes.size() : sample.packedLength, 4);
                put(sample.loopStart * bytesPerFrame, 4);
                put(sample.loopLength * bytesPerFrame, 4);
                put(sample.volume, 1);
                put(uint8_t(sample.finetune), 1);
                put(sample.loopBits | (sample.sixteenBit ? 0x10 : 0) | (stereo ? 0x20 : 0) | sample.extraType, 1);
                put(sample.panning, 1);
                put(uint8_t(sample.relativeNote), 1);
                put(sample.reserved, 1);
                text("sample", 22);
                // A stated size below 40 is a wrong field: the 40 bytes are there.
                out.resize(headerStart + std::max<size_t>(instrument.sampleHeaderSize, 40), 0xEE);
                data.back().push_back(std::move(bytes));
            }
            if (!oldLayout) writeData(data.size() - 1);
        }
        if (oldLayout) {
            writePatterns();
            for (size_t i = 0; i < instruments.size(); ++i) writeData(i);
        }
        out.insert(out.end(), trailer.begin(), trailer.end());
        if (layout) *layout = where;
        return out;
    }
};
