/*
 * Gives the module readers their shared steps: zeroed allocation of a module and its pattern and
 * instrument arrays, and a release that frees whatever has been built so far, so a reader can stop
 * at any failure. unpack_cells turns packed pattern bytes into cells, and finish_instrument_block
 * and finish_sample apply the load-time rules to a copied block and a decoded sample.
 */
#include "ModuleParts.h"

#include <algorithm>

std::string pattern_name(int index) { return "pattern " + std::to_string(index); }
std::string instrument_name(int index) { return "instrument " + std::to_string(index + 1); }
std::string sample_name(int instrument, int sample) {
    return instrument_name(instrument) + " sample " + std::to_string(sample);
}

TrackerModule* allocate_module() { return static_cast<TrackerModule*>(alloc_zeroed(sizeof(TrackerModule))); }

bool allocate_records(TrackerModule* module) {
    module->patterns = static_cast<Pattern*>(alloc_zeroed(sizeof(Pattern) * module->header.patternCount));
    module->instruments = static_cast<Instrument*>(alloc_zeroed(sizeof(Instrument) * module->header.instrumentCount));
    // Instruments are checked first because the slot loop writes into them; release_module frees
    // whichever array did succeed.
    if (!module->instruments) return false;
    for (int i = 0; i < module->header.instrumentCount; ++i)
        for (const Sample*& slot : module->instruments[i].samples) slot = &empty_sample;
    return module->patterns != nullptr;
}

void release_module(TrackerModule* module) {
    if (module->instruments) {
        for (int i = 0; i < module->header.instrumentCount; ++i) {
            Instrument& instrument = module->instruments[i];
            for (int s = 0; s < instrument.sampleCount; ++s) {
                const Sample* sample = instrument.samples[s];
                if (!sample || sample == &empty_sample) continue;
                free_zeroed(sample->data);
                free_zeroed(sample);
            }
        }
        free_zeroed(module->instruments);
    }
    if (module->patterns) {
        for (int p = 0; p < module->header.patternCount; ++p) free_zeroed(module->patterns[p].cells);
        free_zeroed(module->patterns);
    }
    free_zeroed(module);
}

size_t unpack_cells(const uint8_t* data, size_t size, PatternCell* cells, size_t count) {
    size_t offset = 0;
    for (size_t c = 0; c < count; ++c) {
        if (offset >= size) return 0;
        const uint8_t b = data[offset++];
        uint8_t fields[5] = {};
        // A byte with bit 7 set is a mask whose bits 0 to 4 say which of the five fields follow,
        // absent ones staying 0, so 0x83 reads two fields. Any other byte is field 0 itself, with
        // the other four after it.
        if (b & 0x80) {
            for (int f = 0; f < 5; ++f) {
                if (!(b & (1 << f))) continue;
                if (offset >= size) return 0;
                fields[f] = data[offset++];
            }
        } else {
            if (size - offset < 4) return 0;
            fields[0] = b;
            for (int f = 1; f < 5; ++f) fields[f] = data[offset++];
        }
        cells[c] = PatternCell{fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    return offset;
}

size_t unpack_cells(const ByteReader& reader, size_t offset, size_t end, PatternCell* cells, size_t count) {
    const size_t used = unpack_cells(reader.bytes + offset, end - offset, cells, count);
    // Zero cells also return 0, so only a nonzero count marks failure; end - offset is the room
    // left, so offset must not exceed end.
    if (used == 0 && count != 0) return 0;
    for (size_t c = 0; c < count; ++c)
        if (cells[c].instrument > 128) cells[c].instrument = 0;
    return offset + used;
}

void finish_instrument_block(InstrumentBlock& block) {
    // The doubled fade-out is cast back to 16 bits: 1000 becomes 2000.
    block.volumeFadeout = uint16_t(block.volumeFadeout * 2);
    for (EnvelopePoint& point : block.volumeEnvelope) point.y = std::min(point.y, MaxEnvelopeValue);
    for (EnvelopePoint& point : block.panningEnvelope) point.y = std::min(point.y, MaxEnvelopeValue);
    if (block.volumePointCount < 2) block.volumeEnvelopeType = 0;
    if (block.panningPointCount < 2) block.panningEnvelopeType = 0;
}

void finish_sample(Sample& sample, int16_t* data, uint32_t frames, uint32_t loopEnd, uint8_t type) {
    sample.data = data;
    sample.length = frames;
    // Without a kept loop the loop covers the whole sample from frame 0.
    if (!loop_kept(type, sample.loopStart, loopEnd)) {
        sample.loopType = LoopNone;
        sample.loopStart = 0;
        sample.loopLength = frames;
        return;  // no guard frame: the data is followed by zero bytes
    }
    sample.loopLength = loopEnd - sample.loopStart;
    // Bit 0 is tested first, so type 3 plays forward. The guard frame holds what interpolation
    // meets past the loop: loopStart 100, loopEnd 300 gives loopLength 200 and data[300] =
    // data[100] for a forward wrap, or data[299] repeated where ping-pong turns back.
    if (type & 1) {
        sample.loopType = LoopForward;
        data[loopEnd] = data[sample.loopStart];
    } else {
        sample.loopType = LoopPingPong;
        data[loopEnd] = data[loopEnd - 1];
    }
}
