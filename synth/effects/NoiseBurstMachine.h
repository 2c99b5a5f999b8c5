#pragma once
// Machine type 7: a percussive noise source. A trigger on the first track
// starts three short bursts of coarse shift-register noise, 546 frames apart,
// then an exponentially decaying noise tail; the noise drives a state-variable
// filter whose high-pass output, scaled by the trigger's velocity, goes to
// both channels. Its input is ignored.
#include <cstdint>

#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class NoiseBurstMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { frequency, tail };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("frequency", Global::frequency, "filter frequency, v / 128"),
        Parameter::plain("tail", Global::tail,
                         "noise tail of v * 2048 frames after the three bursts (0 = bursts only)"),
    };

    // The bytes of one track by position, and what each means.
    struct Track {
        enum : uint8_t { trigger };
    };
    static constexpr Parameter trackParameters[] = {
        Parameter::plain("trigger", Track::trigger,
                         "starts the sound at velocity v / 254 (only the first track is read)"),
    };
    static constexpr ParameterLayout layout{7, "noiseburst", globalParameters, trackParameters};

    static constexpr int32_t burstSpacing = 546;     // frames between burst starts
    static constexpr int32_t burstsEnd = 1638;       // three burst spacings: the tail starts here
    static constexpr int32_t startPosition = 65536;  // before the first trigger
    // The filter's state shrinks by the factor sqrt(1 - 0.75 f + f^2) per frame:
    // at f = 0.75 that is 1 (an undamped ring) and above it the sound grows
    // without bound. The coefficient stops at byte 95's value, where the ring
    // loses 1 - 1/e of its level in 344 frames and 60 dB in 2376 (54 ms).
    static constexpr double largestStableF = 0.7421875;

    // Seeds the generator, parks the position past the sound and clears the filter.
    void init(const uint8_t* data, SongClock& clock) override;
    // Filter frequency, tail length; the first track's trigger byte starts the
    // sound with its velocity.
    void tick() override;
    // Renders the running sound; false once it is over (buffer untouched).
    bool work(float* buffer, int frames, bool hasInput) override;

    // One step of the 32-bit shift register; the noise word is its low 16 bits.
    void stepNoise();

    float level = 0.0f;  // velocity of the last trigger
    double f = 0.0;      // filter coefficient
    int32_t endPosition = 0;
    int32_t position = 0;  // frames since the last trigger
    int32_t noiseWord = 0;
    double amplitude = 0.0;   // envelope of the excitation
    double excitation = 0.0;  // held noise value fed to the filter
    double low = 0.0;
    double high = 0.0;
    double band = 0.0;
    double decay = 0.0;  // per-frame tail factor
    uint32_t generatorState = 0;
};

// Machine type 7 for the factory tables.
extern const MachineKind noiseBurstMachineKind;
