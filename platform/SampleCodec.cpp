/*
 * Converts between 16-bit mono PCM and the wave-format codecs through libavcodec. libavcodec is
 * loaded at run time with dlopen and reached through a table of function pointers that is built
 * once. Each call to decodeToPcm16 or encodeFromPcm16 first checks the format with framesPerBlock,
 * then opens a fresh codec context with openContext. Small owning wrappers free the context, frame
 * and packet when the call returns. The decoder is fed one block, or a 4096-byte run of G.711, per
 * packet, and its frames are copied into the caller's buffer; the encoder gets one block's worth
 * of samples per frame, and its packets are appended to a vector.
 */
#include "SampleCodec.h"

#include <algorithm>
#include <cstring>

#include <dlfcn.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace platform {

namespace {

// Fixed block sizes of the variants this layer speaks.
constexpr uint16_t GsmBlockBytes = 65;
constexpr uint32_t GsmBlockFrames = 320;
constexpr uint16_t TrueSpeechBlockBytes = 32;
constexpr uint32_t TrueSpeechBlockFrames = 240;
// G.711 bytes handed to the decoder at once.
constexpr size_t G711PacketBytes = 4096;

// Maps the record's tag to a libavcodec codec; AV_CODEC_ID_NONE makes openContext refuse the
// format.
AVCodecID codecFor(const WaveFormat& format) {
    switch (format.formatTag) {
    case WaveFormatALaw: return AV_CODEC_ID_PCM_ALAW;
    case WaveFormatMuLaw: return AV_CODEC_ID_PCM_MULAW;
    case WaveFormatMsAdpcm: return AV_CODEC_ID_ADPCM_MS;
    case WaveFormatImaAdpcm: return AV_CODEC_ID_ADPCM_IMA_WAV;
    case WaveFormatGsm610: return AV_CODEC_ID_GSM_MS;
    case WaveFormatTrueSpeech: return AV_CODEC_ID_TRUESPEECH;
    default: return AV_CODEC_ID_NONE;
    }
}

// libavcodec is opened on first use rather than when the program starts: the
// libraries it brings with it (about a hundred) take tens of milliseconds to
// load, which every start would pay, also of programs and renders that
// decode nothing. Its name carries the major version the headers describe.
struct Avcodec {
    decltype(&::avcodec_find_decoder) find_decoder = nullptr;
    decltype(&::avcodec_find_encoder) find_encoder = nullptr;
    decltype(&::avcodec_alloc_context3) alloc_context3 = nullptr;
    decltype(&::avcodec_open2) open2 = nullptr;
    decltype(&::avcodec_free_context) free_context = nullptr;
    decltype(&::avcodec_send_packet) send_packet = nullptr;
    decltype(&::avcodec_receive_frame) receive_frame = nullptr;
    decltype(&::avcodec_send_frame) send_frame = nullptr;
    decltype(&::avcodec_receive_packet) receive_packet = nullptr;
    decltype(&::av_packet_alloc) packet_alloc = nullptr;
    decltype(&::av_packet_free) packet_free = nullptr;
    decltype(&::av_packet_unref) packet_unref = nullptr;
    // True only when the library opened and every pointer above was found; nothing may call
    // through the pointers otherwise.
    bool loaded = false;
};

template <typename Function>
bool bind(void* library, Function& function, const char* name) {
    // A symbol that is not found leaves the pointer null, which the chain in avcodec() turns into
    // loaded = false.
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

// The library's functions, or loaded = false when it cannot be opened.
const Avcodec& avcodec() {
    // A function-local static, so it is built once, on the first call, and concurrent first
    // callers wait for that one initialisation; the library handle stays open for the life of the
    // process.
    static const Avcodec functions = [] {
        Avcodec f;
        void* library = dlopen("libavcodec.so." AV_STRINGIFY(LIBAVCODEC_VERSION_MAJOR), RTLD_NOW | RTLD_LOCAL);
        if (!library) return f;
        // The && chain stops at the first symbol not found, so a partial library yields loaded =
        // false and the later pointers stay unbound.
        f.loaded = bind(library, f.find_decoder, "avcodec_find_decoder") &&
                   bind(library, f.find_encoder, "avcodec_find_encoder") &&
                   bind(library, f.alloc_context3, "avcodec_alloc_context3") &&
                   bind(library, f.open2, "avcodec_open2") && bind(library, f.free_context, "avcodec_free_context") &&
                   bind(library, f.send_packet, "avcodec_send_packet") &&
                   bind(library, f.receive_frame, "avcodec_receive_frame") &&
                   bind(library, f.send_frame, "avcodec_send_frame") &&
                   bind(library, f.receive_packet, "avcodec_receive_packet") &&
                   bind(library, f.packet_alloc, "av_packet_alloc") && bind(library, f.packet_free, "av_packet_free") &&
                   bind(library, f.packet_unref, "av_packet_unref");
        return f;
    }();
    return functions;
}

void quietLibraryLog() {
    // Sets libav's process-wide log level on the first conversion only, so decoder messages about
    // rejected blocks are not printed.
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

// Owns a codec context for the duration of one conversion.
struct CodecContext {
    // Null until alloc_context3 succeeds, and freed only then, so the destructor never calls into
    // a library that did not load.
    AVCodecContext* context = nullptr;
    ~CodecContext() {
        if (context) avcodec().free_context(&context);
    }
};

struct Frame {
    AVFrame* frame = av_frame_alloc();
    ~Frame() { av_frame_free(&frame); }
};

struct Packet {
    // packet_alloc goes through the dlopen table, so a Packet may be constructed only after
    // openContext has succeeded, which needs loaded; both conversions keep that order.
    AVPacket* packet = avcodec().packet_alloc();
    ~Packet() { avcodec().packet_free(&packet); }
};

// Fails for an unmapped tag, anything but one channel, a zero rate, an unloaded library, a missing
// coder, or open2 refusing the settings; a context already allocated stays in codec and its
// wrapper frees it.
bool openContext(CodecContext& codec, const WaveFormat& format, bool encoder) {
    const AVCodecID id = codecFor(format);
    if (id == AV_CODEC_ID_NONE || format.channels != 1 || format.samplesPerSecond == 0) return false;
    const Avcodec& library = avcodec();
    if (!library.loaded) return false;
    const AVCodec* implementation = encoder ? library.find_encoder(id) : library.find_decoder(id);
    if (!implementation) return false;
    codec.context = library.alloc_context3(implementation);
    if (!codec.context) return false;
    AVCodecContext* c = codec.context;
    c->sample_rate = int(format.samplesPerSecond);
    av_channel_layout_default(&c->ch_layout, 1);
    c->block_align = format.blockAlign;
    c->bits_per_coded_sample = format.bitsPerSample;
    AVDictionary* options = nullptr;
    if (encoder) {
        // The encoder gets the first sample format it lists, else 16-bit interleaved;
        // encodeFromPcm16 fills its frames as 16-bit samples.
        c->sample_fmt = implementation->sample_fmts ? implementation->sample_fmts[0] : AV_SAMPLE_FMT_S16;
        // The ADPCM encoders take their block size as an option, so each encoded block matches
        // blockAlign, e.g. 256 bytes for an IMA block.
        if (id == AV_CODEC_ID_ADPCM_MS || id == AV_CODEC_ID_ADPCM_IMA_WAV)
            av_dict_set_int(&options, "block_size", format.blockAlign, 0);
    }
    const int result = library.open2(c, implementation, &options);
    av_dict_free(&options);
    return result >= 0;
}

// Copies a decoded frame's mono 16-bit samples into pcm[written..], within capacity.
void takeFrame(const AVFrame* frame, int16_t* pcm, size_t capacityFrames, size_t& writtenFrames) {
    // Frames in any other sample format are skipped. With one channel, planar and interleaved
    // 16-bit data both sit in data[0].
    if (frame->format != AV_SAMPLE_FMT_S16 && frame->format != AV_SAMPLE_FMT_S16P) return;
    // decodeToPcm16 keeps writtenFrames at or below capacityFrames, so this difference does not
    // wrap; samples past capacity are dropped.
    const size_t count = std::min(size_t(frame->nb_samples), capacityFrames - writtenFrames);
    std::memcpy(pcm + writtenFrames, frame->data[0], count * sizeof(int16_t));
    writtenFrames += count;
}

}  // namespace

// Sizes follow each block layout. MS ADPCM has a 7-byte header holding two samples, then two
// samples per byte, so blockAlign 256 gives (256 - 7) * 2 + 2 = 500. IMA ADPCM has a 4-byte header
// holding one sample, so 256 gives (256 - 4) * 2 + 1 = 505.
uint32_t framesPerBlock(const WaveFormat& format) {
    switch (format.formatTag) {
    case WaveFormatALaw:
    case WaveFormatMuLaw: return format.blockAlign == 1 ? 1 : 0;
    case WaveFormatMsAdpcm: return format.blockAlign > 7 ? (format.blockAlign - 7u) * 2u + 2u : 0;
    case WaveFormatImaAdpcm: return format.blockAlign > 4 ? (format.blockAlign - 4u) * 2u + 1u : 0;
    case WaveFormatGsm610: return format.blockAlign == GsmBlockBytes ? GsmBlockFrames : 0;
    case WaveFormatTrueSpeech: return format.blockAlign == TrueSpeechBlockBytes ? TrueSpeechBlockFrames : 0;
    default: return 0;
    }
}

long decodeToPcm16(const WaveFormat& format, const uint8_t* source, size_t sourceBytes, int16_t* pcm, size_t pcmBytes) {
    quietLibraryLog();
    const uint32_t blockFrames = framesPerBlock(format);
    if (blockFrames == 0) return -1;
    CodecContext codec;
    if (!openContext(codec, format, false)) return -1;
    Frame frame;
    Packet packet;
    if (!frame.frame || !packet.packet) return -1;

    // Only G.711 can have blockAlign 1 here, since framesPerBlock rejects 1 for the others. G.711
    // is fed in 4096-byte runs and keeps its tail. Block codecs drop a partial last block: 200 GSM
    // bytes give wholeBytes 195, three blocks.
    const bool g711 = format.blockAlign == 1;
    const size_t packetBytes = g711 ? G711PacketBytes : format.blockAlign;
    const size_t wholeBytes = g711 ? sourceBytes : sourceBytes - sourceBytes % format.blockAlign;
    const size_t capacityFrames = pcmBytes / sizeof(int16_t);
    // libavcodec's zeroed padding follows the largest packet, as decoders may read past a packet's
    // end.
    std::vector<uint8_t> padded(packetBytes + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    size_t writtenFrames = 0;

    for (size_t offset = 0; offset < wholeBytes && writtenFrames < capacityFrames; offset += packetBytes) {
        const size_t bytes = std::min(packetBytes, wholeBytes - offset);
        std::memcpy(padded.data(), source + offset, bytes);
        packet.packet->data = padded.data();
        packet.packet->size = int(bytes);
        // A block the decoder rejects leaves its frames as they were (silence
        // in a zeroed buffer), so the blocks after it keep their places.
        const size_t blockStart = writtenFrames;
        if (avcodec().send_packet(codec.context, packet.packet) >= 0) {
            while (avcodec().receive_frame(codec.context, frame.frame) >= 0)
                takeFrame(frame.frame, pcm, capacityFrames, writtenFrames);
        }
        // For block codecs the position moves to at least the block's start plus its frame count.
        // If a second GSM block is rejected, frames 320..639 are left untouched and the third
        // block still lands at 640.
        if (!g711) writtenFrames = std::min(capacityFrames, std::max(writtenFrames, blockStart + blockFrames));
    }
    // Bytes, not frames: three GSM blocks return 960 * 2 = 1920.
    return long(std::min(writtenFrames * sizeof(int16_t), pcmBytes));
}

bool encodeFromPcm16(const WaveFormat& format, const int16_t* pcm, size_t frames, std::vector<uint8_t>& out) {
    quietLibraryLog();
    const uint32_t blockFrames = framesPerBlock(format);
    if (blockFrames == 0) return false;
    CodecContext codec;
    if (!openContext(codec, format, true)) return false;
    AVCodecContext* c = codec.context;
    // G.711 takes any frame count; block codecs take exactly one block per frame.
    const size_t chunkFrames = c->frame_size > 0 ? size_t(c->frame_size) : G711PacketBytes;
    // For block codecs the encoder's frame size must equal framesPerBlock, or its blocks would not
    // match the record; IMA at blockAlign 256 needs 505.
    if (format.blockAlign != 1 && chunkFrames != blockFrames) return false;
    Frame frame;
    Packet packet;
    if (!frame.frame || !packet.packet) return false;

    // Moves each ready packet into out and releases its data, so the one packet can be reused.
    auto drain = [&]() {
        while (avcodec().receive_packet(c, packet.packet) >= 0) {
            out.insert(out.end(), packet.packet->data, packet.packet->data + packet.packet->size);
            avcodec().packet_unref(packet.packet);
        }
    };
    for (size_t start = 0; start < frames; start += chunkFrames) {
        frame.frame->nb_samples = int(chunkFrames);
        frame.frame->format = c->sample_fmt;
        frame.frame->sample_rate = c->sample_rate;
        // Format, layout and buffer are set up afresh on each pass because av_frame_unref below
        // clears them after every send.
        if (av_channel_layout_copy(&frame.frame->ch_layout, &c->ch_layout) < 0) return false;
        if (av_frame_get_buffer(frame.frame, 0) < 0) return false;
        const size_t count = std::min(chunkFrames, frames - start);
        auto* samples = reinterpret_cast<int16_t*>(frame.frame->data[0]);
        std::memcpy(samples, pcm + start, count * sizeof(int16_t));
        std::fill(samples + count, samples + chunkFrames, int16_t(0));
        // G.711 sends only the samples present, so 5000 samples become frames of 4096 and 904; a
        // block codec's last chunk is padded with silence instead.
        if (format.blockAlign == 1) frame.frame->nb_samples = int(count);
        if (avcodec().send_frame(c, frame.frame) < 0) return false;
        av_frame_unref(frame.frame);
        drain();
    }
    // A null frame tells the encoder the input has ended; the last drain collects what it still
    // held.
    if (avcodec().send_frame(c, nullptr) < 0) return false;
    drain();
    return true;
}

}  // namespace platform
