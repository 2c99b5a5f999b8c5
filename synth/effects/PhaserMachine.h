#pragma once
// Machine type 11: a six-stage first-order allpass phaser with feedback, its
// common coefficient swept by a sine oscillator between two limits. The phased
// signal is computed from the left input only and added to both channels.
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class PhaserMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { low, high, rate, feedback, mix };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("low", Global::low, "sweep low end, v * 0.00073115644 (allpass coefficient)"),
        Parameter::plain("high", Global::high, "sweep high end, v * 0.00073115644"),
        Parameter::plain("rate", Global::rate, "sweep rate, v * 0.003935547 sweeps per second"),
        Parameter::plain("feedback", Global::feedback, "feedback, v / 254"),
        Parameter::plain("mix", Global::mix,
                         "any value sets the mix from the rate byte of the same row, rate * 0.003935547"),
    };
    static constexpr ParameterLayout layout{11, "phaser", globalParameters, {}};

    // Defaults: sweep 880 ... 3200 Hz, half a sweep per second, feedback 0.7,
    // mix 1.0, oscillator and stages at rest.
    void init(const uint8_t* data, SongClock& clock) override;
    // Sweep low end, sweep high end, sweep rate, feedback, and the mix byte,
    // which (when not 255) sets the mix from the rate byte's value.
    void tick() override;
    // Without input: silent, nothing advances. Otherwise per frame the sweep gives
    // the allpass coefficient a = (1 - c) / (1 + c), the left input plus feedback
    // runs through the six stages, and mix * output is added to both channels.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Working values.
    float feedback = 0;
    float mix = 0;
    float phase = 0;      // radians; reduced by the period at the start of a block
    float increment = 0;  // radians per frame
    float sweepLow = 0;   // coefficient c at the bottom of the sweep
    float sweepHigh = 0;  // coefficient c at the top of the sweep
    // State.
    float lastOutput = 0;  // previous frame's phased output, fed back
    float stageCoefficient = 0;
    float stageStates[6] = {};
};

// Machine type 11 for the factory tables.
extern const MachineKind phaserMachineKind;
