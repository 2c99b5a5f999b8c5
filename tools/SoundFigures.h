#pragma once
// Figures of a rendered piece, the way a mixing engineer reads a master:
// loudness (ITU-R BS.1770 with K-weighting and gating) over the whole piece
// and per section, loudness range (EBU Tech 3342), the share of energy below
// a frequency, the spectral slope over the octaves from 125 Hz to 8 kHz, the
// stereo image (side against mid, left against right), clicks (single sample
// steps far above the steps around them) and the pitch of a solo note
// against equal temperament (A4 = 440 Hz).
#include <cstdint>
#include <string>
#include <vector>

// Stereo sound as floats, full scale 1.0; mono files fill both channels alike.
struct Sound {
    int rate = 0;
    std::vector<float> left, right;
    size_t frames() const { return left.size(); }
    double seconds() const { return rate ? double(left.size()) / rate : 0.0; }
};

// Interleaved 16-bit stereo samples, as the players render them.
Sound soundFromSamples(const std::vector<int16_t>& interleaved, int rate);

// A 16-bit PCM WAV file with one or two channels; false with `error` (what is
// wrong and its byte offset) for anything else.
bool soundFromWav(const std::vector<uint8_t>& bytes, Sound& sound, std::string& error);

// Loudness over time: the K-weighted energy of both channels in 10 ms steps,
// from which every gated measurement is made.
class LoudnessMeter {
public:
    explicit LoudnessMeter(const Sound& sound);
    // Gated integrated loudness (LUFS) of the 400 ms blocks that lie within
    // [from, to) seconds; -inf when every block is below the absolute gate.
    double integrated(double from, double to) const;
    double integrated() const { return integrated(0, 1e300); }
    // Loudness range (LU) of the 3 s short-term loudness, 10 values a second.
    double range() const;

private:
    double blockEnergy(size_t firstStep, size_t steps) const;
    std::vector<double> stepEnergy_;  // mean square per 10 ms step, both channels summed
    int rate_;
};

// Power spectrum of both channels summed, averaged over the whole sound in
// Hann windows of 8192 frames (half overlapping).
struct Spectrum {
    double binHz = 0;
    std::vector<double> power;                         // bins 0 ... 4096
    double between(double fromHz, double toHz) const;  // summed power of the bins in [from, to)
    double total() const;                              // every bin but 0 Hz
};
Spectrum averageSpectrum(const Sound& sound);

// Share (0 ... 1) of the energy below `hz`.
double energyShareBelow(const Spectrum& spectrum, double hz);
// Slope in dB per octave of the least-squares line through the levels (mean
// power per hertz) of the octave bands centred on 125, 250, ... 8000 Hz: 0 for
// white noise, -3 for pink.
double spectralSlope(const Spectrum& spectrum);

// The stereo image of [from, to) seconds, in dB: side against mid
// ((L-R)/2 against (L+R)/2) and left against right (positive: left louder).
struct StereoFigures {
    double sideToMid = 0;
    double leftToRight = 0;
};
StereoFigures stereoFigures(const Sound& sound, double from, double to);

// Times (seconds) of clicks on either channel: sample steps of at least 0.05
// of full scale that stand far above the steps of the 2 ms before them and
// after which the wave goes on smoothly (see the .cpp). The step into silence
// after the last frame counts as well.
std::vector<double> findClicks(const Sound& sound);

// The pitch of the note sounding in [from, to): the fundamental found from the
// strongest partial, refined by the power-weighted centre of its first four
// harmonics; `found` false when nothing tonal sounds there.
struct Pitch {
    bool found = false;
    double hz = 0;
    int note = 0;      // MIDI-style number of the nearest equal-tempered note (69 = A4)
    double cents = 0;  // from that note
};
Pitch measurePitch(const Sound& sound, double from, double to);
// "A4", "C#5" ... for a MIDI-style note number.
std::string pitchName(int note);

// m:ss.s
std::string clockTime(double seconds);
