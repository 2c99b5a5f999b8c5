#include "AudioCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>

std::vector<int16_t> readWavSamples(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 36, "data", 4) != 0)
        return {};
    std::vector<int16_t> samples((bytes.size() - 44) / 2);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(bytes[44 + 2 * i] | (bytes[45 + 2 * i] << 8));
    return samples;
}

AudioFigures measureSamples(const std::vector<int16_t>& samples) {
    AudioFigures figures;
    size_t clipped = 0;
    for (int16_t s : samples) {
        const int magnitude = std::abs(int(s));
        if (magnitude > figures.peak) figures.peak = magnitude;
        if (s == 32767 || s == -32768) ++clipped;
    }
    figures.silent = figures.peak == 0;
    figures.clippedFraction = samples.empty() ? 0.0 : double(clipped) / double(samples.size());
    return figures;
}

double integratedLoudness(const std::string& wavPath) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -nostats -i '" + wavPath + "' -filter_complex ebur128 -f null - 2>&1";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return NAN;
    std::string output;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    if (pclose(pipe) != 0) return NAN;
    // The summary at the end: "Integrated loudness:\n    I:         -14.2 LUFS".
    const size_t summary = output.rfind("Integrated loudness:");
    if (summary == std::string::npos) return NAN;
    std::smatch match;
    const std::string tail = output.substr(summary);
    if (!std::regex_search(tail, match, std::regex(R"(I:\s+(-?[0-9.]+|-inf)\s+LUFS)"))) return NAN;
    return match[1] == "-inf" ? -INFINITY : std::stod(match[1]);
}
