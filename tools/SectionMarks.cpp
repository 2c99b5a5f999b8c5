#include "SectionMarks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "ModuleText.h"
#include "TrackerEngine.h"

namespace {

bool parseNumber(std::string_view text, double& value) {
    std::string copy(text);
    char* end = nullptr;
    value = std::strtod(copy.c_str(), &end);
    return !copy.empty() && end == copy.c_str() + copy.size() && std::isfinite(value);
}

// Start times (seconds) of the order positions of a module's first pass, to
// within the 20 ms block of the render grid in which each begins.
bool orderTimes(const std::string& text, const std::string& fileName, std::vector<double>& times, std::string& error) {
    const ModuleTextResult compiled =
        compileModule(text, fileName, [](const std::string&, std::vector<uint8_t>&) { return false; });
    if (!compiled.error.empty()) {
        error = compiled.error;
        return false;
    }
    ModuleError loadError;
    const std::unique_ptr<TrackerEngine> engine =
        TrackerEngine::load(compiled.image.data(), compiled.image.size(), &loadError);
    if (!engine) {
        error = fileName + ": " + loadError.what;
        return false;
    }
    const int rate = engine->rate(), blockFrames = engine->block_frames();
    const uint64_t longestPass = uint64_t(rate) * 3600;
    engine->set_passes(1);
    times.assign(engine->module().header.songLength, -1.0);
    std::vector<int16_t> block(2 * size_t(blockFrames));
    for (uint64_t frame = 0; frame < longestPass;) {
        const int got = engine->render(block.data(), blockFrames);
        if (got == 0) break;
        const int position = engine->position().order;
        if (position >= 0 && size_t(position) < times.size() && times[size_t(position)] < 0)
            times[size_t(position)] = double(frame) / rate;
        frame += uint64_t(got);
    }
    return true;
}

}  // namespace

bool sectionsFromSource(const std::string& text, const std::string& fileName, double endSeconds,
                        std::vector<Section>& sections, std::string& error) {
    // The marks, and a song's tempo, read straight from the lines: the marks
    // are comments, which the compilers skip.
    std::vector<std::pair<double, std::string>> marks;
    double bpm = 0, ticksPerBeat = 0;
    size_t lineStart = 0;
    for (int lineNumber = 1; lineStart < text.size(); ++lineNumber) {
        const size_t lineEnd = std::min(text.find('\n', lineStart), text.size());
        std::vector<std::string> words;
        for (size_t i = lineStart; i < lineEnd;) {
            while (i < lineEnd && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            const size_t start = i;
            while (i < lineEnd && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
            if (i > start) words.emplace_back(text, start, i - start);
        }
        lineStart = lineEnd + 1;
        double position = 0;
        if (words.size() >= 4 && words[0] == "#" && words[1] == "section") {
            if (!parseNumber(words[2], position) || position < 0) {
                error =
                    fileName + ":" + std::to_string(lineNumber) + ": section position " + words[2] + " is not a number";
                return false;
            }
            marks.emplace_back(position, words[3]);
        } else if (words.size() >= 3 && words[0] == "tempo") {
            parseNumber(words[1], bpm);
            parseNumber(words[2], ticksPerBeat);
        }
    }
    if (marks.empty()) {
        error = fileName + ": no `# section POSITION NAME` lines";
        return false;
    }
    const bool module = fileName.size() >= 7 && fileName.compare(fileName.size() - 7, 7, ".module") == 0;
    std::vector<double> orderStarts;
    if (module && !orderTimes(text, fileName, orderStarts, error)) return false;
    if (!module && (bpm <= 0 || ticksPerBeat <= 0)) {
        error = fileName + ": no `tempo BPM TICKS` line to time the sections by";
        return false;
    }
    // A tick lasts a whole number of frames, as the engine counts them.
    const double tickSeconds = module ? 0 : std::floor(44100.0 * 60.0 / (bpm * ticksPerBeat)) / 44100.0;
    sections.clear();
    for (const auto& [position, name] : marks) {
        double from = position * tickSeconds;
        if (module) {
            if (position >= double(orderStarts.size()) || orderStarts[size_t(position)] < 0) {
                error = fileName + ": section " + name + " at order position " + std::to_string(int(position)) +
                        ", which the first pass does not reach";
                return false;
            }
            from = orderStarts[size_t(position)];
        }
        sections.push_back({name, from, endSeconds});
    }
    for (size_t i = 0; i + 1 < sections.size(); ++i) sections[i].to = sections[i + 1].from;
    return true;
}

bool sectionsFromTimes(const std::string& list, double endSeconds, std::vector<Section>& sections, std::string& error) {
    sections.clear();
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(',', start), list.size());
        const std::string entry = list.substr(start, end - start);
        const size_t at = entry.find('@');
        double from = 0;
        if (at == std::string::npos || at == 0 || !parseNumber(std::string_view(entry).substr(at + 1), from) ||
            from < 0) {
            error = "section `" + entry + "` is not NAME@SECONDS";
            return false;
        }
        if (!sections.empty() && from <= sections.back().from) {
            error = "section `" + entry + "` does not start after the one before";
            return false;
        }
        sections.push_back({entry.substr(0, at), from, endSeconds});
        start = end + 1;
    }
    for (size_t i = 0; i + 1 < sections.size(); ++i) sections[i].to = sections[i + 1].from;
    return true;
}
