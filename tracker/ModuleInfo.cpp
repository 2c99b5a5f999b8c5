#include "ModuleInfo.h"

#include <string>

#include "SampleDecoder.h"
#include "StatusLine.h"

namespace {

const char* const CodecNames[CodecCount] = {"A-law", "mu-law", "MS ADPCM", "IMA ADPCM", "GSM 06.10", "TrueSpeech"};

const char* codec_text(uint8_t codec) {
    if (codec < CodecCount) return CodecNames[codec];
    if (codec == XmSamplePcm8) return "8-bit PCM";
    if (codec == XmSamplePcm16) return "16-bit PCM";
    if (codec == XmSampleAdpcm4) return "4-bit ADPCM";
    if (codec == XmSampleOggVorbis) return "Ogg Vorbis";
    return "PCM";
}

// "\"name\", " for a name that is not empty.
std::string name_text(const std::string& name) { return name.empty() ? "" : "\"" + name + "\", "; }

std::string loop_text(const Sample& sample) {
    const std::string stretch =
        std::to_string(sample.loopStart) + " ... " + std::to_string(sample.loopStart + sample.loopLength);
    if (sample.loopType == LoopForward) return "loop " + stretch;
    if (sample.loopType == LoopPingPong) return "ping-pong loop " + stretch;
    return "no loop";
}

}  // namespace

void print_module_info(std::FILE* to, const char* moduleName, size_t moduleBytes, const TrackerEngine& engine,
                       uint64_t passLimitFrames, const XmNames* names) {
    const TrackerModule& module = engine.module();
    const ModuleHeader& header = module.header;
    const uint64_t passFrames = engine.length(1, passLimitFrames);
    std::fprintf(to, "module: %s, %zu bytes\n", moduleName, moduleBytes);
    if (names) std::fprintf(to, "title: %s\ntracker: %s\n", names->title.c_str(), names->tracker.c_str());
    std::fprintf(to, "channels: %d, speed %d, tempo %d, one pass %s%s\n", header.channelCount, header.initialSpeed,
                 header.initialTempo, formatTime(double(passFrames) / engine.rate()).c_str(),
                 passFrames >= passLimitFrames ? " or more" : "");

    std::fprintf(to, "rules: %s, %s\n", module.rules == RulesStandard ? "standard XM" : "module image",
                 module.frequencyTable == FrequencyAmiga ? "Amiga frequency table" : "linear frequencies");

    std::string orders;
    for (int k = 0; k < header.songLength; ++k) orders += " " + std::to_string(header.orderTable[k]);
    std::fprintf(to, "orders: %d, restart at %d:%s\n", header.songLength, header.restartPosition, orders.c_str());

    std::fprintf(to, "patterns: %d\n", header.patternCount);
    for (int p = 0; p < header.patternCount; ++p)
        std::fprintf(to, "  %d: %d rows%s\n", p, module.patterns[p].rowCount,
                     module.patterns[p].cells ? "" : ", empty");

    std::fprintf(to, "instruments: %d\n", header.instrumentCount);
    for (int i = 0; i < header.instrumentCount; ++i) {
        const Instrument& instrument = module.instruments[i];
        const bool named = names && size_t(i) < names->instruments.size();
        std::fprintf(to, "  %d: %s%s\n", i + 1, named ? name_text(names->instruments[i]).c_str() : "",
                     countOf(instrument.sampleCount, "sample").c_str());
        for (int s = 0; s < instrument.sampleCount; ++s) {
            const Sample& sample = *instrument.samples[s];
            const std::string sampleName =
                named && size_t(s) < names->samples[i].size() ? name_text(names->samples[i][s]) : "";
            if (!sample.data) {
                std::fprintf(to, "    sample %d: %sno data\n", s, sampleName.c_str());
                continue;
            }
            std::fprintf(to, "    sample %d: %s%u frames, %s, %s, %u bytes decoded\n", s, sampleName.c_str(),
                         sample.length, loop_text(sample).c_str(), codec_text(sample.codec), sample.length * 2);
        }
    }
}
