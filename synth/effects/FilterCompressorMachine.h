#pragma once
// Machine type 18: a stereo biquad (low-pass, high-pass, band-pass or notch, or
// none) whose coefficients come from the shared FilterCoefficientTable, with a
// soft-knee compressor whose detector follows the filtered signal. The dynamics
// mode picks what is heard: the filtered signal (0), the unfiltered input
// compressed by the filtered detector (1), or the input unchanged (any other).
#include "FilterCoefficientTable.h"
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class FilterCompressorMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { filterMode, cutoff, resonance, threshold, ratio, knee, attack, release, gain, dynamics };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::ranged("filtermode", Global::filterMode, 0, 4,
                          "0 low-pass, 1 high-pass, 2 band-pass, 3 notch, 4 and up no filter"),
        Parameter::ranged("cutoff", Global::cutoff, 0, 127,
                          "cutoff step, 30.8 Hz at 0 ... 18.6 kHz at 127 (above acts as 127)"),
        Parameter::ranged("resonance", Global::resonance, 0, 127, "resonance step (above 127 acts as 127)"),
        Parameter::plain("threshold", Global::threshold, "threshold, (v - 128) / 2 dB"),
        Parameter::plain("ratio", Global::ratio, "ratio v * 0.1 + 1 to 1: 0 none, 10 = 2:1"),
        Parameter::plain("knee", Global::knee, "soft knee half-width, v * 0.1 (natural log of the level)"),
        {"attack", Global::attack, 1, 1, 255, 0, ParameterKind::value,
         "attack time, v * 0.1 ms; 0 leaves it as it is and 255 is a value"},
        {"release", Global::release, 1, 1, 255, 0, ParameterKind::value,
         "release time, v * 0.1 ms; 0 leaves it as it is and 255 is a value"},
        Parameter::plain("gain", Global::gain, "output gain, v dB"),
        Parameter::ranged("dynamics", Global::dynamics, 0, 2,
                          "0 filtered signal, 1 input compressed by the filtered level, 2 and up input"),
    };
    static constexpr ParameterLayout layout{18, "filtercompressor", globalParameters, {}};

    // The most frames one work() call filters at a time (the engine's piece).
    static constexpr int blockFrames = 128;

    // Takes the process's coefficient table (building it if this is the first
    // machine of the type), selects mode 0 and clears the filter states.
    FilterCompressorMachine();
    // Envelope = 1.0.
    void init(const uint8_t* data, SongClock& clock) override;
    // Filter mode, cutoff, resonance, threshold, ratio, knee, attack, release,
    // output gain, dynamics mode; then the knee coefficients.
    // Attack and release take any byte but 0 (255 included).
    void tick() override;
    // Without input: the envelope decays by release^frames and the machine is
    // silent. Otherwise the block is filtered into the scratch, the envelope
    // follows the louder filtered channel, and the dynamics mode decides the output.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Selects filter mode m (4 ... 254: no filtering); a change clears the states.
    void selectFilterMode(int m);

    // Settings.
    int32_t dynamicsMode = 0;
    const FilterCoefficientTable* table = nullptr;
    const FilterCoefficientTable::Entry* currentModeTable = nullptr;
    int32_t filterMode = 0;
    // Filter state: s1, s2 per channel.
    float leftState[2] = {};
    float rightState[2] = {};
    float cutoff = 0;     // 0 ... 2 (byte / 127)
    float resonance = 0;  // 0 ... 2
    // Compressor.
    double ratio = 0;  // R: output level slope above the knee, in log units
    // The threshold starts at full scale so that a song that never sets it still
    // gets finite gains.
    double threshold = 1;         // T, 1.0 = full scale
    double inverseThreshold = 1;  // 1 / T
    double attack = 0;            // per-frame follower coefficients
    double release = 0;
    double envelope = 0;   // detector level
    double knee = 0;       // K: half-width of the knee in natural-log units
    double kneeFloor = 0;  // e^-K
    double kneeA = 0;      // (R - 1) / (4K); not finite when K = 0 (then unused)
    double kneeB = 0;      // (R + 1) / 2
    double kneeC = 0;      // (K R - K) / 4
    float outputGain = 0;  // G
    // Storage: one block of up to 128 frames.
    float scratch[2 * blockFrames];

private:
    // Filters `frames` frames of the scratch in place with one table entry.
    void filterScratch(int frames);
    // Follows the level of the filtered scratch and writes the output for one
    // dynamics mode (0, 1 or other) and, for mode 1, knee shape.
    template <int Mode, bool SoftKnee>
    void applyDynamics(float* buffer, int frames);
    void processBlock(float* buffer, int frames);
};

// Machine type 18 for the factory tables.
extern const MachineKind filterCompressorMachineKind;
