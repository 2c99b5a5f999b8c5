#include "ClipperMachine.h"

#include <cmath>

#include "SampleVectors.h"

namespace {

constexpr double decibelToExponent = 0.05;  // 10^(dB * 0.05) is the linear gain
constexpr int driveZero = 32;               // drive byte of 0 dB
constexpr int thresholdZero = 200;          // threshold byte of full scale
constexpr double thresholdStep = 0.25;      // dB per threshold step
constexpr double fullScale = 32768.0;
constexpr int levelZero = 64;  // dry and processed level byte of 0 dB

// Smoothing coefficient k(v) = (sqrt(0.999) * v * coefficientStep * coefficientScale)^2.
constexpr float coefficientStep = 3.937008f;         // 1000/254
constexpr double coefficientScale = 0.000999000999;  // 1/1001

constexpr float initialHighPass = 0.01f;
constexpr float initialLowPass = 0.999f;

double decibels(double db) { return std::pow(10.0, db * decibelToExponent); }

float smoothingCoefficient(uint8_t v) {
    const double root = std::sqrt(0.999) * v * double(coefficientStep) * coefficientScale;
    return float(root * root);
}

ClipperMachine::Treatment treatmentOf(int32_t mode) {
    return mode >= 1 && mode <= 5 ? ClipperMachine::Treatment(mode) : ClipperMachine::clamp;
}

// Both smoothers advance; returns the low-pass output s2.
double smooth(ClipperMachine::SmoothingState& state, double k, double x) {
    state.s1 = float(k * x + (1.0 - k) * state.s1);
    state.s2 = float((1.0 - k) * state.s2 + k * state.s1);
    return state.s2;
}

}  // namespace

double ClipperMachine::quantised(double y) {
    if (!std::isfinite(y)) return 0.0;  // no integer to take bits from
    // The remainder by 2^32 is exact and keeps the low 32 bits of the integer,
    // however large it is.
    const double low = std::fmod(std::nearbyint(y), 4294967296.0);
    const int32_t bits = int32_t(uint32_t(int64_t(low)));
    return double(bits & -4096);
}

void ClipperMachine::init(const uint8_t*, SongClock&) {
    dryLevel = 1.0;
    processedLevel = 1.0;
    highPassCoefficient = initialHighPass;
    lowPassCoefficient = initialLowPass;
    lowPassLeft = lowPassRight = highPassLeft = highPassRight = SmoothingState{};
}

void ClipperMachine::tick() {
    const uint8_t* bytes = globalParams;
    if (bytes[Global::upper] != 255)
        upperThreshold = decibels((bytes[Global::upper] - thresholdZero) * thresholdStep) * fullScale;
    if (bytes[Global::lower] != 255)
        lowerThreshold = decibels((bytes[Global::lower] - thresholdZero) * thresholdStep) * -fullScale;
    if (bytes[Global::upperMode] != 255) upperMode = bytes[Global::upperMode];
    if (bytes[Global::lowerMode] != 255) lowerMode = bytes[Global::lowerMode];
    if (bytes[Global::drive] != 255) drive = decibels(bytes[Global::drive] - driveZero);
    if (bytes[Global::highPass] != 255) highPassCoefficient = smoothingCoefficient(bytes[Global::highPass]);
    if (bytes[Global::lowPass] != 255) lowPassCoefficient = smoothingCoefficient(bytes[Global::lowPass]);
    if (bytes[Global::dry] != 255) dryLevel = decibels(bytes[Global::dry] - levelZero);
    if (bytes[Global::processed] != 255) processedLevel = decibels(bytes[Global::processed] - levelZero);
}

namespace {

// Treatments written as arithmetic alone run both channels in the two lanes
// of a vector; quantising and folding take the scalar loop.
constexpr bool inLanes(int mode) {
    return mode == ClipperMachine::clamp || mode == ClipperMachine::zero || mode == ClipperMachine::reflect ||
           mode == ClipperMachine::compress;
}

// The smoothers of both channels at once: smooth() in each lane.
Doubles2 smoothLanes(Doubles2& s1, Doubles2& s2, double k, Doubles2 x) {
    s1 = roundedToFloat(k * x + (1.0 - k) * s1);
    s2 = roundedToFloat((1.0 - k) * s2 + k * s1);
    return s2;
}

// treatAbove and treatBelow on both lanes (for the lane treatments); the
// caller keeps the lanes that are not beyond the threshold.
template <int Mode>
Doubles2 aboveLanes(Doubles2 y, double u) {
    if constexpr (Mode == ClipperMachine::zero) return Doubles2{};
    else if constexpr (Mode == ClipperMachine::reflect) return u - (y - u);
    else if constexpr (Mode == ClipperMachine::compress) return u + (y - u) / (2.0 * y / u);
    else return Doubles2{u, u};
}

template <int Mode>
Doubles2 belowLanes(Doubles2 y, double l) {
    if constexpr (Mode == ClipperMachine::zero) return Doubles2{};
    else if constexpr (Mode == ClipperMachine::reflect) return l + (l - y);
    else if constexpr (Mode == ClipperMachine::compress) return l - (l - y) / (2.0 * y / l);
    else return Doubles2{l, l};
}

}  // namespace

