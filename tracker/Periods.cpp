#include "Periods.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t LinearBasePeriod = 7680;  // note 0 at finetune 0
constexpr int32_t LinearSemitone = 64;
constexpr int32_t LinearFinetuneStep = 4;  // period units per 16th of a semitone
constexpr double ReferenceFrequency = 8363.0;
constexpr double ReferenceAmigaPeriod = 1712.0;  // C-4
constexpr double LinearReferencePeriod = 4608.0;

// The standard Amiga period table: one octave in 8ths of a semitone, from
// C at finetune -128 (B of the octave below) to B at finetune 112.
constexpr int AmigaSteps = 96;
constexpr uint16_t AmigaPeriods[AmigaSteps] = {
    907, 900, 894, 887, 881, 875, 868, 862, 856, 850, 844, 838, 832, 826, 820, 814, 808, 802, 796, 791,
    785, 779, 774, 768, 762, 757, 752, 746, 741, 736, 730, 725, 720, 715, 709, 704, 699, 694, 689, 684,
    678, 675, 670, 665, 660, 655, 651, 646, 640, 636, 632, 628, 623, 619, 614, 610, 604, 601, 597, 592,
    588, 584, 580, 575, 570, 567, 563, 559, 555, 551, 547, 543, 538, 535, 532, 528, 524, 520, 516, 513,
    508, 505, 502, 498, 494, 491, 487, 484, 480, 477, 474, 470, 467, 463, 460, 457};

// The table's period `step` 8ths of a semitone above C-0 at finetune -128,
// in the units of C-4 = 1712: each octave halves it.
double amiga_step(int step) { return AmigaPeriods[step % AmigaSteps] * 32.0 / double(1 << (step / AmigaSteps)); }

int clamp_note(int note) { return std::clamp(note, 0, HighestNote); }

}  // namespace

int32_t note_period(FrequencyTable table, int note, int finetune) {
    const int fine = finetune >> 3;  // -16..15
    note = clamp_note(note);
    if (table == FrequencyLinear) return LinearBasePeriod - note * LinearSemitone - fine * LinearFinetuneStep;
    // In 16ths of a semitone from C-0 at finetune -128; odd 16ths lie halfway
    // between two steps of the table.
    const int sixteenths = note * 16 + 16 + fine;
    const int step = sixteenths / 2;
    const double period = sixteenths % 2 == 0 ? amiga_step(step) : (amiga_step(step) + amiga_step(step + 1)) / 2;
    return int32_t(period);
}

int32_t nearest_note_period(FrequencyTable table, int32_t period, int finetune, int semitones) {
    int note = 0;
    if (table == FrequencyLinear) {
        // Semitones above note 0, halfway rounding down.
        const int32_t above = note_period(table, 0, finetune) - period;
        note = int(std::floor((above + LinearSemitone / 2 - 1) / double(LinearSemitone)));
    } else {
        // Periods fall as notes rise: the first note at or above the period's pitch ...
        while (note < HighestNote && note_period(table, note, finetune) > period) ++note;
        // ... or the one below it, when nearer or as near.
        if (note > 0 && note_period(table, note - 1, finetune) - period <= period - note_period(table, note, finetune))
            --note;
    }
    return note_period(table, note + semitones, finetune);
}

double period_frequency(FrequencyTable table, double period) {
    if (table == FrequencyLinear) return ReferenceFrequency * std::exp2((LinearReferencePeriod - period) / 768.0);
    return ReferenceFrequency * ReferenceAmigaPeriod / std::max(period, 1.0);
}
