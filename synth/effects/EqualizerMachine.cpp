#include "EqualizerMachine.h"

#include <algorithm>
#include <cmath>

#include "SampleVectors.h"

namespace {

// Gain bytes: g = (v * gainStep - gainOffset) * gainScale, log10 of the linear gain.
constexpr float gainStep = 32.251968f;  // 4096/127
constexpr double gainOffset = 4096.0;
constexpr float gainScale = 0.000390625f;  // 1/2560
// Corner bytes: omega = (v * hertzStep + lowestHertz) * radiansPerHertz.
constexpr double hertzStep = 62.95275591;
constexpr double lowestHertz = 10.0;
constexpr double radiansPerHertz = 0.0001424758612704115;  // 2 pi / 44100
constexpr double cornerGap = 0.01;                         // least distance of the high corner above the low

constexpr float initialLowCorner = 0.07123792916536331f;   // 500 Hz
constexpr float initialHighCorner = 0.35618963837623596f;  // 2500 Hz

float bandGain(uint8_t v) { return float((v * double(gainStep) - gainOffset) * double(gainScale)); }
float corner(uint8_t v) { return float((v * hertzStep + lowestHertz) * radiansPerHertz); }

// Shared part of both shelves: beta = sin(omega) * sqrt(2A), in the form
// sqrt(A^2 + 1 - (A - 1)^2) with a negative radicand taken as 0.
double shelfBeta(double a, double omega) {
    return std::sin(omega) * std::sqrt(std::max(0.0, a * a + 1.0 - (a - 1.0) * (a - 1.0)));
}

}  // namespace

EqualizerMachine::Shelf EqualizerMachine::lowShelf(float gain, float omega) {
    const double a = gain;
    const double c = std::cos(double(omega));
    const double beta = shelfBeta(a, omega);
    const double a0 = (a + 1.0) + (a - 1.0) * c + beta;
    Shelf k;
    k.b0 = float(a * ((a + 1.0) - (a - 1.0) * c + beta) / a0);
    k.b1 = float(2.0 * a * ((a - 1.0) - (a + 1.0) * c) / a0);
    k.b2 = float(a * ((a + 1.0) - (a - 1.0) * c - beta) / a0);
    k.feedback1 = float(2.0 * ((a - 1.0) + (a + 1.0) * c) / a0);
    k.feedback2 = float(-((a + 1.0) + (a - 1.0) * c - beta) / a0);
    return k;
}

EqualizerMachine::Shelf EqualizerMachine::highShelf(float gain, float omega) {
    const double a = gain;
    const double c = std::cos(double(omega));
    const double beta = shelfBeta(a, omega);
    const double a0 = (a + 1.0) - (a - 1.0) * c + beta;
    Shelf k;
    k.b0 = float(a * ((a + 1.0) + (a - 1.0) * c + beta) / a0);
    k.b1 = float(-2.0 * a * ((a - 1.0) + (a + 1.0) * c) / a0);
    k.b2 = float(a * ((a + 1.0) + (a - 1.0) * c - beta) / a0);
    k.feedback1 = float(-2.0 * ((a - 1.0) - (a + 1.0) * c) / a0);
    k.feedback2 = float(-((a + 1.0) - (a - 1.0) * c - beta) / a0);
    return k;
}

void EqualizerMachine::init(const uint8_t*, SongClock&) {
    lowShelfGain = 1.0f;
    overallGain = 1.0f;
    highShelfGain = 1.0f;
    lowCorner = initialLowCorner;
    highCorner = initialHighCorner;
    low = lowShelf(lowShelfGain, lowCorner);
    high = highShelf(highShelfGain, highCorner);
}

void EqualizerMachine::tick() {
    const uint8_t* bytes = globalParams;
    bool gainsChanged = false;
    if (bytes[Global::low] != 255) {
        lowBand = bandGain(bytes[Global::low]);
        gainsChanged = true;
    }
    if (bytes[Global::mid] != 255) {
        middleBand = bandGain(bytes[Global::mid]);
        gainsChanged = true;
    }
    if (bytes[Global::high] != 255) {
        highBand = bandGain(bytes[Global::high]);
        gainsChanged = true;
    }
    bool changed = gainsChanged;
    if (gainsChanged) {
        lowShelfGain = float(std::pow(10.0, (double(lowBand) - middleBand) * 0.5));
        overallGain = float(std::pow(10.0, double(middleBand)));
        highShelfGain = float(std::pow(10.0, (double(highBand) - middleBand) * 0.5));
    }
    if (bytes[Global::lowCorner] != 255) {
        lowCorner = corner(bytes[Global::lowCorner]);
        changed = true;
    }
    if (bytes[Global::highCorner] != 255) {
        highCorner = corner(bytes[Global::highCorner]);
        changed = true;
    }
    if (highCorner <= lowCorner) {
        highCorner = float(double(lowCorner) + cornerGap);
        changed = true;
    }
    if (changed) {
        low = lowShelf(lowShelfGain, lowCorner);
        high = highShelf(highShelfGain, highCorner);
    }
}

namespace {

// One shelf over both channels at once (left and right in the two lanes),
// a direct-form-I step per frame, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2
// summed in that order; the output stays in double for the next stage, the
// history keeps float values.
struct StereoShelf {
    Doubles2 b0, b1, b2, feedback1, feedback2;
    Doubles2 x1, x2, y1, y2;  // history, each a float's value

    StereoShelf(const EqualizerMachine::Shelf& k, const EqualizerMachine::History& left,
                const EqualizerMachine::History& right)
        : b0{k.b0, k.b0}, b1{k.b1, k.b1}, b2{k.b2, k.b2}, feedback1{k.feedback1, k.feedback1}, feedback2{k.feedback2,
                                                                                                         k.feedback2},
          x1{left.x1, right.x1}, x2{left.x2, right.x2}, y1{left.y1, right.y1}, y2{left.y2, right.y2} {}

    Doubles2 step(Doubles2 x) {
        const Doubles2 y = b0 * x + b1 * x1 + b2 * x2 + feedback1 * y1 + feedback2 * y2;
        x2 = x1;
        x1 = roundedToFloat(x);
        y2 = y1;
        y1 = roundedToFloat(y);
        return y;
    }

    void store(EqualizerMachine::History& left, EqualizerMachine::History& right) const {
        left = {float(x1[0]), float(x2[0]), float(y1[0]), float(y2[0])};
        right = {float(x1[1]), float(x2[1]), float(y1[1]), float(y2[1])};
    }
};

}  // namespace

bool EqualizerMachine::work(float* buffer, int frames, bool hasInput) {
    if (!hasInput) return false;
    StereoShelf lowShelfNow(low, lowLeft, lowRight);
    StereoShelf highShelfNow(high, highLeft, highRight);
    const double gain = overallGain;
    for (int f = 0; f < frames; ++f)
        storeFrame(buffer + 2 * f, highShelfNow.step(lowShelfNow.step(loadFrame(buffer + 2 * f))) * gain);
    lowShelfNow.store(lowLeft, lowRight);
    highShelfNow.store(highLeft, highRight);
    return true;
}

static_assert(matchesTypeTable(EqualizerMachine::layout));
const MachineKind equalizerMachineKind{EqualizerMachine::layout.type, "EqualizerMachine",
                                       createMachineOf<EqualizerMachine>, 0, &EqualizerMachine::layout};
