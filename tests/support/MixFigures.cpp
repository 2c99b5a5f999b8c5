#include "MixFigures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

std::vector<Section> markedSections(const Sound& sound, const std::string& source, const std::string& fileName) {
    std::vector<Section> sections;
    std::string error;
    if (!sectionsFromSource(source, fileName, sound.seconds(), sections, error)) ADD_FAILURE() << error;
    return sections;
}

}  // namespace

MarkedRender::MarkedRender(Sound rendered, const std::string& source, const std::string& fileName)
    : sound(std::move(rendered)), sections(markedSections(sound, source, fileName)), meter(sound) {}

Section MarkedRender::section(const std::string& name) const {
    for (const Section& s : sections)
        if (s.name == name) return s;
    ADD_FAILURE() << "no section " << name;
    return {};
}

double MarkedRender::loudness(const std::string& name) const {
    const Section s = section(name);
    return meter.integrated(s.from, s.to);
}

double MarkedRender::loudestBesides(const std::string& name) const {
    double loudest = -INFINITY;
    for (const Section& s : sections)
        if (s.name != name) loudest = std::max(loudest, meter.integrated(s.from, s.to));
    return loudest;
}

void expectFigures(const std::vector<Figure>& figures) {
    for (const Figure& f : figures) {
        EXPECT_GE(f.value, f.low) << f.what;
        EXPECT_LE(f.value, f.high) << f.what;
    }
}
