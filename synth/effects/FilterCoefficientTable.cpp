#include "FilterCoefficientTable.h"

#include <cmath>
#include <memory>

namespace {
// Cutoff f_Hz = 50^((j + 1) / 128) * 380 - 361: 30.79 Hz at step 0 up to 18,639 Hz at 127.
constexpr double cutoffBase = 50;
constexpr double cutoffExponentPerStep = 0.0078125;
constexpr double cutoffScale = 380;
constexpr double cutoffOffset = 361;
constexpr double sampleRate = 44100;
// Resonance of low-pass and high-pass: grows with the cutoff.
constexpr float inverseOf19000 = 5.2631578e-05f;
constexpr double resonanceCutoffOffset = 1.9;
constexpr double inverseOf2point9 = 0.3448275862068966;
constexpr double inverseOf127 = 0.007874015748031496;
constexpr double lowHighQScale = 160;
constexpr double bandNotchQScale = 4;
constexpr double minimumQ = 0.1;
constexpr float twoPi = 6.2831855f;
}  // namespace

FilterCoefficientTable::Entry FilterCoefficientTable::compute(int mode, int cutoffStep, int resonanceStep) {
    const double cutoffHz = std::pow(cutoffBase, (cutoffStep + 1) * cutoffExponentPerStep) * cutoffScale - cutoffOffset;
    const float f = float(cutoffHz / sampleRate);
    const bool lowOrHigh = mode < 2;
    double q;
    if (lowOrHigh) {
        const double x = (sampleRate * f * double(inverseOf19000) + resonanceCutoffOffset) * inverseOf2point9 *
                         resonanceStep * inverseOf127;
        q = x * x * x * x * lowHighQScale + minimumQ;
    } else {
        const double x = resonanceStep * inverseOf127;
        q = x * x * x * x * bandNotchQScale + minimumQ;
    }
    const double omega = double(f) * double(twoPi);
    // Sine and cosine are kept in single precision.
    const double s = float(std::sin(omega));
    const double c = float(std::cos(omega));
    const double alpha = lowOrHigh ? s / q : s * std::sinh(q * omega / s);
    const double a0 = 1 + alpha;
    const double a1 = -2.0 * c;
    const double a2 = 1 - alpha;
    double b0 = 0, b1 = 0, b2 = 0;
    switch (mode) {
    case 0:
        b0 = (1 - c) / 2.0;
        b1 = 1 - c;
        b2 = (1 - c) / 2.0;
        break;
    case 1:
        b0 = (1 + c) / 2.0;
        b1 = -(1 + c);
        b2 = (1 + c) / 2.0;
        break;
    case 2:
        b0 = alpha;
        b1 = 0;
        b2 = -alpha;
        break;
    default:
        b0 = 1;
        b1 = -2.0 * c;
        b2 = 1;
        break;
    }
    return {float(b0 / a0), float(b1 / a0), float(b2 / a0), float(-a1 / a0), float(-a2 / a0)};
}

const FilterCoefficientTable& FilterCoefficientTable::shared() {
    static const std::unique_ptr<const FilterCoefficientTable> table = [] {
        auto filled = std::make_unique<FilterCoefficientTable>();
        for (int m = 0; m < modes; ++m)
            for (int j = 0; j < steps; ++j)
                for (int k = 0; k < steps; ++k) filled->entries[(m * steps + j) * steps + k] = compute(m, j, k);
        return filled;
    }();
    return *table;
}
