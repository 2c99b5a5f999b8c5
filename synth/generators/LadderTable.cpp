#include "LadderTable.h"

#include <cmath>
#include <vector>

namespace {
constexpr float hertzPerStep = 125.9842529296875f;    // 16000 / 127
constexpr float perNyquist = 4.535147309070453e-05f;  // 1 / 22050
constexpr float linearWeight = 3.5999999046325684f;
constexpr float squareWeight = 1.600000023841858f;
constexpr float euler = 2.7182817459106445f;
constexpr float scaleExponent = 1.3862489461898804f;
}  // namespace

const LadderCoefficients* LadderTable::entries() {
    static const std::vector<LadderCoefficients> table = [] {
        std::vector<LadderCoefficients> computed(steps);
        for (int i = 0; i < steps; ++i) {
            const float f = float(i * double(hertzPerStep) * perNyquist);
            const float k = float(double(linearWeight) * f - double(squareWeight) * (double(f) * f) - 1.0);
            const float p = float((k + 1.0) * 0.5);
            const float scale = float(std::pow(double(euler), (1.0 - p) * scaleExponent));
            computed[size_t(i)] = {scale, k, p};
        }
        return computed;
    }();
    return table.data();
}
