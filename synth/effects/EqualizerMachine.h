#pragma once
// Machine type 16: three-band tone control. A low-shelf and a high-shelf biquad
// (slope 1) in series per channel, then an overall gain that sets the middle
// band; the low and high parameters are the absolute gains below the low corner
// and above the high corner.
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class EqualizerMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { low, mid, high, lowCorner, highCorner };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("low", Global::low, "gain below the low corner, (v - 127) * 32 / 127 dB"),
        Parameter::plain("mid", Global::mid, "gain of the middle band and overall, (v - 127) * 32 / 127 dB"),
        Parameter::plain("high", Global::high, "gain above the high corner, (v - 127) * 32 / 127 dB"),
        Parameter::plain("lowcorner", Global::lowCorner, "low corner, 10 + v * 62.95 Hz (10 ... 16000)"),
        Parameter::plain("highcorner", Global::highCorner,
                         "high corner, 10 + v * 62.95 Hz (kept above the low corner)"),
    };
    static constexpr ParameterLayout layout{16, "equalizer", globalParameters, {}};

    // Feedback coefficients are stored negated (-a1/a0, -a2/a0) so every term adds.
    struct Shelf {
        float feedback1 = 0.0f;
        float feedback2 = 0.0f;
        float b0 = 0.0f;
        float b1 = 0.0f;
        float b2 = 0.0f;
    };
    // Direct-form-I history of one shelf in one channel.
    struct History {
        float x1 = 0.0f;
        float x2 = 0.0f;
        float y1 = 0.0f;
        float y2 = 0.0f;
    };

    // Flat response, corners at 500 Hz and 2500 Hz.
    void init(const uint8_t* data, SongClock& clock) override;
    // The three band gains, then the two corner frequencies.
    void tick() override;
    // Without input: false, nothing touched.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Shelf coefficients for gain `a` (square root of the linear shelf gain) at
    // corner `omega` (radians per sample).
    static Shelf lowShelf(float a, float omega);
    static Shelf highShelf(float a, float omega);

    // Working values, public for inspection.
    float lowShelfGain = 0.0f;   // A of the low shelf
    float overallGain = 0.0f;    // G
    float highShelfGain = 0.0f;  // A of the high shelf
    float lowBand = 0.0f;        // band gains as log10 of the linear gain
    float middleBand = 0.0f;
    float highBand = 0.0f;
    float lowCorner = 0.0f;  // radians per sample
    float highCorner = 0.0f;
    Shelf low;
    Shelf high;

private:
    History lowLeft;
    History highLeft;
    History lowRight;
    History highRight;
};

// Machine type 16 for the factory tables.
extern const MachineKind equalizerMachineKind;
