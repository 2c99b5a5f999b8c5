#include "VoiceFilterTable.h"

#include <cmath>
#include <vector>

namespace {

// Cutoff curve: F = ((step + 1) / 128)^cutoffCurve * cutoffSpan + cutoffFloor Hz.
constexpr double cutoffCurve = 1.7000000476837158;
constexpr double cutoffSpan = 13000.0;
constexpr double cutoffFloor = 30.0;
constexpr float radiansPerHertz = 0.00014247586659621447f;  // 2 pi / 44100
// Low- and high-pass damping: g = (cutoffStep + 70) * resonanceStep / 197 / 127.
constexpr double oneOver197 = 0.005076142131979695;
constexpr double oneOver127 = 0.007874015748031496;
constexpr double resonanceWeight = 150.0;
constexpr double leastDamping = 0.10000000149011612;

enum { lowPass, highPass, bandPass, notch };

// The Audio EQ Cookbook designs; alpha sets the damping from the resonance step.
std::vector<BiquadCoefficients> computeTable() {
    constexpr int modeCount = VoiceFilterTable::modeCount;
    constexpr int steps = VoiceFilterTable::steps;
    constexpr int entriesPerMode = VoiceFilterTable::entriesPerMode;
    std::vector<BiquadCoefficients> table(size_t(modeCount) * entriesPerMode);
    for (int m = 0; m < modeCount; ++m) {
        for (int j = 0; j < steps; ++j) {
            const double frequency = std::pow((j + 1) * 0.0078125, cutoffCurve) * cutoffSpan + cutoffFloor;
            const float omega = float(frequency * radiansPerHertz);
            const float s = float(std::sin(double(omega)));
            const float k = float(std::cos(double(omega)));
            for (int n = 0; n < steps; ++n) {
                double alpha;
                if (m == lowPass || m == highPass) {
                    const float g = float((j + 70) * n * oneOver197 * oneOver127);
                    alpha = s / (std::pow(double(g), 4.0) * resonanceWeight + leastDamping);
                } else {
                    const float g = float(n * oneOver127);
                    alpha = s * std::sinh((std::pow(double(g), 4.0) * 4.0 + 0.1) * omega / s);
                }
                const double a0 = 1.0 + alpha;
                const double a1 = -2.0 * k;
                const double a2 = 1.0 - alpha;
                double b0, b1, b2;
                switch (m) {
                case lowPass:
                    b0 = (1.0 - k) / 2.0;
                    b1 = 1.0 - k;
                    b2 = (1.0 - k) / 2.0;
                    break;
                case highPass:
                    b0 = (1.0 + k) / 2.0;
                    b1 = -(1.0 + k);
                    b2 = (1.0 + k) / 2.0;
                    break;
                case bandPass:
                    b0 = alpha;
                    b1 = 0.0;
                    b2 = -alpha;
                    break;
                default:
                    b0 = 1.0;
                    b1 = -2.0 * k;
                    b2 = 1.0;
                    break;
                }
                table[size_t(m * entriesPerMode + j * steps + n)] = {float(b0 / a0), float(b1 / a0), float(b2 / a0),
                                                                     float(-a1 / a0), float(-a2 / a0)};
            }
        }
    }
    return table;
}

}  // namespace

const BiquadCoefficients* VoiceFilterTable::entries() {
    static const std::vector<BiquadCoefficients> table = computeTable();
    return table.data();
}
