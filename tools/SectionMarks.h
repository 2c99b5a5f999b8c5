#pragma once
// The sections of a piece for its figures (tools/SoundFigures.h): from the
// marks its source carries, or from times given on the command line.
#include <string>
#include <vector>

// A named stretch of the piece, in seconds.
struct Section {
    std::string name;
    double from = 0;
    double to = 0;
};

// The sections a source marks with comment lines `# section POSITION NAME`:
// in a song source POSITION is a tick (timed by its `tempo` line), in a module
// source an order position (timed by playing the module's first pass, to
// within the 20 ms block in which it begins). Each
// runs to the next; the last to `endSeconds`. False with `error` when the
// source has no marks or cannot be read.
bool sectionsFromSource(const std::string& text, const std::string& fileName, double endSeconds,
                        std::vector<Section>& sections, std::string& error);
// Sections given as NAME@SECONDS entries separated by commas ("intro@0,build@13.8").
bool sectionsFromTimes(const std::string& list, double endSeconds, std::vector<Section>& sections, std::string& error);
