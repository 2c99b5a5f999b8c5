// xm2compact: converts a standard XM file into the module image trackplayer
// embeds, every sample compressed with one codec.
//   xm2compact IN.xm OUT.bin [--codec alaw|mulaw|msadpcm|imaadpcm|gsm|truespeech] [--amplify N]
//
// The conversion itself (tools/XmConversion.h) is shared with moddump: the
// image holds the XM's patterns, instruments and sample frames, with what an
// image plays differently from an XM made up for. One line per sample tells
// its codec, sizes and the signal-to-noise ratio of the decoded frames
// against the source frames; notes tell where the image can only come close.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "FileBytes.h"
#include "ModuleLoader.h"
#include "ModuleNotation.h"
#include "ModuleParts.h"
#include "ModuleText.h"
#include "SampleDecoder.h"
#include "TrackerEngine.h"
#include "XmConversion.h"
#include "XmReader.h"

namespace {

// Encodes a converted sample and prints its line: codec, frames, the XM
// sample's size as 16-bit PCM and the stored block's, and the SNR of what the
// player will hold (the decoded frames, amplified) against the source frames
// amplified alike. False when the codec fails.
bool encodeSample(SampleSpec& item, uint32_t xmFrames, const std::string& name) {
    if (!item.hasData) {
        std::printf("%s: no data\n", name.c_str());
        return true;
    }
    const uint32_t frames = uint32_t(item.pcm.size());
    item.compressed = encode_sample(item.codec, item.pcm);
    item.decodedBytes = frames * 2;
    if (item.compressed->empty()) {
        std::fprintf(stderr, "error: %s: the %s encoder failed\n", name.c_str(), CodecNames[item.codec]);
        return false;
    }
    DecodeRequest request{};
    request.source = item.compressed->data();
    request.compressedBytes = uint32_t(item.compressed->size());
    request.decodedBytes = item.decodedBytes;
    request.codec = item.codec;
    request.amplification = item.amplification;
    const bool decoded = decode_sample(request);
    std::vector<int16_t> reference = item.pcm;
    amplify_sample(reference.data(), frames, item.amplification);
    const double snr =
        decoded ? signalToNoise(reference, std::vector<int16_t>(request.data, request.data + frames)) : -INFINITY;
    free_zeroed(request.data);
    const size_t blockBytes = DataBlockHeaderBytes + item.compressed->size();
    std::printf("%s: %s, %u frames, %zu -> %zu bytes, SNR %.1f dB\n", name.c_str(), CodecNames[item.codec], frames,
                size_t(xmFrames) * 2, blockBytes, snr);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* input = nullptr;
    const char* output = nullptr;
    const char* codecName = nullptr;
    std::optional<int> amplification;
    CommandLine commandLine("xm2compact", "IN.xm OUT.bin [--codec NAME] [--amplify N]",
                            "Converts a standard XM file (versions 0x0102 to 0x0104) into a module image for\n"
                            "trackplayer. Sample frames are coded as they are, not resampled: the player\n"
                            "steps through them at each note's pitch, so every note keeps its pitch.");
    commandLine.text(
        "--codec", "NAME",
        std::string("the codec of every sample: alaw, mulaw, msadpcm, imaadpcm, gsm or truespeech (default ") +
            CodecNames[DefaultXmCodec] + ")",
        codecName);
    commandLine.wholeNumber("--amplify", "N",
                            "store amplification N: the player multiplies every decoded sample\n"
                            "by (N + 16) / 16, clipping at full scale (default 0)",
                            amplification, 0, 255);
    commandLine.argument("IN.xm", input);
    commandLine.argument("OUT.bin", output);
    if (const int code = commandLine.parse(argc, argv); code >= 0) return code;
    XmConversionOptions options;
    if (codecName) {
        const int codec = parseCodecName(codecName);
        if (codec < 0) return commandLine.usageError("unknown codec '" + std::string(codecName) + "'");
        options.codec = uint32_t(codec);
    }
    options.amplification = uint8_t(amplification.value_or(0));
    if (!output) return commandLine.usageError("expected an input and an output file");

    std::vector<uint8_t> bytes;
    if (!platform::readFileBytes(input, bytes)) {
        std::fprintf(stderr, "error: %s: cannot read: %s\n", input, std::strerror(errno));
        return 2;
    }
    if (!is_xm_file(bytes.data(), bytes.size())) {
        std::fprintf(stderr, "error: %s: not an XM file (no \"Extended Module: \" signature) at byte 0\n", input);
        return 2;
    }
    XmConversion conversion;
    ModuleError error;
    const bool converted = convertXm(bytes.data(), bytes.size(), options, conversion, error);
    for (const std::string& warning : conversion.warnings)
        std::fprintf(stderr, "warning: %s: %s\n", input, warning.c_str());
    if (!converted) {
        std::fprintf(stderr, "error: %s: %s at byte %zu\n", input, error.what.c_str(), error.offset);
        return 2;
    }
    for (const std::string& note : conversion.notes) std::printf("note: %s\n", note.c_str());
    std::vector<InstrumentSpec>& instruments = conversion.contents.instruments;
    for (size_t i = 0; i < instruments.size(); ++i)
        for (size_t s = 0; s < instruments[i].samples.size(); ++s)
            if (!encodeSample(instruments[i].samples[s], conversion.xmFrames[i][s], sample_name(int(i), int(s))))
                return 1;
    std::vector<uint8_t> image;
    std::string why;
    if (!ModuleWriter(std::move(conversion.contents)).build(image, nullptr, &why)) {
        std::fprintf(stderr, "error: the image cannot be built: %s\n", why.c_str());
        return 1;
    }

    // The image must pass every check of the player's loader.
    if (!TrackerEngine::load(image.data(), image.size(), &error)) {
        std::fprintf(stderr, "error: the image built is refused by the loader: %s at byte %zu\n", error.what.c_str(),
                     error.offset);
        return 1;
    }

    std::FILE* out = std::fopen(output, "wb");
    const bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if (!out || std::fclose(out) != 0 || !written) {
        std::fprintf(stderr, "error: %s: cannot write: %s\n", output, std::strerror(errno));
        std::remove(output);
        return 1;
    }
    std::printf("%s: %zu bytes (from %zu)\n", output, image.size(), bytes.size());
    return 0;
}