template <int Upper, int Lower>
void ClipperMachine::render(float* buffer, int frames) {
    if constexpr (inLanes(Upper) && inLanes(Lower)) {
        const double upper = upperThreshold, lower = lowerThreshold;
        const double highPass = highPassCoefficient;
        const double lowPass = lowPassCoefficient;
        const double driveNow = drive, processed = processedLevel, dry = dryLevel;
        Doubles2 high1 = {highPassLeft.s1, highPassRight.s1}, high2 = {highPassLeft.s2, highPassRight.s2};
        Doubles2 low1 = {lowPassLeft.s1, lowPassRight.s1}, low2 = {lowPassLeft.s2, lowPassRight.s2};
        for (int f = 0; f < frames; ++f) {
            const Doubles2 in = loadFrame(buffer + 2 * f);
            Doubles2 y = in - smoothLanes(high1, high2, highPass, in);
            y = smoothLanes(low1, low2, lowPass, y) * driveNow;
            // Treated only when a lane is beyond (mostly neither is; softening divides).
            if (const auto beyond = y > upper; beyond[0] || beyond[1]) y = beyond ? aboveLanes<Upper>(y, upper) : y;
            if (const auto beyond = y < lower; beyond[0] || beyond[1]) y = beyond ? belowLanes<Lower>(y, lower) : y;
            storeFrame(buffer + 2 * f, y * processed + in * dry);
        }
        highPassLeft = {float(high1[0]), float(high2[0])};
        highPassRight = {float(high1[1]), float(high2[1])};
        lowPassLeft = {float(low1[0]), float(low2[0])};
        lowPassRight = {float(low1[1]), float(low2[1])};
        return;
    }
    const Limits limits{upperThreshold, lowerThreshold, 2.0 * (upperThreshold - lowerThreshold)};
    const double highPass = highPassCoefficient;
    const double lowPass = lowPassCoefficient;
    SmoothingState* highPassState[2] = {&highPassLeft, &highPassRight};
    SmoothingState* lowPassState[2] = {&lowPassLeft, &lowPassRight};
    for (int f = 0; f < frames; ++f) {
        const double in[2] = {buffer[2 * f], buffer[2 * f + 1]};
        double y[2];
        for (int c = 0; c < 2; ++c) y[c] = in[c] - smooth(*highPassState[c], highPass, in[c]);
        for (int c = 0; c < 2; ++c) y[c] = smooth(*lowPassState[c], lowPass, y[c]) * drive;
        for (int c = 0; c < 2; ++c) {
            if (y[c] > limits.upper) y[c] = treatAbove<Upper>(y[c], limits);
            if (y[c] < limits.lower) y[c] = treatBelow<Lower>(y[c], limits);
            buffer[2 * f + c] = float(y[c] * processedLevel + in[c] * dryLevel);
        }
    }
}

template <std::size_t... Index>
constexpr auto ClipperMachine::rendererTable(std::integer_sequence<std::size_t, Index...>) {
    return std::array<Renderer, sizeof...(Index)>{
        &ClipperMachine::render<int(Index / treatmentCount), int(Index % treatmentCount)>...};
}

bool ClipperMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) return false;
    // One specialised loop per pair of treatments, chosen once per block.
    static constexpr auto table =
        rendererTable(std::make_integer_sequence<std::size_t, treatmentCount * treatmentCount>{});
    Treatment upper = treatmentOf(upperMode);
    Treatment lower = treatmentOf(lowerMode);
    // Thresholds never set (both 0) leave nothing to fold into: the sample goes to
    // the threshold, which is what clamping gives.
    if (!(upperThreshold > lowerThreshold)) {
        if (upper == fold) upper = clamp;
        if (lower == fold) lower = clamp;
    }
    (this->*table[upper * treatmentCount + lower])(buffer, frames);
    return true;
}

static_assert(matchesTypeTable(ClipperMachine::layout));
const MachineKind clipperMachineKind{ClipperMachine::layout.type, "ClipperMachine", createMachineOf<ClipperMachine>, 0,
                                     &ClipperMachine::layout};
