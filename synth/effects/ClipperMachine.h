#pragma once
// Machine type 22: distortion. Each channel is high-passed and low-passed by
// two-pole smoothing pairs, multiplied by the drive, then limited against an
// upper and a lower threshold, each with its own treatment; the result is mixed
// with the untouched input.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class ClipperMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { drive, upper, lower, upperMode, lowerMode, lowPass, highPass, dry, processed };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("drive", Global::drive, "gain before limiting, v - 32 dB"),
        Parameter::plain("upper", Global::upper, "upper threshold, (v - 200) / 4 dB from full scale"),
        Parameter::plain("lower", Global::lower, "lower threshold, (v - 200) / 4 dB from full scale (negative side)"),
        Parameter::ranged("uppermode", Global::upperMode, 0, 5,
                          "above the upper threshold: 0 clamp, 1 zero, 2 reflect, 3 quantise, 4 soften, 5 fold"),
        Parameter::ranged("lowermode", Global::lowerMode, 0, 5, "below the lower threshold: as uppermode"),
        Parameter::plain("lowpass", Global::lowPass,
                         "low-pass smoothing coefficient, about (v / 254)^2 (0 freezes the output)"),
        Parameter::plain("highpass", Global::highPass,
                         "high-pass smoothing coefficient, about (v / 254)^2 (0 passes everything)"),
        Parameter::plain("dry", Global::dry, "untouched input level, v - 64 dB"),
        Parameter::plain("processed", Global::processed, "limited signal level, v - 64 dB"),
    };
    static constexpr ParameterLayout layout{22, "clipper", globalParameters, {}};

    // Treatments of a sample beyond a threshold; mode bytes outside 1 ... 5 clamp.
    enum Treatment : int { clamp = 0, zero = 1, reflect = 2, quantise = 3, compress = 4, fold = 5 };
    static constexpr int treatmentCount = 6;

    // Two cascaded one-pole smoothers: s1 follows the input, s2 follows s1.
    struct SmoothingState {
        float s1 = 0.0f;
        float s2 = 0.0f;
    };

    // Dry and processed level 1.0, high-pass 0.01, low-pass 0.999, states cleared.
    void init(const uint8_t* data, SongClock& clock) override;
    // Applies the bytes in the order upper, lower, upper mode, lower mode,
    // drive, high-pass, low-pass, dry, processed.
    void tick() override;
    // Without input: false, nothing touched.
    bool work(float* buffer, int frames, bool hasInput) override;

    // The limiting of one sample: above the upper threshold the upper treatment,
    // then below the lower threshold the lower one. Folding needs upper > lower.
    struct Limits {
        double upper;
        double lower;
        double period;  // of the folding: 2 * (upper - lower)
    };
    template <int Mode>
    static double treatAbove(double y, const Limits& limits);
    template <int Mode>
    static double treatBelow(double y, const Limits& limits);
    // q(y): the nearest integer's low 32 bits as a signed integer, low 12 bits
    // cleared; 0 for an infinite or NaN sample.
    static double quantised(double y);
    // The distance `excess` beyond a threshold with whole fold periods removed:
    // the excess itself while it is under one period, otherwise within rounding
    // of its remainder, always in 0 ... period (NaN only for an infinite excess).
    static double foldExcess(double excess, double period) {
        const double periods = excess / period;
        // Beyond 2^52 periods the quotient has no fraction left: the exact remainder.
        if (!(periods < 4503599627370496.0)) return std::fmod(excess, period);
        const double wrapped = excess - double(int64_t(periods)) * period;
        return wrapped < 0.0 ? 0.0 : wrapped > period ? period : wrapped;
    }

    // Working values, public for inspection.
    double upperThreshold = 0.0;
    double lowerThreshold = 0.0;
    int32_t upperMode = 0;
    int32_t lowerMode = 0;
    float highPassCoefficient = 0.0f;
    float lowPassCoefficient = 0.0f;
    double drive = 0.0;
    double processedLevel = 0.0;
    double dryLevel = 0.0;

private:
    template <int Upper, int Lower>
    void render(float* buffer, int frames);
    using Renderer = void (ClipperMachine::*)(float*, int);
    template <std::size_t... Index>
    static constexpr auto rendererTable(std::integer_sequence<std::size_t, Index...>);

    SmoothingState lowPassLeft;
    SmoothingState lowPassRight;
    SmoothingState highPassLeft;
    SmoothingState highPassRight;
};

template <int Mode>
[[gnu::always_inline]] inline double ClipperMachine::treatAbove(double y, const Limits& limits) {
    const double u = limits.upper;
    if constexpr (Mode == zero) {
        return 0.0;
    } else if constexpr (Mode == reflect) {
        return u - (y - u);
    } else if constexpr (Mode == quantise) {
        return quantised(y);
    } else if constexpr (Mode == compress) {
        return u + (y - u) / (2.0 * y / u);
    } else if constexpr (Mode == fold) {
        // Reflecting at u, then at the lower threshold, and so on until the value
        // lies between them, is a triangular fold of period 2 * (u - lower): whole
        // periods are removed at once, then the last reflections are taken one by
        // one as the repeated reflection takes them.
        const double l = limits.lower;
        y = u - foldExcess(y - u, limits.period);
        // Written as selections so the compiler needs no unpredictable jumps.
        const double fromBelow = l + (l - y);
        y = y < l ? fromBelow : y;
        const double fromAbove = u - (y - u);
        y = y > u ? fromAbove : y;  // a rounding step past u reflects once more
        return y;
    } else {
        return u;
    }
}

template <int Mode>
[[gnu::always_inline]] inline double ClipperMachine::treatBelow(double y, const Limits& limits) {
    const double l = limits.lower;
    if constexpr (Mode == zero) {
        return 0.0;
    } else if constexpr (Mode == reflect) {
        return l + (l - y);
    } else if constexpr (Mode == quantise) {
        return quantised(y);
    } else if constexpr (Mode == compress) {
        return l - (l - y) / (2.0 * y / l);
    } else if constexpr (Mode == fold) {
        const double u = limits.upper;
        y = l + foldExcess(l - y, limits.period);
        const double fromAbove = u - (y - u);
        y = y > u ? fromAbove : y;
        const double fromBelow = l + (l - y);
        y = y < l ? fromBelow : y;
        return y;
    } else {
        return l;
    }
}

// Machine type 22 for the factory tables.
extern const MachineKind clipperMachineKind;
