#include "WaveBank.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Pi to ten significant digits: the bank is defined with this value, not the
// full-precision one, and its entries depend on it.
constexpr double tenDigitPi = 3.141592654;
constexpr double peak = 32767.0;

// Rounds one term to the nearest integer, ties to even.
int16_t term(double value) { return int16_t(std::lrint(value)); }

// Every term of a harmonic sum is rounded on its own and added to the 16-bit
// entry; the sine is written directly. Block b sums the harmonics below
// 256 >> b: each term is computed once and added to every block that has its
// harmonic (the same sums, wrapping at 16 bits in the same order).
std::vector<int16_t> computeBank() {
    constexpr int blockCount = WaveBank::blockCount;
    constexpr int blockLength = WaveBank::blockLength;
    constexpr int tableLength = WaveBank::tableLength;
    std::vector<int16_t> bank(std::size_t(blockCount) * blockLength, 0);
    auto table = [&bank](int block, int waveform) {
        return bank.data() + block * blockLength + waveform * tableLength;
    };
    // The blocks whose sums take harmonic h: 0 ... blocksWith(h) - 1.
    auto blocksWith = [](int h) {
        int blocks = 0;
        while (blocks < blockCount && h < (256 >> blocks)) ++blocks;
        return blocks;
    };

    const double radiansPerEntry = tenDigitPi / 1024.0;
    const double quarterTurn = tenDigitPi / 2.0;
    const double piSquared = tenDigitPi * tenDigitPi;
    int16_t* sine = table(0, WaveBank::sine);
    for (int j = 0; j < tableLength; ++j) sine[j] = term(std::sin(j * radiansPerEntry) * peak);
    for (int block = 1; block < blockCount; ++block) std::copy(sine, sine + tableLength, table(block, WaveBank::sine));
    int16_t terms[tableLength];
    for (int h = 1; h < 256; ++h) {
        const double amplitude = peak / (h * tenDigitPi);
        for (int j = 0; j < tableLength; ++j) terms[j] = term(std::sin(double(j * h) * radiansPerEntry) * amplitude);
        for (int block = 0; block < blocksWith(h); ++block) {
            int16_t* saw = table(block, WaveBank::sawtooth);
            for (int j = 0; j < tableLength; ++j) saw[j] = int16_t(saw[j] + terms[j]);
        }
    }
    // Odd harmonics, each read a quarter cycle later (the cosine at 512 + j).
    int16_t triangleTerms[tableLength];
    for (int h = 1; h < 256; h += 2) {
        const double s = std::sin(h * quarterTurn);
        const double squareAmplitude = (65534.0 / (h * tenDigitPi)) * s;
        const double triangleAmplitude = 131068.0 / (double(h * h) * piSquared);
        for (int j = 0; j < tableLength; ++j) {
            const double cs = std::cos(double(h * (512 + j)) * radiansPerEntry);
            terms[j] = term(cs * squareAmplitude);
            triangleTerms[j] = term(cs * triangleAmplitude);
        }
        for (int block = 0; block < blocksWith(h); ++block) {
            int16_t* square = table(block, WaveBank::square);
            int16_t* triangle = table(block, WaveBank::triangle);
            for (int j = 0; j < tableLength; ++j) {
                square[j] = int16_t(square[j] + terms[j]);
                triangle[j] = int16_t(triangle[j] + triangleTerms[j]);
            }
        }
    }
    return bank;
}

}  // namespace

const int16_t* WaveBank::entries() {
    static const std::vector<int16_t> bank = computeBank();
    return bank.data();
}
