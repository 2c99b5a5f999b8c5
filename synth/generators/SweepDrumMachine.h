#pragma once
// Machine type 6: a pitch-sweep drum computed sample by sample on up to 24
// voices, one per track. 16 global bytes shape the sweep, the level envelope,
// the click and the volume; each track's note byte starts (or, 255, fades) its
// voice. The output is mono, written to both channels.
#include <cstdint>

#include "Machine.h"
#include "MachineFactory.h"
#include "ParameterLayout.h"
#include "SweepDrumVoice.h"

class SweepDrumMachine : public Machine {
public:
    // The global parameter bytes by position, and what each means.
    struct Global {
        enum : uint8_t {
            startFrequency,
            endFrequency,
            sweepTime,
            startLevel,
            endLevel,
            length,
            volume,
            curve,
            mode,
            unused,
            attack,
            decayEnd,
            sustain,
            click,
            clickLength,
            clickFrequency
        };
    };
    static constexpr Parameter globalParameters[] = {
        Parameter::plain("startfreq", Global::startFrequency, "tone start, 80 + v * 520/254 Hz (80 ... 600)"),
        Parameter::plain("endfreq", Global::endFrequency, "tone end, 20 + v * 380/254 Hz (20 ... 400)"),
        Parameter::plain("sweeptime", Global::sweepTime, "sweep time, 10 + v * 290/254 ms (10 ... 300)"),
        Parameter::plain("startlevel", Global::startLevel, "mode 0: tone level at the start, v * 32767/254"),
        Parameter::plain("endlevel", Global::endLevel, "mode 0: tone level at the end of the note, v * 32767/254"),
        Parameter::plain("length", Global::length, "note length, 10 + v * 490/254 ms (10 ... 500)"),
        Parameter::plain("volume", Global::volume, "volume, v / 254"),
        Parameter::ranged("curve", Global::curve, 0, 3,
                          "sweep: 0 straight, 1 fast start going half as far again, 2 slowing down, 3 and up none"),
        Parameter::ranged("mode", Global::mode, 0, 1,
                          "0 fixed pitch with a level ramp; 1 and up pitch from the note, attack-decay-release"),
        Parameter::plain("unused", Global::unused, "stored, no effect"),
        Parameter::ranged("attack", Global::attack, 0, 100, "attack end, percent of the note length (0 = no attack)"),
        Parameter::ranged("decayend", Global::decayEnd, 0, 100, "decay end, percent of the note length"),
        Parameter::ranged("sustain", Global::sustain, 0, 100, "level after the decay, percent of full"),
        Parameter::ranged("click", Global::click, 0, 200,
                          "click against tone, v - 100: below 0 a quieter click, above 0 a quieter tone"),
        Parameter::plain("clicklength", Global::clickLength, "click length, v tenths of a millisecond (0 = no click)"),
        Parameter::plain("clickfreq", Global::clickFrequency, "click frequency, 220 + v * 5780/254 Hz (220 ... 6000)"),
    };

    // The bytes of one track by position, and what each means.
    struct Track {
        enum : uint8_t { note, unused };
    };
    static constexpr Parameter trackParameters[] = {
        {"note", Track::note, 1, 1, 254, noNote, ParameterKind::semitoneNote,
         "note-on, semitones from C-3 (48 plays the set frequencies; mode 0 ignores the pitch), off = fade out"},
        Parameter::plain("unused", Track::unused, "not read"),
    };
    static constexpr ParameterLayout layout{6, "sweepdrum", globalParameters, trackParameters};

    static constexpr int voiceCount = 24;
    static constexpr int globalByteCount = layoutBytes(globalParameters);

    // Clears the raw values.
    void init(const uint8_t* data, SongClock& clock) override;
    // Global bytes to raw values, derived settings when any byte was stored,
    // then each track's note byte.
    void tick() override;
    // Clears the buffer and adds every sounding voice; always returns true.
    bool work(float* buffer, int frames, bool hasInput) override;

    // Recomputes `settings` from the raw values.
    void deriveSettings();

    SweepDrumVoice voices[voiceCount];
    SweepDrumSettings settings;
    int32_t raw[globalByteCount] = {};  // parameter values after the byte scaling
};

// Machine type 6 for the factory tables.
extern const MachineKind sweepDrumMachineKind;
