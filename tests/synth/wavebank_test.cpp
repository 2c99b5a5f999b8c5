// The band-limited wavetable bank: known entries and extremes.
#include <gtest/gtest.h>

#include <algorithm>

#include "WaveBank.h"

namespace {

TEST(WaveBank, KnownEntries) {
    struct Case {
        int block, waveform;
        int expected[6];  // at j = 1, 256, 512, 1024, 1536, 2047
    };
    const int positions[6] = {1, 256, 512, 1024, 1536, 2047};
    const Case cases[] = {
        {0, WaveBank::sine, {101, 23170, 32767, 0, -32767, -101}},
        {0, WaveBank::sawtooth, {7893, 12235, 8169, 0, -8169, -7893}},
        {0, WaveBank::square, {-7919, -16325, -16342, 0, 16342, 7919}},
        {0, WaveBank::triangle, {-30, -8191, -16350, 0, 16350, 30}},
        {7, WaveBank::sawtooth, {32, 7375, 10430, 0, -10430, -32}},
        {7, WaveBank::square, {-64, -14750, -20860, 0, 20860, 64}},
        {7, WaveBank::triangle, {-41, -9390, -13280, 0, 13280, 41}},
    };
    for (const Case& c : cases) {
        const int16_t* table = WaveBank::table(c.block, c.waveform);
        for (int p = 0; p < 6; ++p)
            EXPECT_EQ(table[positions[p]], c.expected[p])
                << "block " << c.block << " waveform " << c.waveform << " j " << positions[p];
    }
}

TEST(WaveBank, Block0ExtremesAndLayout) {
    struct Case {
        int waveform, peak;
    };
    for (const Case c :
         {Case{WaveBank::sawtooth, 19251}, Case{WaveBank::square, 19315}, Case{WaveBank::triangle, 16350}}) {
        const int16_t* table = WaveBank::table(0, c.waveform);
        const auto [low, high] = std::minmax_element(table, table + WaveBank::tableLength);
        EXPECT_EQ(*high, c.peak) << c.waveform;
        EXPECT_EQ(*low, -c.peak) << c.waveform;
    }
    // Tables follow each other: block o, waveform w at o * 8192 + w * 2048.
    EXPECT_EQ(WaveBank::table(3, 2) - WaveBank::table(0, 0), 3 * 8192 + 2 * 2048);
    // The sine is the same in every block.
    EXPECT_TRUE(std::equal(WaveBank::table(0, 0), WaveBank::table(0, 0) + 2048, WaveBank::table(7, 0)));
}

}  // namespace
