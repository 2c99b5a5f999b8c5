// xm2compact: converts a standard XM file into the module image trackplayer
// embeds, every sample compressed with one codec.
//   xm2compact IN.xm OUT.bin [--codec alaw|mulaw|msadpcm|imaadpcm|gsm] [--amplify N]
//
// The XM is read by the player's own XM reader, so the image holds what the
// player plays from the XM: patterns, instruments and samples frame for
// frame. Samples are not resampled: a sample's frames are coded as they are
// (the codecs' 8000 Hz is a label; the player steps through decoded frames at
// the note's frequency) and keep their relative note and finetune, so every
// note plays at the pitch it has in the XM. Looped samples are stored up to
// their loop end, past which the player never reads. What an image plays
// differently from an XM file is made up for: panning values are mirrored,
// and the first row sets the global volume XM files start at. One line per
// sample tells its codec, sizes and the signal-to-noise ratio of the decoded
// frames against the source frames.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Effects.h"
#include "FileBytes.h"
#include "ModuleLoader.h"
#include "ModuleParts.h"
#include "ModuleWriter.h"
#include "SampleDecoder.h"
#include "XmReader.h"

namespace {

struct CodecName {
    const char* name;
    uint32_t codec;
};
// Every codec with an encoder (TrueSpeech has none).
constexpr CodecName Codecs[] = {
    {"alaw", CodecALaw}, {"mulaw", CodecMuLaw}, {"msadpcm", CodecMsAdpcm}, {"imaadpcm", CodecImaAdpcm}, {"gsm", CodecGsm610},
};

const char* codec_name(uint32_t codec) {
    for (const CodecName& entry : Codecs)
        if (entry.codec == codec) return entry.name;
    return "?";
}

constexpr uint8_t ExtendedCoarsePanning = 0x8;  // E8x
constexpr uint8_t VolumeColumnSetVolume = 0x10;  // 0x10..0x50: volume 0..64
constexpr uint8_t MaxVolume = 64;

void usage(std::FILE* to) {
    std::fprintf(to,
                 "Usage: xm2compact IN.xm OUT.bin [--codec alaw|mulaw|msadpcm|imaadpcm|gsm] [--amplify N]\n"
                 "Converts a standard XM file (version 0x0104) into a module image for trackplayer.\n"
                 "\n"
                 "  --codec NAME   the codec of every sample (default alaw)\n"
                 "  --amplify N    store amplification N (0..255): the player multiplies every decoded\n"
                 "                 sample by (N + 16) / 16, clipping at full scale (default 0)\n");
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "xm2compact: %s\n", message.c_str());
    usage(stderr);
    return 2;
}

struct Options {
    const char* input = nullptr;
    const char* output = nullptr;
    uint32_t codec = CodecALaw;
    uint32_t amplification = 0;
    bool scaleToImageLevel = false;  // store samples at XmStartingGlobalVolume / 192 of their level
};

