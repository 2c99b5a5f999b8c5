#include "SongSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "AllMachines.h"
#include "RenderSong.h"
#include "SongText.h"

namespace {

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

std::string joinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The machine types that make sound of their own.
const std::set<std::string> generatorTypes = {"polysynth", "squarebank", "sinedrop", "sweepdrum", "noiseburst"};

}  // namespace

std::string songSource(const std::string& file) {
    std::ifstream in(std::string(SONGS_DIR) + "/" + file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string soloSource(const std::string& source, const std::string& machine, const std::string& note, int ticks,
                       int start) {
    std::vector<std::string> out;
    const std::vector<std::string> lines = splitLines(source);
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::vector<std::string> w = words(lines[i]);
        if (w.size() >= 3 && w[0] == "tempo") out.push_back(lines[i]);
        if (w.size() >= 3 && w[0] == "machine" && w[1] == machine) {
            out.push_back(lines[i]);
            // The initial parameters: the indented lines that follow.
            for (++i; i < lines.size() && lines[i].rfind("  ", 0) == 0; ++i) out.push_back(lines[i]);
        }
    }
    out.push_back("end " + std::to_string(ticks));
    out.push_back(machine + " -> master 1 1");
    out.push_back("pattern " + machine + " solo " + std::to_string(ticks));
    out.push_back("  @" + std::to_string(start) + " " + note);
    out.push_back("  @" + std::to_string(ticks * 3 / 4) + " off");
    out.push_back("sequence " + machine);
    out.push_back("  0 play solo");
    return joinLines(out);
}

std::string keepConnections(const std::string& source,
                            const std::function<bool(const std::string& from, const std::string& to)>& keep) {
    std::vector<std::string> lines = splitLines(source);
    for (std::string& line : lines) {
        const std::vector<std::string> w = words(line);
        if (w.size() < 4 || w[1] != "->" || keep(w[0], w[2])) continue;
        line = w[0] + " -> " + w[2] + (w[2] == "master" ? " 0 0" : " 0");
    }
    return joinLines(lines);
}

std::string stemSource(const std::string& source, const std::string& machines) {
    std::set<std::string> generators;
    for (const std::string& line : splitLines(source)) {
        const std::vector<std::string> w = words(line);
        if (w.size() >= 3 && w[0] == "machine" && generatorTypes.count(w[2])) generators.insert(w[1]);
    }
    const std::vector<std::string> kept = words(machines);
    const std::set<std::string> keptSet(kept.begin(), kept.end());
    return keepConnections(source, [&](const std::string& from, const std::string&) {
        return !generators.count(from) || keptSet.count(from);
    });
}

Sound renderSource(const std::string& source, double seconds) {
    const SongTextResult compiled = compileSong(source, "variant.song");
    if (!compiled.error.empty()) {
        ADD_FAILURE() << compiled.error;
        return {};
    }
    LoadedSong loaded = loadSong(compiled.blob, allMachines);
    if (!loaded.ok) {
        ADD_FAILURE() << loaded.error.what;
        return {};
    }
    constexpr int Rate = 44100;
    return soundFromSamples(renderSong(loaded, uint64_t(seconds * Rate)), Rate);
}
