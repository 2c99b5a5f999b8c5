#pragma once
// Machine type 0: holds the tempo and is the root of the graph. It makes no
// sound itself; the player mixes its inputs with the song's left/right gains.
#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"

class MasterMachine : public Machine {
public:
    // The master's own bytes by position, and what each means.
    struct Global {
        enum : uint8_t { unused0, unused1, beatsPerMinute, ticksPerBeat = 4 };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("unused0", Global::unused0, "not used by the engine"),
        Parameter::plain("unused1", Global::unused1, "not used by the engine"),
        {"bpm", Global::beatsPerMinute, 2, 1, 65534, 65535, ParameterKind::value, "tempo in beats per minute"},
        Parameter::ranged("ticksperbeat", Global::ticksPerBeat, 1, 254, "ticks (pattern rows) per beat"),
    };

    // A row holds one byte per master input, and what it means.
    struct Track {
        enum : uint8_t { input };
    };
    static constexpr Parameter trackParameters[] = {
        Parameter::plain("input", Track::input,
                         "the row's byte for one master input, in input order; recorded, not applied"),
    };
    static constexpr ParameterLayout layout{0, "master", globalParameters, trackParameters};

    // Keeps the player's clock, which the master sets.
    void init(const uint8_t* data, SongClock& clock) override;
    // The first call (while the song's machines are created, with the initial
    // bytes) only keeps those bytes; the second first loads the tempo from
    // them; every call from the second on applies the row's tempo bytes and
    // recomputes the clock's samplesPerTick.
    void tick() override;

    int32_t ticksPerBeat = 0;
    int32_t beatsPerMinute = 0;

private:
    SongClock* clock_ = nullptr;
    const uint8_t* initialBytes_ = nullptr;  // set by the first call
    bool tempoLoaded_ = false;
};

// Machine type 0 for the factory tables.
extern const MachineKind masterMachineKind;