// Returns -1 to go on, else the exit code.
int parse_options(int argc, char** argv, Options& options) {
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            return 0;
        }
        if (arg == "--codec" || arg == "--amplify") {
            if (i + 1 >= argc) return usage_error("missing value after '" + arg + "'");
            const std::string value = argv[++i];
            if (arg == "--codec") {
                bool known = false;
                for (const CodecName& entry : Codecs) {
                    if (value != entry.name) continue;
                    options.codec = entry.codec;
                    known = true;
                }
                if (!known) return usage_error("unknown codec '" + value + "'");
            } else {
                char* end = nullptr;
                const long amplification = std::strtol(value.c_str(), &end, 10);
                if (value.empty() || *end != '\0' || amplification < 0 || amplification > 255)
                    return usage_error("--amplify takes a whole number from 0 to 255");
                options.amplification = uint32_t(amplification);
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option '" + arg + "'");
        } else {
            files.push_back(argv[i]);
        }
    }
    if (files.size() != 2) return usage_error("expected an input and an output file");
    options.input = files[0];
    options.output = files[1];
    return -1;
}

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
PatternCell mirror_panning(PatternCell cell, const PanningMirror& mirror, int& approximations) {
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

// The instrument block as a module image stores it: the loader doubles the fade-out again.
InstrumentBlock stored_block(const InstrumentBlock& loaded, bool mirrored) {
    InstrumentBlock block = loaded;
    block.volumeFadeout = uint16_t(loaded.volumeFadeout / 2);
    if (mirrored)
        for (EnvelopePoint& point : block.panningEnvelope) point.y = uint16_t(64 - std::min<int>(point.y, 64));
    return block;
}

// Signal-to-noise ratio of `decoded` against `source` in dB; infinite when they are equal.
double snr_db(const int16_t* source, const int16_t* decoded, size_t frames) {
    double signal = 0;
    double noise = 0;
    for (size_t i = 0; i < frames; ++i) {
        signal += double(source[i]) * source[i];
        const double difference = double(source[i]) - decoded[i];
        noise += difference * difference;
    }
    if (noise == 0) return INFINITY;
    return 10.0 * std::log10(signal / noise);
}

// Module images start at global volume 192, XM files at 64 (XmStartingGlobalVolume).
constexpr int ImageStartingGlobalVolume = 192;

// Fills a sample spec from a loaded sample: its frames up to the loop end
// (all of them without a loop) compressed with `codec`. Prints the summary
// line; false when the codec fails.
bool convert_sample(const Sample& sample, const PanningMirror* mirror, const Options& options,
                    const std::string& name, SampleSpec& spec) {
    spec.volume = sample.volume;
    spec.finetune = sample.finetune;
    spec.panning = mirror ? (*mirror)(sample.panning) : sample.panning;
    spec.relativeNote = sample.relativeNote;
    spec.codec = options.codec;
    spec.amplification = uint8_t(options.amplification);
    spec.hasData = sample.data != nullptr && sample.length > 0;
    if (!spec.hasData) {
        std::printf("%s: no data\n", name.c_str());
        return true;
    }
    const bool looped = sample.loopType == LoopForward || sample.loopType == LoopPingPong;
    const uint32_t frames = looped ? sample.loopStart + sample.loopLength : sample.length;
    spec.type = sample.loopType == LoopForward ? 1 : sample.loopType == LoopPingPong ? 2 : 0;
    spec.loopStart = looped ? sample.loopStart : 0;
    spec.loopEnd = looped ? frames : 0;
    spec.pcm.assign(sample.data, sample.data + frames);
    if (options.scaleToImageLevel)
        for (int16_t& frame : spec.pcm)
            frame = int16_t(std::nearbyint(double(frame) * XmStartingGlobalVolume / ImageStartingGlobalVolume));
    spec.compressed = encode_sample(options.codec, spec.pcm);
    spec.decodedBytes = frames * 2;
    if (spec.compressed->empty()) {
        std::fprintf(stderr, "error: %s: the %s encoder failed\n", name.c_str(), codec_name(options.codec));
        return false;
    }

    // What the player will hold: the decoded frames, amplified; against the
    // source frames amplified alike.
    DecodeRequest request{};
    request.source = spec.compressed->data();
    request.compressedBytes = uint32_t(spec.compressed->size());
    request.decodedBytes = spec.decodedBytes;
    request.codec = options.codec;
    request.amplification = options.amplification;
    const bool decoded = decode_sample(request);
    std::vector<int16_t> reference = spec.pcm;
    amplify_sample(reference.data(), frames, options.amplification);
    const double snr = decoded ? snr_db(reference.data(), request.data, frames) : -INFINITY;
    free_zeroed(request.data);
    const size_t blockBytes = DataBlockHeaderBytes + spec.compressed->size();
    std::printf("%s: %s, %u frames, %zu -> %zu bytes, SNR %.1f dB\n", name.c_str(), codec_name(options.codec),
                frames, size_t(sample.length) * 2, blockBytes, snr);
    return true;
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
int place_first_global_volume(const TrackerModule& module, std::vector<PatternCells>& patterns,
                              bool firstChannelOnly) {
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

bool uses_global_volume_effects(const std::vector<PatternCells>& patterns) {
    for (const PatternCells& pattern : patterns)
        for (const PatternCell& cell : pattern.cells)
            if (cell.effect == EffectGlobalVolume || cell.effect == EffectGlobalVolumeSlide) return true;
    return false;
}

// Module images start at global volume 192, XM modules at 64. The image sets
// 64 on its first row; where that cannot be done before the first channel's
// volume is computed, a module that never changes its global volume has its
// samples stored at a third of their level instead.
void match_starting_global_volume(const TrackerModule& module, std::vector<PatternCells>& patterns,
                                  Options& options) {
    const bool globalVolumeEffects = uses_global_volume_effects(patterns);
    const int channel = place_first_global_volume(module, patterns, !globalVolumeEffects);
    if (channel > 0)
        std::printf("note: the global volume is set on channel %d of the first row; the channels before it "
                    "start that row up to 3 times louder\n",
                    channel + 1);
    if (channel >= 0) return;
    options.scaleToImageLevel = true;
    std::printf("note: samples are stored at a third of their level, for the louder start of module images%s\n",
                globalVolumeEffects ? "; the global volume effects act 3 times louder than in the XM" : "");
}

// Builds the module image of a loaded module; false when a sample cannot be encoded.
bool build_image(const TrackerModule& module, Options options, std::vector<uint8_t>& image) {
    const ModuleHeader& header = module.header;
    const bool xm = module.panningReading == PanningHighIsRight;
    bool panningEnvelopes = false;
    for (int i = 0; i < header.instrumentCount; ++i)
        panningEnvelopes = panningEnvelopes || (module.instruments[i].sampleCount > 0 &&
                                                (module.instruments[i].block.panningEnvelopeType & EnvelopeOn));
    const PanningMirror mirror{panningEnvelopes ? 256 : 255};

    std::vector<PatternCells> patterns;
    int approximations = 0;
    for (int p = 0; p < header.patternCount; ++p) {
        const Pattern& pattern = module.patterns[p];
        PatternCells copy{pattern.rowCount, std::vector<PatternCell>(pattern.cells, pattern.cells +
                                                                         size_t(pattern.rowCount) * header.channelCount)};
        if (xm)
            for (PatternCell& cell : copy.cells) cell = mirror_panning(cell, mirror, approximations);
        patterns.push_back(std::move(copy));
    }
    if (xm) {
        if (panningEnvelopes)
            std::printf("note: panning is mirrored one unit right of the exact mirror, which keeps the swing "
                        "of the panning envelopes\n");
        if (approximations > 0)
            std::printf("note: %d volume-column panning settings beside an effect are mirrored to within 8 units\n",
                        approximations);
        match_starting_global_volume(module, patterns, options);
    }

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
    for (int i = 0; i < header.instrumentCount; ++i) {
        const Instrument& instrument = module.instruments[i];
        InstrumentSpec spec;
        if (instrument.sampleCount > 0) spec.block = stored_block(instrument.block, xm);
        for (int s = 0; s < instrument.sampleCount; ++s) {
            SampleSpec sample;
            if (!convert_sample(*instrument.samples[s], xm ? &mirror : nullptr, options, sample_name(i, s), sample))
                return false;
            spec.samples.push_back(std::move(sample));
        }
        writer.addInstrument(spec);
    }
    return writer.build(image);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    const int parsed = parse_options(argc, argv, options);
    if (parsed >= 0) return parsed;

    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(options.input, bytes)) {
        std::fprintf(stderr, "error: %s: cannot read: %s\n", options.input, std::strerror(errno));
        return 2;
    }
    if (!is_xm_file(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "error: %s: not an XM file (no \"Extended Module: \" signature) at byte 0\n",
                     options.input);
        return 2;
    }
    ModuleError error;
    std::vector<std::string> warnings;
    TrackerModule* module = load_xm_module(bytes.data(), bytes.size(), &error, &warnings);
    for (const std::string& warning : warnings) std::fprintf(stderr, "warning: %s: %s\n", options.input, warning.c_str());
    if (!module) {
        std::fprintf(stderr, "error: %s: %s at byte %zu\n", options.input, error.what.c_str(), error.offset);
        return 2;
    }
    std::vector<uint8_t> image;
    const bool built = build_image(*module, options, image);
    free_module(module);
    if (!built) return 1;

    // The image must pass every check of the player's loader.
    TrackerModule* check = load_module(image.data(), image.size(), &error);
    if (!check) {
        std::fprintf(stderr, "error: the image built is refused by the loader: %s at byte %zu\n", error.what.c_str(),
                     error.offset);
        return 1;
    }
    free_module(check);

    std::FILE* out = std::fopen(options.output, "wb");
    const bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "error: %s: cannot write: %s\n", options.output, std::strerror(errno));
        std::remove(options.output);
        return 1;
    }
    std::printf("%s: %zu bytes (from %zu)\n", options.output, image.size(), bytes.size());
    return 0;
}
