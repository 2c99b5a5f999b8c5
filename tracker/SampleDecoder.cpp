#include "SampleDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "TrackerModule.h"

using platform::WaveFormat;

// Wave-format records as published for each codec: tag, channels, rate,
// average bytes per second, block alignment, bits per sample, extra bytes.
const WaveFormat CodecFormatTable[CodecCount] = {
    {platform::WaveFormatALaw, 1, 8000, 8000, 1, 8, 0, {}},
    {platform::WaveFormatMuLaw, 1, 8000, 8000, 1, 8, 0, {}},
    // 500 samples per block, then the seven standard coefficient pairs:
    // (256, 0) (512, -256) (0, 0) (192, 64) (240, 0) (460, -208) (392, -232).
    {platform::WaveFormatMsAdpcm, 1, 8000, 4096, 256, 4, 32, {0xF4, 0x01, 0x07, 0x00, 0x00, 0x01, 0x00, 0x00,
                                                              0x00, 0x02, 0x00, 0xFF, 0x00, 0x00, 0x00, 0x00,
                                                              0xC0, 0x00, 0x40, 0x00, 0xF0, 0x00, 0x00, 0x00,
                                                              0xCC, 0x01, 0x30, 0xFF, 0x88, 0x01, 0x18, 0xFF}},
    {platform::WaveFormatImaAdpcm, 1, 8000, 4055, 256, 4, 2, {0xF9, 0x01}},                // 505 samples per block
    {platform::WaveFormatGsm610, 1, 8000, 1625, 65, 0, 2, {0x40, 0x01}},                   // 320 samples per block
    {platform::WaveFormatTrueSpeech, 1, 8000, 1067, 32, 1, 32, {0x01, 0x00, 0xF0, 0x00}},  // revision 1, 240
};

void amplify_sample(int16_t* data, uint32_t frames, uint32_t amplification) {
    const double gain = double(amplification + 16) * 0.0625;
    for (uint32_t i = 0; i < frames; ++i) {
        double x = double(data[i]) * gain;
        if (x > 32767.0) x = 32767.0;
        if (x < -32768.0) x = -32768.0;
        data[i] = int16_t(std::nearbyint(x));
    }
}

void crossfade_loop(int16_t* data, uint32_t frames, uint32_t loopStart, uint32_t crossfadeEnd, uint32_t percent) {
    if (percent == 0) return;
    const uint32_t end = std::min(crossfadeEnd, frames);
    if (percent > 100) percent = 100;
    if (loopStart > end) return;  // the unsigned distance would wrap
    const uint32_t n = uint32_t(uint64_t(end - loopStart) * percent / 100);
    if (n == 0) return;
    // The loop-start stretch is copied first: it may overlap the blended region.
    const std::vector<int16_t> start(data + loopStart, data + loopStart + n);
    int16_t* blended = data + end - n;
    const double step = 1.0 / n;
    for (uint32_t i = 0; i < n; ++i) {
        const double m = i * step;
        blended[i] = int16_t(std::nearbyint((1.0 - m) * blended[i] + m * start[n - 1 - i]));
    }
}

bool decode_sample(DecodeRequest& request) {
    request.decodedFrames = request.decodedBytes / 2;
    request.data = static_cast<int16_t*>(alloc_zeroed(size_t(request.decodedBytes) + DecodePaddingBytes));
    if (!request.data) return false;
    long written = -1;
    if (request.codec < CodecCount)
        written = platform::decodeToPcm16(CodecFormatTable[request.codec], request.source, request.compressedBytes,
                                          request.data, request.decodedBytes);
    // Amplification leaves zero frames zero and changes nothing at gain 1
    // (amplification 0): only the frames the codec wrote need the pass. This
    // keeps the work proportional to the compressed data, whatever decoded
    // size the block claims.
    if (request.amplification != 0 && written > 0)
        amplify_sample(request.data, std::min(request.decodedFrames, uint32_t(written / 2)), request.amplification);
    if (request.loopBits != 0)
        crossfade_loop(request.data, request.decodedFrames, request.loopStart, request.crossfadeEnd,
                       request.crossfadePercent);
    return written >= 0;
}
