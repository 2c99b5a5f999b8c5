#pragma once
// Machine type 14: stereo reverberator. A mono sum of the input feeds eight
// parallel damped combs and four series allpasses per channel; the output mixes
// the two wet channels (direct and crossed) with the dry input. After the input
// stops, the tail is rendered for a length derived from the room size, then the
// machine reports silence.
#include "AllpassFilter.h"
#include "CombFilter.h"
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class ReverbMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { room, damping, wet, dry, width };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("room", Global::room, "room size 0.7 + v / 255 * 0.28 (tail 0.7 s at 0, 11 s at 254)"),
        Parameter::plain("damping", Global::damping, "damping, (v - 1) / 254 * 0.4"),
        Parameter::plain("wet", Global::wet, "reverb level, v / 128 * 3"),
        Parameter::plain("dry", Global::dry, "input level, v / 128 * 2"),
        Parameter::plain("width", Global::width, "stereo width, v / 128"),
    };
    static constexpr ParameterLayout layout{14, "reverb", globalParameters, {}};

    static constexpr int combCount = 8;
    static constexpr int allpassCount = 4;
    static constexpr int storageSize = 25450;  // all 24 delay lines

    // Clears the lines, gives every filter its line, sets the allpass feedbacks.
    void init(const uint8_t* data, SongClock& clock) override;
    // Bytes: 0 room size, 1 damping, 2 wet level, 4 stereo width, 3 dry level.
    void tick() override;
    // Without input renders the tail while the countdown at entry is >= 0.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Working values, public for inspection.
    float roomSize = 0.0f;
    float damping = 0.0f;
    float wetLevel = 0.0f;
    float stereoWidth = 0.0f;
    float wet1 = 0.0f;  // gain of each channel's own wet signal
    float wet2 = 0.0f;  // gain of the other channel's wet signal
    float dryLevel = 0.0f;
    int32_t tailLength = 0;     // frames
    int32_t tailCountdown = 0;  // frames of tail still to render
    // Whether blocks run the build of render() for processors with AVX: the
    // same operations on wider registers, so the same bits. On where the
    // processor has AVX.
    bool wide = wideSupported();

    static bool wideSupported();

private:
    // At most maxPieceFrames frames (shorter than every line); without input
    // the input is taken as silence. Inlined into the two builds below.
    void render(float* buffer, int frames, bool hasInput);
    void renderNarrow(float* buffer, int frames, bool hasInput);
    void renderWide(float* buffer, int frames, bool hasInput);

    CombFilter combLeft[combCount];
    CombFilter combRight[combCount];
    AllpassFilter allpassLeft[allpassCount];
    AllpassFilter allpassRight[allpassCount];
    float storage[storageSize];
};

// Machine type 14 for the factory tables.
extern const MachineKind reverbMachineKind;
