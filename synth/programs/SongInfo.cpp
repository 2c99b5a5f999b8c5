#include "SongInfo.h"

#include <algorithm>
#include <string>

#include "MachineTypeInfo.h"
#include "Song.h"
#include "StatusLine.h"

namespace {

// The loader scales the master's gains by this; the song holds the values before.
constexpr double MasterGainScale = 0.9;

std::string typeText(int type, const MachineFactory& factory) {
    const char* name = type < machineTypeCount ? machineTypeNames[type] : nullptr;
    std::string text = (name ? std::string(name) : "unnamed") + " (type " + std::to_string(type);
    if (!factory.find(type)) text += ", no class in this program";
    return text + ")";
}

std::string gainText(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", gain);
    return text;
}

}  // namespace

void printSongInfo(std::FILE* to, const char* songName, std::size_t songBytes, const Song& song,
                   const Sequence& sequence, const MachineFactory& factory) {
    const uint8_t* master = song.slots[0].masterParams;
    const int framesPerTick = startingSamplesPerTick(song);
    std::fprintf(to, "song: %s, %zu bytes\n", songName, songBytes);
    std::fprintf(to, "tempo: %d bpm, %d ticks per beat, %d frames per tick\n", master[2] | (master[3] << 8), master[4],
                 framesPerTick);
    std::fprintf(to, "end tick: %u, length %s (at the starting tempo)\n", sequence.endTick,
                 formatTime(double(sequence.endTick) * framesPerTick / 44100.0).c_str());

    std::fprintf(to, "machines: %d\n", int(song.machineCount));
    for (int j = 0; j < song.machineCount; ++j) {
        const MachineSlot& slot = song.slots[j];
        std::string line = "  " + std::to_string(j) + ": " + typeText(slot.type, factory);
        if (j > 0 && machineTypeInfo[slot.type].bytesPerTrack > 0) line += ", " + countOf(slot.trackCount, "track");
        int rows = 0;
        for (int p = 0; p < slot.patternCount; ++p) rows += slot.patterns[p].rowCount;
        line += ", " + countOf(slot.patternCount, "pattern") + " of " + countOf(rows, "row");
        if (j == 0) {
            line += ", inputs:";
            if (song.masterInputCount == 0) line += " none";
            for (int k = 0; k < song.masterInputCount; ++k)
                line += " " + std::to_string(song.masterInputIndices[k]) + " (left " +
                        gainText(song.masterLeftGains[k] / MasterGainScale) + ", right " +
                        gainText(song.masterRightGains[k] / MasterGainScale) + ")";
        } else if (slot.inputCount > 0) {
            line += ", inputs:";
            for (int k = 0; k < slot.inputCount; ++k)
                line += " " + std::to_string(slot.inputIndices[k]) + " (" + gainText(slot.inputGains[k]) + ")";
        }
        std::fprintf(to, "%s\n", line.c_str());
    }

    int events = 0;
    for (int t = 0; t < sequence.trackCount; ++t) events += sequence.tracks[t].eventCount;
    std::fprintf(to, "sequence: %s, %s\n", countOf(sequence.trackCount, "track").c_str(),
                 countOf(events, "event").c_str());
    for (int t = 0; t < sequence.trackCount; ++t) {
        const SequenceTrack& track = sequence.tracks[t];
        std::fprintf(to, "  %d: machine %d track %d, %s", t, track.machine, track.machineTrack,
                     countOf(track.eventCount, "event").c_str());
        if (track.eventCount > 0) {
            int first = track.event(0).tick, last = first;
            for (int e = 1; e < track.eventCount; ++e) {
                first = std::min<int>(first, track.event(e).tick);
                last = std::max<int>(last, track.event(e).tick);
            }
            std::fprintf(to, ", ticks %d ... %d", first, last);
        }
        std::fprintf(to, "\n");
    }
}
