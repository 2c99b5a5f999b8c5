// Reading song blobs: parameter blocks, record layout and the checks that
// refuse malformed songs.
#include <gtest/gtest.h>

#include <cstring>

#include "AllMachines.h"
#include "CraftedSongs.h"
#include "RenderSong.h"
#include "SongWriter.h"

namespace {

std::vector<uint8_t> blockBytes(const uint8_t* p, int n) { return std::vector<uint8_t>(p, p + n); }

TEST(ReadParamBlock, FullSparseAndEmptyBlocks) {
    struct Case {
        std::vector<uint8_t> encoded;
        int n;
        std::vector<uint8_t> expected;
        bool pointsIntoBlob;
    };
    const std::vector<Case> cases = {
        {{8, 1, 2, 3, 4, 5}, 5, {1, 2, 3, 4, 5}, true},  {{8, 0, 255, 7, 7, 7, 9}, 6, {0, 255, 7, 7, 7, 9}, true},
        {{0}, 6, {255, 255, 255, 255, 255, 255}, false}, {{3, 0, 2, 4, 66, 0, 0}, 6, {66, 255, 0, 255, 0, 255}, false},
        {{2, 1, 1, 5, 6}, 3, {255, 6, 255}, false},  // a later entry for the same index wins
    };
    for (const Case& c : cases) {
        Song song;
        Sequence sequence;
        SongMemory memory;
        SongLoader loader(song, sequence, memory);
        std::vector<uint8_t> blob = c.encoded;
        blob.push_back(0xEE);  // the next field
        loader.cursor = blob.data();
        const uint8_t* block = loader.readParamBlock(c.n);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(blockBytes(block, c.n), c.expected);
        EXPECT_EQ(loader.cursor - blob.data(), std::ptrdiff_t(c.encoded.size()));
        EXPECT_EQ(block == blob.data() + 1, c.pointsIntoBlob);
    }
    Song song;
    Sequence sequence;
    SongMemory memory;
    SongLoader loader(song, sequence, memory);
    const uint8_t nothing[] = {42};
    loader.cursor = nothing;
    EXPECT_EQ(loader.readParamBlock(0), nullptr);
    EXPECT_EQ(loader.cursor, nothing);
}

TEST(SongLoader, ReadsRecordLayout) {
    LoadedSong loaded = loadSong(smallSong(), allMachines, false);
    ASSERT_TRUE(loaded.ok) << loaded.error.what;
    const Song& song = *loaded.song;
    EXPECT_FLOAT_EQ(song.masterVolume, 0.8147769f);
    ASSERT_EQ(song.machineCount, 3);
    EXPECT_EQ(song.slots[1].type, 2);
    EXPECT_EQ(song.slots[1].trackCount, 3);
    EXPECT_EQ(song.slots[2].inputCount, 1);
    EXPECT_EQ(song.slots[2].inputs[0], &song.slots[1]);
    EXPECT_FLOAT_EQ(song.slots[2].inputGains[0], 0.5f);
    ASSERT_EQ(song.masterInputCount, 1);
    EXPECT_EQ(song.masterInputs[0], &song.slots[2]);
    // Master gains are scaled by 0.9 in double precision and stored as float.
    EXPECT_EQ(song.masterLeftGains[0], float(1.0 * 0.9));
    EXPECT_EQ(song.masterRightGains[0], float(double(0.25f) * 0.9));
    const MachinePattern& pattern = song.slots[1].patterns[0];
    ASSERT_EQ(pattern.rowCount, 2);
    EXPECT_EQ(pattern.rows[0].global[7], 3);
    EXPECT_EQ(pattern.rows[0].global[8], 255);
    EXPECT_EQ(blockBytes(pattern.rows[0].track, 6), (std::vector<uint8_t>{60, 100, 0, 0, 255, 255}));
    const Sequence& sequence = *loaded.sequence;
    EXPECT_EQ(sequence.firstHeaderValue, 2816);
    EXPECT_EQ(sequence.endTick, 16u);
    ASSERT_EQ(sequence.trackCount, 2);
    EXPECT_EQ(sequence.tracks[0].machine, 1);
    EXPECT_EQ(sequence.tracks[0].machineTrack, 0);
    EXPECT_EQ(sequence.tracks[1].eventCount, 0);  // an empty track is legal
    EXPECT_EQ(sequence.tracks[0].event(0).code, 16);
}

TEST(SongLoader, IgnoresUpperBytesOfInputCountAndMasterRowIsRaw) {
    SongWriter w(120, 8);
    for (int k = 0; k < 7; ++k) w.connectMaster(w.addMachine(14), 1.0f, 1.0f);
    w.addPattern(0, {{{0, 0, 255, 255, 90}, {}}});
    w.setEnd(4);
    std::vector<uint8_t> blob = w.build();
    // Master record: type, 5 params, then the input count's 4 bytes.
    blob[5 + 1 + 5 + 1] = 0x4B;
    blob[5 + 1 + 5 + 2] = 0x52;
    blob[5 + 1 + 5 + 3] = 0x65;
    LoadedSong loaded = loadSong(blob, allMachines, false);
    ASSERT_TRUE(loaded.ok) << loaded.error.what;
    EXPECT_EQ(loaded.song->masterInputCount, 7);
    const ParamRow& row = loaded.song->slots[0].patterns[0].rows[0];
    EXPECT_EQ(row.track - row.global, 5);  // 5 row bytes, then 7 per-input bytes: 12 in all
    EXPECT_EQ(row.global[4], 90);
}

// A song whose noise burst (65535 tracks) has one pattern of `rows` rows, each
// with an unchanged global block and the track block `trackBlock` as stored.
std::vector<uint8_t> noiseBurstRows(int rows, const std::vector<uint8_t>& trackBlock) {
    SongWriter w(120, 8);
    w.addMachine(7, 65535);
    w.setEnd(4);
    std::vector<uint8_t> blob = w.build();
    std::vector<uint8_t> pattern = {1, 0, uint8_t(rows), uint8_t(rows >> 8)};
    for (int r = 0; r < rows; ++r) {
        pattern.push_back(0);  // global block: sparse, nothing changes
        pattern.insert(pattern.end(), trackBlock.begin(), trackBlock.end());
    }
    const auto at = blob.end() - 14 - 2;  // the machine's pattern count, before the sequence
    blob.erase(at, at + 2);
    blob.insert(blob.end() - 14, pattern.begin(), pattern.end());
    return blob;
}

// Blocks in which nothing changes share one buffer: 2000 such rows of 65535
// track bytes each load well below the memory cap, and read as all 255.
TEST(SongLoader, RowsThatChangeNothingShareTheirBytes) {
    LoadedSong loaded = loadSong(noiseBurstRows(2000, {0}), allMachines, false);
    ASSERT_TRUE(loaded.ok) << loaded.error.what;
    const MachinePattern& pattern = loaded.song->slots[1].patterns[0];
    ASSERT_EQ(pattern.rowCount, 2000);
    EXPECT_EQ(pattern.rows[0].track, pattern.rows[1999].track);
    EXPECT_EQ(blockBytes(pattern.rows[1999].track, 65535), std::vector<uint8_t>(65535, 255));
    EXPECT_EQ(blockBytes(pattern.rows[5].global, 2), std::vector<uint8_t>(2, 255));
}

// Rows of a type without parameter bytes take no bytes in the blob: 65535
// patterns of 65535 such rows (131 KB of row counts) share one array of empty
// rows instead of claiming 64 GiB.
TEST(SongLoader, PatternsOfRowsWithoutBytesShareTheirRows) {
    SongWriter w(120, 8);
    w.addMachine(20);
    w.setEnd(4);
    std::vector<uint8_t> blob = w.build();
    std::vector<uint8_t> patterns = {0xFF, 0xFF};
    for (int p = 0; p < 65535; ++p) patterns.insert(patterns.end(), {0xFF, 0xFF});
    const auto at = blob.end() - 14 - 2;  // the machine's pattern count, before the sequence
    blob.erase(at, at + 2);
    blob.insert(blob.end() - 14, patterns.begin(), patterns.end());
    LoadedSong loaded = loadSong(blob, allMachines, false);
    ASSERT_TRUE(loaded.ok) << loaded.error.what;
    const MachineSlot& slot = loaded.song->slots[1];
    ASSERT_EQ(slot.patternCount, 65535);
    EXPECT_EQ(slot.patterns[65534].rowCount, 65535);
    EXPECT_EQ(slot.patterns[0].rows, slot.patterns[65534].rows);
    EXPECT_EQ(slot.patterns[65534].rows[65534].global, nullptr);
    EXPECT_EQ(slot.patterns[65534].rows[65534].track, nullptr);
}

struct Rejection {
    const char* name;
    std::vector<uint8_t> blob;
    const char* message;
};

std::vector<Rejection> rejections() {
    std::vector<Rejection> cases;
    const std::vector<uint8_t> good = smallSong();
    cases.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.end() - 2), "song ends early"});
    cases.push_back({"empty", {}, "song ends early: song header"});
    {
        SongWriter w(120, 8);
        w.addMachine(14);
        auto blob = w.build();
        blob[5 + 1 + 5 + 4 + 2] = 26;  // type byte of machine 1: after the master input count and pattern count
        cases.push_back({"type byte", blob, "type byte 26"});
    }
    {
        auto blob = good;
        blob[5] = 3;  // master's type byte -> type 2
        cases.push_back({"master first", blob, "machine 0 is not the master"});
    }
    {
        SongWriter w(120, 8);
        const int m = w.addMachine(14);
        w.connect(m, m, 1.0f);
        w.setEnd(4);
        cases.push_back({"cycle", w.build(), "closes a cycle"});
    }
    {
        SongWriter w(120, 8);
        const int a = w.addMachine(14);
        w.connect(7, a, 1.0f);
        w.setEnd(4);
        cases.push_back({"input index", w.build(), "input machine 7 does not exist"});
    }
    {
        SongWriter w(120, 8);
        w.addMachine(14);
        for (int t = 0; t < 9; ++t) w.addTrack(1);
        w.setEnd(4);
        cases.push_back({"nine tracks", w.build(), "more than 8 sequence tracks"});
    }
    {
        SongWriter w(120, 8);
        w.addTrack(5);
        w.setEnd(4);
        cases.push_back({"sequence machine", w.build(), "names machine 5"});
    }
    {
        SongWriter w(120, 8);
        w.play(w.addTrack(0), 0, 0);
        w.setEnd(4);
        cases.push_back({"pattern number", w.build(), "which has 0 patterns"});
    }
    {
        SongWriter w(120, 8);
        w.addMachine(14);
        w.setEnd(4);
        auto blob = w.build();
        blob[5 + 1 + 5] = 65;  // master input count
        cases.push_back({"too many inputs", blob, "65 inputs"});
    }
    {
        SongWriter w(120, 8);
        w.addMachine(2, 1);
        w.addPattern(1, {{{}, {}}});
        w.setEnd(4);
        auto blob = w.build();
        // The first sparse block of the pattern row: count 1, index 51 (one past the end).
        std::vector<uint8_t> bad = blob;
        const size_t patternRow = bad.size() - 14 - 1 - 1;  // before the sequence: track block count, global count
        bad.insert(bad.begin() + long(patternRow), {1, 51, 0});
        bad.erase(bad.begin() + long(patternRow) + 3);
        cases.push_back({"sparse index", bad, "parameter index 51 beyond block of 51 bytes"});
    }
    {
        SongWriter w(0, 8);
        w.setEnd(4);
        cases.push_back({"tempo 0", w.build(), "tempo 0 bpm"});
    }
    // The memory a few bytes can claim is capped: 1100 sparse rows of the
    // 65535 track bytes of a noise burst, 4 bytes each in the blob.
    cases.push_back({"sparse rows past the cap", noiseBurstRows(1100, {1, 0, 100}), "more than 64 MiB"});
    {
        SongWriter w(120, 8);
        w.addPattern(0, {{{0, 0, 255, 255, 250}, {}}});
        w.setEnd(4);
        cases.push_back({"row tempo", w.build(), "ticks shorter than 128 frames"});
    }
    return cases;
}

TEST(SongLoader, RefusesBrokenSongsNamingTheProblem) {
    for (const Rejection& c : rejections()) {
        LoadedSong loaded = loadSong(c.blob, allMachines, false);
        EXPECT_FALSE(loaded.ok) << c.name;
        EXPECT_NE(loaded.error.what.find(c.message), std::string::npos)
            << c.name << ": got \"" << loaded.error.what << "\"";
        EXPECT_LE(loaded.error.offset, c.blob.size()) << c.name;
    }
}

}  // namespace
