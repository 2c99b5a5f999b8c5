#pragma once
// Machine type 9: stereo feedback echo. One delay time T drives both channels:
// the left line repeats every T + T div 2 frames, the right every T frames, both
// read at one shared position. T comes from the time byte (free mode) or from a
// number of song ticks (synchronised mode). Renders its echoes with or without
// input.
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class EchoMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t { time, feedback, dry, wet, mode, syncLength };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("time", Global::time,
                         "delay T = v * 173.62 frames (up to 1 s): right repeats every T, left every 1.5 T"),
        Parameter::plain("feedback", Global::feedback, "feedback gain, v / 256"),
        Parameter::plain("dry", Global::dry, "input level, v / 254"),
        Parameter::plain("wet", Global::wet, "echo level, v / 254"),
        Parameter::ranged("mode", Global::mode, 0, 1,
                          "0 time from the time byte, 1 tick-synchronised; a time byte applies it"),
        Parameter::plain("synclength", Global::syncLength,
                         "synchronised mode: T = 2 * v ticks (needs a time byte in a pattern row)"),
    };
    static constexpr ParameterLayout layout{9, "echo", globalParameters, {}};

    static constexpr int32_t lineLength = 80000;
    static constexpr int32_t writeStart = 79992;  // left write position for every delay

    // Clears the lines; 11025-frame delay, feedback 0.5, dry 1.0, wet 0.5.
    // Keeps the clock for the synchronised delay.
    void init(const uint8_t* data, SongClock& clock) override;
    // Applies the bytes in the order time, dry, feedback, sync length, mode,
    // wet; a time byte moves the positions.
    void tick() override;
    // Always true.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Sets the three positions for a delay of `delay` frames, keeping each inside
    // the line (held at 0 when the delay is too long for the line).
    void setPositions(int64_t delay);

    // Positions, public for inspection: left delay = leftWritePosition - readPosition.
    int32_t readPosition = 0;
    int32_t leftWritePosition = 0;
    int32_t rightWritePosition = 0;
    float delayTime = 0.0f;     // T in frames
    float feedbackByte = 0.0f;  // 0 ... 254, gain / 256
    float dryByte = 0.0f;       // byte * 1.007874, gain / 256
    float wetByte = 0.0f;       // byte * 1.007874, gain / 256
    int32_t syncLength = 0;     // ticks, T = 2 * syncLength * samplesPerTick
    int32_t timingMode = 0;     // 0 free, 1 synchronised, other: positions stay

private:
    template <bool HasInput>
    void render(float* buffer, int frames);

    const SongClock* clock_ = nullptr;
    float leftLine[lineLength];
    float rightLine[lineLength];
};

// Machine type 9 for the factory tables.
extern const MachineKind echoMachineKind;
