#include "XmConversion.h"

#include <algorithm>
#include <cmath>

#include "TrackerEngine.h"
#include "XmReader.h"

namespace {

constexpr uint8_t ExtendedCoarsePanning = 0x8;   // E8x
constexpr uint8_t VolumeColumnSetVolume = 0x10;  // 0x10..0x50: volume 0..64
constexpr uint8_t MaxVolume = 64;

// Module images hear panning 255 on the left, XM files on the right: every
// panning value p of an XM becomes base - p (at most 255). With base 255 the
// gains are exactly the XM's. A panning envelope, though, swings by
// (128 - |p - 128|) / 32 times its offset, a factor that 255 - p keeps only
// for most p (centre is among the exceptions); 256 - p keeps it for every p,
// at the cost of one panning unit (a gain 1/255 off) everywhere. Modules with
// a panning envelope take base 256.
struct PanningMirror {
    int base;
    uint8_t operator()(int panning) const { return uint8_t(std::min(base - panning, 255)); }
};

// Mirrors what a cell does to panning, so the module sounds the same heard
// with the other panning reading. A set-panning the volume column cannot
// hold moves to the effect column (8xx) when that is free or holds a
// set-volume of at most 64, which moves to the volume column: either column
// acts at the row, and nothing reads what they set in between. Otherwise the
// nearest volume-column value is taken; `approximations` counts those.
PatternCell mirrorPanning(PatternCell cell, const PanningMirror& mirror, int& approximations) {
    const uint8_t high = cell.parameter >> 4;
    const uint8_t low = cell.parameter & 15;
    if (cell.effect == EffectSetPanning) {
        cell.parameter = mirror(cell.parameter);
    } else if (cell.effect == EffectExtended && high == ExtendedCoarsePanning) {
        // E8x sets x * 16; its mirror is an E8x only when a multiple of 16.
        const uint8_t target = mirror(low * 16);
        if (target % 16 == 0) {
            cell.parameter = uint8_t(ExtendedCoarsePanning << 4 | target / 16);
        } else {
            cell.effect = EffectSetPanning;
            cell.parameter = target;
        }
    } else if (cell.effect == EffectPanningSlide && cell.parameter != 0) {
        // Pxy slides right by x when x is not 0, else left by y.
        cell.parameter = high != 0 ? high : uint8_t(low << 4);
    }
    const uint8_t volumeHigh = cell.volumeColumn >> 4;
    const uint8_t volumeLow = cell.volumeColumn & 15;
    if (volumeHigh == 0xC) {
        const uint8_t target = mirror(volumeLow * 16);
        const bool free = cell.effect == 0 && cell.parameter == 0;
        const bool setVolume = cell.effect == EffectSetVolume && cell.parameter <= MaxVolume;
        if (target % 16 == 0) {
            cell.volumeColumn = uint8_t(0xC0 | target / 16);
        } else if (free || setVolume) {
            cell.volumeColumn = setVolume ? uint8_t(VolumeColumnSetVolume + cell.parameter) : 0;
            cell.effect = EffectSetPanning;
            cell.parameter = target;
        } else {
            cell.volumeColumn = uint8_t(0xC0 | std::min(target / 16 + (target % 16 > 8), 15));
            ++approximations;
        }
    } else if (volumeHigh == 0xD || volumeHigh == 0xE) {
        cell.volumeColumn = uint8_t((volumeHigh == 0xD ? 0xE0 : 0xD0) | volumeLow);  // slide the other way
    }
    return cell;
}

// The instrument block as the XM stores it (the reader doubled the fade-out),
// with the panning envelope's points in use mirrored; the points after them
// stay as stored.
InstrumentBlock storedBlock(const InstrumentBlock& loaded) {
    InstrumentBlock block = loaded;
    block.volumeFadeout = uint16_t(loaded.volumeFadeout / 2);
    const int used = std::min<int>(block.panningPointCount, MaxEnvelopePoints);
    for (int i = 0; i < used; ++i)
        block.panningEnvelope[i].y = uint16_t(64 - std::min<int>(block.panningEnvelope[i].y, 64));
    return block;
}

// A sample's fields and frames, up to the loop end (all of them without a
// loop), with the codec and amplification of every sample.
SampleSpec convertSample(const Sample& sample, const PanningMirror& mirror, const XmConversionOptions& options,
                         bool scaleToImageLevel) {
    SampleSpec item;
    item.volume = sample.volume;
    item.finetune = sample.finetune;
    item.panning = mirror(sample.panning);
    item.relativeNote = sample.relativeNote;
    item.codec = options.codec;
    item.amplification = options.amplification;
    item.hasData = sample.data != nullptr && sample.length > 0;
    if (!item.hasData) return item;
    const bool looped = sample.loopType == LoopForward || sample.loopType == LoopPingPong;
    const uint32_t frames = looped ? sample.loopStart + sample.loopLength : sample.length;
    item.type = sample.loopType == LoopForward ? 1 : sample.loopType == LoopPingPong ? 2 : 0;
    item.loopStart = looped ? sample.loopStart : 0;
    item.loopEnd = looped ? frames : 0;
    item.pcm.assign(sample.data, sample.data + frames);
    if (scaleToImageLevel)
        for (int16_t& frame : item.pcm)
            frame = int16_t(std::nearbyint(double(frame) * XmStartingGlobalVolume / ImageStartingGlobalVolume));
    return item;
}

struct PatternCells {
    int rows;
    std::vector<PatternCell> cells;
};

// Finds where the first row played can set the global volume XM files start
// at: a G effect on channel 0 acts before any channel's volume is computed.
// Channel 0's effect column must be free, or hold a speed or tempo change,
// which acts the same from any channel and moves to a free column. Without
// that, the first free effect column of the row: the channels before it
// start that row at the louder level. Returns the channel, or -1 when the
// row has no free effect column; with `firstChannelOnly`, -1 unless channel 0 works.
int placeFirstGlobalVolume(const TrackerModule& module, std::vector<PatternCells>& patterns, bool firstChannelOnly) {
    PatternCell* row = patterns[module.header.orderTable[0]].cells.data();
    const int channels = module.header.channelCount;
    auto free = [&](int c) { return row[c].effect == 0 && row[c].parameter == 0; };
    int channel = 0;
    while (channel < channels && !free(channel)) ++channel;
    if (channel == channels) return -1;
    if (channel > 0 && row[0].effect == EffectSpeedTempo) {
        row[channel].effect = row[0].effect;
        row[channel].parameter = row[0].parameter;
        channel = 0;
    }
    if (channel > 0 && firstChannelOnly) return -1;
    row[channel].effect = EffectGlobalVolume;
    row[channel].parameter = uint8_t(XmStartingGlobalVolume);
    return channel;
}

bool usesGlobalVolumeEffects(const std::vector<PatternCells>& patterns) {
    for (const PatternCells& pattern : patterns)
        for (const PatternCell& cell : pattern.cells)
            if (cell.effect == EffectGlobalVolume || cell.effect == EffectGlobalVolumeSlide) return true;
    return false;
}

// Module images start at global volume 192, XM modules at 64. The image sets
// 64 on its first row; where that cannot be done before the first channel's
// volume is computed, a module that never changes its global volume has its
// samples stored at a third of their level instead (returns true then).
bool matchStartingGlobalVolume(const TrackerModule& module, std::vector<PatternCells>& patterns,
                               std::vector<std::string>& notes) {
    const bool globalVolumeEffects = usesGlobalVolumeEffects(patterns);
    const int channel = placeFirstGlobalVolume(module, patterns, !globalVolumeEffects);
    if (channel > 0)
        notes.push_back("the global volume is set on channel " + std::to_string(channel + 1) +
                        " of the first row; the channels before it start that row up to 3 times louder");
    if (channel >= 0) return false;
    notes.push_back(std::string("samples are stored at a third of their level, for the louder start of module images") +
                    (globalVolumeEffects ? "; the global volume effects act 3 times louder than in the XM" : ""));
    return true;
}

void convertModule(const TrackerModule& module, const XmConversionOptions& options, XmConversion& result) {
    const ModuleHeader& header = module.header;
    bool panningEnvelopes = false;
    for (int i = 0; i < header.instrumentCount; ++i)
        panningEnvelopes = panningEnvelopes || (module.instruments[i].sampleCount > 0 &&
                                                (module.instruments[i].block.panningEnvelopeType & EnvelopeOn));
    const PanningMirror mirror{panningEnvelopes ? 256 : 255};

    std::vector<PatternCells> patterns;
    int approximations = 0;
    for (int p = 0; p < header.patternCount; ++p) {
        const Pattern& pattern = module.patterns[p];
        const size_t cells = size_t(pattern.rowCount) * header.channelCount;
        PatternCells copy{pattern.rowCount, std::vector<PatternCell>(pattern.cells, pattern.cells + cells)};
        for (PatternCell& cell : copy.cells) cell = mirrorPanning(cell, mirror, approximations);
        patterns.push_back(std::move(copy));
    }
    if (panningEnvelopes)
        result.notes.push_back(
            "panning is mirrored one unit right of the exact mirror, which keeps the swing of the panning envelopes");
    if (approximations > 0)
        result.notes.push_back(std::to_string(approximations) +
                               " volume-column panning settings beside an effect are mirrored to within 8 units");
    const bool scaleToImageLevel = matchStartingGlobalVolume(module, patterns, result.notes);

    ModuleWriter writer(header.channelCount, header.initialSpeed, header.initialTempo);
    writer.setOrder(std::vector<uint8_t>(header.orderTable, header.orderTable + header.songLength),
                    header.restartPosition);
    for (size_t p = 0; p < patterns.size(); ++p) {
        writer.addPattern(patterns[p].rows);
        for (int row = 0; row < patterns[p].rows; ++row)
            for (int channel = 0; channel < header.channelCount; ++channel)
                writer.setCell(int(p), row, channel,
                               patterns[p].cells[size_t(row) * header.channelCount + size_t(channel)]);
    }
    result.xmFrames.clear();
    for (int i = 0; i < header.instrumentCount; ++i) {
        const Instrument& instrument = module.instruments[i];
        InstrumentSpec item;
        std::vector<uint32_t> frames;
        if (instrument.sampleCount > 0) item.block = storedBlock(instrument.block);
        for (int s = 0; s < instrument.sampleCount; ++s) {
            item.samples.push_back(convertSample(*instrument.samples[s], mirror, options, scaleToImageLevel));
            frames.push_back(instrument.samples[s]->length);
        }
        writer.addInstrument(item);
        result.xmFrames.push_back(std::move(frames));
    }
    result.contents = std::move(writer.contents());
}

}  // namespace

bool convertXm(const uint8_t* bytes, size_t size, const XmConversionOptions& options, XmConversion& result,
               ModuleError& error) {
    const std::unique_ptr<TrackerEngine> engine = TrackerEngine::load(bytes, size, &error, &result.warnings);
    if (!engine) return false;
    if (engine->module().header.channelCount > MaxChannels) {
        error.what = std::to_string(engine->module().header.channelCount) + " channels: module images hold at most " +
                     std::to_string(MaxChannels);
        error.offset = 68;
        return false;
    }
    if (engine->module().frequencyTable == FrequencyAmiga)
        result.warnings.push_back("module images have no Amiga frequency table: the image plays the notes with "
                                  "linear frequencies");
    convertModule(engine->module(), options, result);
    return true;
}
