// Checksums of the renders of every song the synthesizer tests build, the
// example song and the two embedded songs (a fixed stretch of each), against a
// stored table. A change to the engine's structure must leave every render
// bit-identical; a change that alters sound on purpose updates the table in
// the same commit, saying why. A failure prints the rows as they now render.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "AllMachines.h"
#include "CraftedSongs.h"
#include "ExampleSong.h"
#include "RenderSong.h"

extern const unsigned char synthplayer_one_song[];
extern const unsigned synthplayer_one_song_size;
extern const unsigned char synthplayer_two_song[];
extern const unsigned synthplayer_two_song_size;

namespace {

// Frame rate used to turn seconds into frame counts: 10 s is 441000 frames (the "example" row) and
// 20 s is 882000.
constexpr uint64_t framesPerSecond = 44100;

// FNV-1a (64 bits) of the samples as little-endian 16-bit values.
uint64_t checksum(const int16_t* samples, size_t count) {
    // FNV-1a offset basis. Each byte is XORed in before the multiply, so byte order matters, and
    // the low byte of each sample always goes first whatever the host's endianness.
    uint64_t hash = 0xcbf29ce484222325u;
    for (size_t i = 0; i < count; ++i) {
        // Going through uint16_t keeps the two's complement bits, so -1 hashes as the bytes 0xff,
        // 0xff.
        const uint16_t value = uint16_t(samples[i]);
        for (const uint8_t byte : {uint8_t(value & 0xff), uint8_t(value >> 8)}) {
            hash ^= byte;
            hash *= 0x100000001b3u;
        }
    }
    return hash;
}

// One stretch of a render: its frame count (less than asked when the song
// ends first) and checksum.
struct Stretch {
    uint64_t frames = 0;
    uint64_t checksum = 0;
    // The defaulted equality compares frames as well as checksum, so a render that ends sooner
    // fails even on an equal hash.
    bool operator==(const Stretch&) const = default;
};

struct Want {
    uint64_t startFrame;
    uint64_t frames;
};

// Renders the song from its start to the end of the last stretch (or its end)
// and returns each stretch.
std::vector<Stretch> render(const std::vector<uint8_t>& blob, const MachineFactory& machines,
                            const std::vector<Want>& wanted) {
    uint64_t last = 0;
    // last is the furthest end frame asked for. For the embedded songs that is max(0 + 882000,
    // 1984500 + 176400) = 2160900, so a single render covers both stretches.
    for (const Want& want : wanted) last = std::max(last, want.startFrame + want.frames);
    LoadedSong loaded = loadSong(blob, machines);
    EXPECT_TRUE(loaded.ok) << loaded.error.what;
    // On a failed load no stretches are returned; callers see this as an empty vector.
    if (!loaded.ok) return {};
    const std::vector<int16_t> samples = renderSong(loaded, last);
    // Samples are interleaved stereo, two per frame.
    const uint64_t rendered = samples.size() / 2;
    std::vector<Stretch> out;
    for (const Want& want : wanted) {
        // Clamping keeps the pointer inside the render. If a song gives only 441000 frames and a
        // stretch asks to start at 1984500, then start becomes 441000 and frames becomes 0, and
        // the checksum is the bare offset basis.
        const uint64_t start = std::min(want.startFrame, rendered);
        const uint64_t frames = std::min(want.frames, rendered - start);
        out.push_back({frames, checksum(samples.data() + 2 * start, size_t(2 * frames))});
    }
    return out;
}

// Whole crafted songs, up to 10 seconds.
Stretch renderWhole(const std::vector<uint8_t>& blob, const MachineFactory& machines) {
    const std::vector<Stretch> stretches = render(blob, machines, {{0, 10 * framesPerSecond}});
    // A failed render becomes {0, 0}, a row that no stored entry matches.
    return stretches.empty() ? Stretch{} : stretches[0];
}

using Table = std::map<std::string, Stretch>;

void expectTable(const Table& rendered, const Table& stored) {
    // Map equality compares every key and Stretch in order. On any difference the whole rendered
    // table is printed in the stored table's source format, so it can replace the old rows.
    if (rendered == stored) return;
    std::string rows;
    // snprintf truncates a row longer than 199 characters instead of overflowing.
    char line[200];
    for (const auto& [name, stretch] : rendered) {
        std::snprintf(line, sizeof line, "        {\"%s\", {%llu, 0x%016llxu}},\n", name.c_str(),
                      static_cast<unsigned long long>(stretch.frames),
                      static_cast<unsigned long long>(stretch.checksum));
        rows += line;
    }
    // Rows only in the stored table are listed separately, since the loop over rendered rows
    // cannot show them.
    for (const auto& [name, stretch] : stored)
        if (!rendered.contains(name)) rows += "    (no longer rendered: " + name + ")\n";
    ADD_FAILURE() << "the renders differ from the stored table; they now give:\n" << rows;
}

TEST(RenderChecksums, CraftedSongs) {
    Table rendered;
    // Each delay and tone effect renders twice: over the click tone, and alone with allMachines.
    // The stored table gives every "alone" row the same checksum.
    for (const EffectCase& effect : delayAndToneEffects()) {
        const std::string type = std::to_string(effect.type);
        rendered["delay and tone effect " + type + " with tone"] =
            renderWhole(delayAndToneEffectSong(effect, true), machinesWithClickTone());
        rendered["delay and tone effect " + type + " alone"] =
            renderWhole(delayAndToneEffectSong(effect, false), allMachines);
    }
    // Type 0 with empty settings is the sine tone without any effect, the baseline for the rows
    // that follow.
    rendered["dynamics effect 0 (the tone alone)"] =
        renderWhole(dynamicsEffectSongWithTone({0, {}, {}}), machinesWithSineTone());
    for (size_t k = 0; k < dynamicsEffects().size(); ++k) {
        const EffectCase& effect = dynamicsEffects()[k];
        // The case index is part of the key because one type can occur more than once (18 is cases
        // 3 and 4). Without it, the later case would overwrite the earlier one's map entry.
        const std::string name = "dynamics effect " + std::to_string(effect.type) + " case " + std::to_string(k);
        rendered[name + " with tone"] = renderWhole(dynamicsEffectSongWithTone(effect), machinesWithSineTone());
        rendered[name + " alone"] = renderWhole(dynamicsEffectSong(effect), allMachines);
    }
    rendered["chord"] = renderWhole(chordSong(), allMachines);
    // Percussion songs are keyed by their own names, so two songs with one name would leave only
    // the later render.
    for (const PercussionSong& song : percussionSongs()) rendered[song.name] = renderWhole(song.blob, allMachines);
    rendered["small song"] = renderWhole(smallSong(), allMachines);
    rendered["tempo"] = renderWhole(tempoSong(), allMachines);
    rendered["example"] = renderWhole(exampleSong(), allMachines);

    // Frame counts below 441000 mean the song ended before its 10 seconds, for instance 88192
    // frames for the effect songs.
    const Table stored = {
        {"chord", {169344, 0x24ec82482cd20525u}},
        {"delay and tone effect 10 alone", {88192, 0xb7df74036d80cb25u}},
        {"delay and tone effect 10 with tone", {88192, 0x481be219df39feb4u}},
        {"delay and tone effect 14 alone", {88192, 0xb7df74036d80cb25u}},
        {"delay and tone effect 14 with tone", {88192, 0x16c1e9723864ba62u}},
        {"delay and tone effect 16 alone", {88192, 0xb7df74036d80cb25u}},
        {"delay and tone effect 16 with tone", {88192, 0x5ac79e02044e5340u}},
        {"delay and tone effect 22 alone", {88192, 0xb7df74036d80cb25u}},
        {"delay and tone effect 22 with tone", {88192, 0x5194b1d1ea4fe3c3u}},
        {"delay and tone effect 9 alone", {88192, 0xb7df74036d80cb25u}},
        {"delay and tone effect 9 with tone", {88192, 0x52073c40ec54bc1fu}},
        {"dynamics effect 0 (the tone alone)", {22048, 0x5a4ad420b093ceddu}},
        {"dynamics effect 11 case 0 alone", {16536, 0x15a1054abe4b82a5u}},
        {"dynamics effect 11 case 0 with tone", {22048, 0xe77bb5677e3dd22bu}},
        {"dynamics effect 15 case 1 alone", {16536, 0x15a1054abe4b82a5u}},
        {"dynamics effect 15 case 1 with tone", {22048, 0xc387009fb9ca4beeu}},
        {"dynamics effect 17 case 2 alone", {16536, 0x15a1054abe4b82a5u}},
        {"dynamics effect 17 case 2 with tone", {22048, 0x71588820ad8e05b6u}},
        {"dynamics effect 18 case 3 alone", {16536, 0x15a1054abe4b82a5u}},
        {"dynamics effect 18 case 3 with tone", {22048, 0x66d76a475feb76d8u}},
        {"dynamics effect 18 case 4 alone", {16536, 0x15a1054abe4b82a5u}},
        {"dynamics effect 18 case 4 with tone", {22048, 0x43dab90aad7be956u}},
        {"example", {441000, 0xafd56c889a18d5a4u}},
        {"noise burst", {88192, 0x884251eb0efc99b5u}},
        {"pitch-sweep drum", {88192, 0x1c617fa3691ea825u}},
        {"sine drop", {88192, 0x986d060fb625bb85u}},
        {"small song", {76128, 0x5932926ca8215125u}},
        {"square bank", {88192, 0x664a2049220eb1e5u}},
        {"tempo", {338710, 0xce1090195a7cc74au}},
    };
    expectTable(rendered, stored);
}

// The first 20 seconds of an embedded song and 4 seconds from 0:45.
Table embeddedStretches(const std::string& name, const unsigned char* song, unsigned size) {
    const std::vector<Stretch> stretches =
        render(std::vector<uint8_t>(song, song + size), allMachines,
               {{0, 20 * framesPerSecond}, {45 * framesPerSecond, 4 * framesPerSecond}});
    // A failed load yields no stretches. The empty table then fails against the stored one and
    // names both rows as no longer rendered.
    if (stretches.size() != 2) return {};
    // The names carry the time ranges. 0:45-0:49 is 4 s, which is 176400 frames, starting at frame
    // 1984500.
    return {{name + " 0:00-0:20", stretches[0]}, {name + " 0:45-0:49", stretches[1]}};
}

TEST(RenderChecksums, SongOne) {
    const Table stored = {
        {"synthplayer_one 0:00-0:20", {882000, 0x6de6bd2edb80ae32u}},
        {"synthplayer_one 0:45-0:49", {176400, 0xbd84b6d27cc90797u}},
    };
    expectTable(embeddedStretches("synthplayer_one", synthplayer_one_song, synthplayer_one_song_size), stored);
}

TEST(RenderChecksums, SongTwo) {
    const Table stored = {
        {"synthplayer_two 0:00-0:20", {882000, 0x78ff1580ef69f139u}},
        {"synthplayer_two 0:45-0:49", {176400, 0x5e389024f9434bd3u}},
    };
    expectTable(embeddedStretches("synthplayer_two", synthplayer_two_song, synthplayer_two_song_size), stored);
}

}  // namespace
