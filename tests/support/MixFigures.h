#pragma once
// The figure tables of the song and module tests: a render with the sections
// its source marks, and figures checked against their bounds.
#include <string>
#include <vector>

#include "SectionMarks.h"
#include "SoundFigures.h"

struct MarkedRender {
    // Fails the test when the source's section marks cannot be read.
    MarkedRender(Sound rendered, const std::string& source, const std::string& fileName);

    Sound sound;
    std::vector<Section> sections;
    LoudnessMeter meter;

    // The section of that name; fails the test (and gives an empty one) when
    // there is none.
    Section section(const std::string& name) const;
    double loudness(const std::string& name) const;
    // The loudest section other than `name`.
    double loudestBesides(const std::string& name) const;
};

// One line of a table: what is measured (with its value before the
// revision), the value, and the bounds it must keep.
struct Figure {
    std::string what;
    double value, low, high;
};
void expectFigures(const std::vector<Figure>& figures);
