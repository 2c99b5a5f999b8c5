#include "RenderComparison.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <thread>

#include "SoundFigures.h"

namespace {

// Level windows and clip blocks: 20 ms.
constexpr size_t WindowFrames = ComparisonRate / 50;
// Levels below this count as silence; a window counts for the worst
// difference when either render is above the second.
constexpr double LevelFloorDb = -60.0;
constexpr double LoudWindowDb = -40.0;
// A render sounds until its last window above this level: low enough to hear
// how far a fade-out reaches.
constexpr double SoundingFloorDb = -80.0;
// A level difference counts as held when it is the median of 25 windows (0.5 s).
constexpr size_t HeldWindows = 25;

// Onsets: spectral flux of 1024-frame spectra (23 ms) every 128 frames (2.9 ms).
constexpr int OnsetFftSize = 1024;
constexpr int OnsetHop = 128;
// A peak of the flux is an onset when it is the largest within 12 ms either
// side and stands OnsetThreshold above the mean of the 100 ms before to the
// 12 ms after it.
constexpr int OnsetPeakReach = 4;
constexpr int OnsetMeanBefore = 35;
constexpr double OnsetThreshold = 4.6;
// Magnitudes are compressed as ln(1 + MagnitudeCompression * magnitude), so
// that quiet parts weigh nearly as much as loud ones.
constexpr double MagnitudeCompression = 1000.0;
constexpr double OnsetSearchMs = 50.0;
// Stretches over which the offsets of onset pairs are taken together.
constexpr double OnsetStretchSeconds = 1.0;
constexpr size_t OnsetStretchPairs = 4;

// Pitch and spectrum: 8192-frame spectra (186 ms) every 4096 frames.
constexpr int PitchFftSize = 8192;
constexpr int PitchHop = 4096;
// The log-frequency grid: 10-cent steps from 110 Hz over six octaves; shifts
// of up to 600 cents are tried.
constexpr double PitchGridLowHz = 110.0;
constexpr double PitchStepCents = 10.0;
constexpr int PitchGridSteps = 720;
constexpr int PitchMaxShiftSteps = 60;
// A frame's shift counts when the best shift lines up the spectra with at
// least this correlation.
constexpr double PitchMinCorrelation = 0.5;

double toDb(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

// In single precision, which is plenty and several times faster.
float compress(double magnitude) { return std::log(1.0f + float(MagnitudeCompression * magnitude)); }

double median(std::vector<double> values) {
    if (values.empty()) return NAN;
    const size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(middle), values.end());
    double value = values[middle];
    if (values.size() % 2 == 0)
        value = 0.5 * (value + *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(middle)));
    return value;
}

// The value below which `share` of the values lie (nearest rank).
double percentile(std::vector<double> values, double share) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t rank = size_t(std::ceil(share * double(values.size())));
    return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double correlation(const double* a, const double* b, size_t n) {
    if (n < 2) return NAN;
    const double meanA = std::accumulate(a, a + n, 0.0) / double(n);
    const double meanB = std::accumulate(b, b + n, 0.0) / double(n);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i) {
        ab += (a[i] - meanA) * (b[i] - meanB);
        aa += (a[i] - meanA) * (a[i] - meanA);
        bb += (b[i] - meanB) * (b[i] - meanB);
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : NAN;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
    return correlation(a.data(), b.data(), std::min(a.size(), b.size()));
}

// Position of the top of the parabola through three neighbouring values,
// relative to the middle one (-0.5 ... 0.5).
double parabolicPeak(double before, double peak, double after) {
    const double curvature = before - 2.0 * peak + after;
    return curvature < 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
}

// Left and right averaged, in -1 ... 1.
std::vector<float> monoMix(const StereoRender& render) {
    std::vector<float> mono(render.frames());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = float((double(render.samples[2 * i]) + double(render.samples[2 * i + 1])) / 65536.0);
    return mono;
}

// Magnitude spectra of Hann-windowed frames of a real signal, through a
// complex FFT of half the size. Magnitudes are scaled so that a full-scale
// sine peaks near 1.
class SpectrumAnalyser {
public:
    explicit SpectrumAnalyser(int size)
        : size_(size), half_(size / 2), window_(size_t(size)), cosines_(size_t(size / 2)), sines_(size_t(size / 2)),
          bitReversed_(size_t(size / 2)), real_(size_t(size / 2)), imaginary_(size_t(size / 2)),
          magnitudes_(size_t(size / 2) + 1) {
        const double pi = std::acos(-1.0);
        for (int i = 0; i < size; ++i) window_[size_t(i)] = 0.5 - 0.5 * std::cos(2.0 * pi * i / size);
        // e^(-2 pi i k / size): the half-size transform's twiddles are every other one.
        for (int k = 0; k < half_; ++k) {
            cosines_[size_t(k)] = std::cos(2.0 * pi * k / size);
            sines_[size_t(k)] = -std::sin(2.0 * pi * k / size);
        }
        int bits = 0;
        while ((1 << bits) < half_) ++bits;
        for (int i = 0; i < half_; ++i) {
            int reversed = 0;
            for (int b = 0; b < bits; ++b)
                if (i & (1 << b)) reversed |= 1 << (bits - 1 - b);
            bitReversed_[size_t(i)] = reversed;
        }
    }

    // Bins 0 ... size/2 of the frame that starts at `start` (zeros outside the signal).
    const std::vector<double>& frame(const std::vector<float>& signal, int64_t start) {
        // Even samples as real parts, odd ones as imaginary parts, in bit-reversed order.
        const int64_t length = int64_t(signal.size());
        const bool inside = start >= 0 && start + size_ <= length;
        for (int i = 0; i < half_; ++i) {
            const int64_t at = start + 2 * i;
            const size_t slot = size_t(bitReversed_[size_t(i)]);
            if (inside) {
                real_[slot] = double(signal[size_t(at)]) * window_[size_t(2 * i)];
                imaginary_[slot] = double(signal[size_t(at + 1)]) * window_[size_t(2 * i + 1)];
            } else {
                real_[slot] = at >= 0 && at < length ? double(signal[size_t(at)]) * window_[size_t(2 * i)] : 0.0;
                imaginary_[slot] =
                    at + 1 >= 0 && at + 1 < length ? double(signal[size_t(at + 1)]) * window_[size_t(2 * i + 1)] : 0.0;
            }
        }
        transform();
        // Split the transform of the packed samples into the real signal's spectrum:
        // X[k] = E[k] + w^k O[k], E and O from Z[k] and conj(Z[half - k]).
        const double scale = 2.0 / (0.5 * size_);
        for (int k = 0; k <= half_; ++k) {
            const size_t at = k < half_ ? size_t(k) : 0, mirror = k > 0 ? size_t(half_ - k) : 0;
            const double evenRe = 0.5 * (real_[at] + real_[mirror]);
            const double evenIm = 0.5 * (imaginary_[at] - imaginary_[mirror]);
            const double oddRe = 0.5 * (imaginary_[at] + imaginary_[mirror]);
            const double oddIm = -0.5 * (real_[at] - real_[mirror]);
            const double c = k < half_ ? cosines_[size_t(k)] : -1.0;
            const double s = k < half_ ? sines_[size_t(k)] : 0.0;
            const double re = evenRe + c * oddRe - s * oddIm;
            const double im = evenIm + c * oddIm + s * oddRe;
            magnitudes_[size_t(k)] = std::sqrt(re * re + im * im) * scale;
        }
        return magnitudes_;
    }

private:
    // In-place radix-2 transform of the bit-reversed half-size buffer.
    void transform() {
        for (int span = 1; span < half_; span *= 2) {
            const int stride = size_ / (2 * span);  // in the full-size twiddle table
            for (int group = 0; group < half_; group += 2 * span)
                for (int j = 0; j < span; ++j) {
                    const size_t top = size_t(group + j), bottom = top + size_t(span);
                    const double c = cosines_[size_t(j * stride)], s = sines_[size_t(j * stride)];
                    const double re = real_[bottom] * c - imaginary_[bottom] * s;
                    const double im = real_[bottom] * s + imaginary_[bottom] * c;
                    real_[bottom] = real_[top] - re;
                    imaginary_[bottom] = imaginary_[top] - im;
                    real_[top] += re;
                    imaginary_[top] += im;
                }
        }
    }

    int size_;
    int half_;
    std::vector<double> window_;
    std::vector<double> cosines_;  // cos and -sin of 2 pi k / size
    std::vector<double> sines_;
    std::vector<int> bitReversed_;
    std::vector<double> real_;
    std::vector<double> imaginary_;
    std::vector<double> magnitudes_;
};

// Number of frames of `hop` that cover the signal.
size_t frameCount(size_t length, int hop) { return (length + size_t(hop) - 1) / size_t(hop); }

// Onset times in seconds: peaks of the positive spectral flux of compressed
// magnitudes, each located between frames by a parabola.
std::vector<double> findOnsets(const std::vector<float>& mono) {
    SpectrumAnalyser analyser(OnsetFftSize);
    const size_t frames = frameCount(mono.size(), OnsetHop);
    std::vector<double> flux(frames, 0.0);
    std::vector<double> previous(size_t(OnsetFftSize / 2 + 1), 0.0);
    for (size_t f = 0; f < frames; ++f) {
        const std::vector<double>& magnitudes = analyser.frame(mono, int64_t(f) * OnsetHop - OnsetFftSize / 2);
        double sum = 0;
        for (size_t k = 1; k < magnitudes.size(); ++k) {
            const double compressed = compress(magnitudes[k]);
            sum += std::max(0.0, compressed - previous[k]);
            previous[k] = compressed;
        }
        flux[f] = sum;
    }
    std::vector<double> onsets;
    for (size_t f = 1; f + 1 < frames; ++f) {
        const size_t from = f >= size_t(OnsetPeakReach) ? f - size_t(OnsetPeakReach) : 0;
        const size_t to = std::min(frames, f + size_t(OnsetPeakReach) + 1);
        if (flux[f] < *std::max_element(flux.begin() + std::ptrdiff_t(from), flux.begin() + std::ptrdiff_t(to)))
            continue;
        // Of equal neighbours (a flat top), only the first.
        if (flux[f - 1] == flux[f]) continue;
        const size_t meanFrom = f >= size_t(OnsetMeanBefore) ? f - size_t(OnsetMeanBefore) : 0;
        const double mean =
            std::accumulate(flux.begin() + std::ptrdiff_t(meanFrom), flux.begin() + std::ptrdiff_t(to), 0.0) /
            double(to - meanFrom);
        if (flux[f] < mean + OnsetThreshold) continue;
        const double frame = double(f) + parabolicPeak(flux[f - 1], flux[f], flux[f + 1]);
        onsets.push_back(frame * OnsetHop / ComparisonRate);
    }
    return onsets;
}

// The onset of `onsets` (sorted) nearest to `time`; onsets must not be empty.
size_t nearestOnset(const std::vector<double>& onsets, double time) {
    const size_t after = size_t(std::lower_bound(onsets.begin(), onsets.end(), time) - onsets.begin());
    if (after == onsets.size()) return after - 1;
    return after > 0 && time - onsets[after - 1] <= onsets[after] - time ? after - 1 : after;
}

// A pair of onsets: the reference's time in seconds and how much later ours
// comes, in ms.
struct OnsetPair {
    double time;
    double offsetMs;
};

// The pairs of onsets that are each other's nearest and lie within the search
// distance: a reference onset without a counterpart in ours is left out
// rather than paired with a neighbouring note.
std::vector<OnsetPair> matchOnsets(const std::vector<double>& ours, const std::vector<double>& reference) {
    std::vector<OnsetPair> pairs;
    if (ours.empty() || reference.empty()) return pairs;
    for (size_t r = 0; r < reference.size(); ++r) {
        const double found = ours[nearestOnset(ours, reference[r])];
        if (std::abs(found - reference[r]) <= OnsetSearchMs / 1000.0 && nearestOnset(reference, found) == r)
            pairs.push_back({reference[r], 1000.0 * (found - reference[r])});
    }
    return pairs;
}

// The median offset of the stretch of OnsetStretchSeconds (every half
// stretch, with at least OnsetStretchPairs pairs) that lies furthest from 0:
// a stretch played early or late, which single stray pairs do not make.
double worstStretchOffset(const std::vector<OnsetPair>& pairs) {
    double worst = NAN;
    if (pairs.empty()) return worst;
    const double step = OnsetStretchSeconds / 2;
    for (double start = 0; start <= pairs.back().time; start += step) {
        std::vector<double> offsets;
        for (const OnsetPair& pair : pairs)
            if (pair.time >= start && pair.time < start + OnsetStretchSeconds) offsets.push_back(pair.offsetMs);
        if (offsets.size() < OnsetStretchPairs) continue;
        const double offset = median(offsets);
        if (!(std::abs(offset) <= std::abs(worst))) worst = offset;
    }
    return worst;
}

// Power (mean of left squared and right squared) of every 20 ms window, in dBFS.
std::vector<double> windowLevels(const StereoRender& render) {
    std::vector<double> levels(render.frames() / WindowFrames);
    for (size_t w = 0; w < levels.size(); ++w) {
        double power = 0;
        for (size_t i = 2 * w * WindowFrames; i < 2 * (w + 1) * WindowFrames; ++i) {
            const double sample = render.samples[i] / 32768.0;
            power += sample * sample;
        }
        levels[w] = toDb(power / double(2 * WindowFrames));
    }
    return levels;
}

// The median level difference of the stretch of HeldWindows windows that lies
// furthest from 0, over stretches where most windows are loud: a difference
// held for a while, which an onset a little earlier or later does not make.
double worstHeldDifference(const std::vector<double>& differences) {
    double worst = 0;
    for (size_t start = 0; start + HeldWindows <= differences.size(); ++start) {
        std::vector<double> loud;
        for (size_t w = start; w < start + HeldWindows; ++w)
            if (!std::isnan(differences[w])) loud.push_back(differences[w]);
        if (loud.size() <= HeldWindows / 2) continue;
        const double held = median(loud);
        if (std::abs(held) > std::abs(worst)) worst = held;
    }
    return worst;
}

// Frames up to the end of the last window that sounds.
size_t soundingFrames(const std::vector<double>& levels) {
    for (size_t w = levels.size(); w > 0; --w)
        if (levels[w - 1] > SoundingFloorDb) return w * WindowFrames;
    return 0;
}

double clippedShare(const StereoRender& render) {
    const size_t blocks = frameCount(render.frames(), int(WindowFrames));
    if (blocks == 0) return 0;
    size_t clipped = 0;
    for (size_t b = 0; b < blocks; ++b) {
        const size_t end = std::min(render.samples.size(), 2 * (b + 1) * WindowFrames);
        for (size_t i = 2 * b * WindowFrames; i < end; ++i)
            if (render.samples[i] == 32767 || render.samples[i] == -32768) {
                ++clipped;
                break;
            }
    }
    return double(clipped) / double(blocks);
}

}  // namespace

double integratedLoudness(const StereoRender& render) {
    return LoudnessMeter(soundFromSamples(render.samples, ComparisonRate)).integrated();
}

namespace {

// Spectra for the pitch and the tone colour: the long-term average power per
// bin, and per frame the compressed magnitudes on the log-frequency grid with
// the frame's level.
struct PitchFrame {
    double levelDb;
    std::vector<double> grid;
};
struct SpectralView {
    std::vector<double> averagePower;
    std::vector<PitchFrame> frames;
};

SpectralView spectralView(const std::vector<float>& mono) {
    SpectrumAnalyser analyser(PitchFftSize);
    SpectralView view;
    view.averagePower.assign(size_t(PitchFftSize / 2 + 1), 0.0);
    const size_t frames = frameCount(mono.size(), PitchHop);
    const double binHz = double(ComparisonRate) / PitchFftSize;
    for (size_t f = 0; f < frames; ++f) {
        const std::vector<double>& magnitudes = analyser.frame(mono, int64_t(f) * PitchHop);
        double power = 0;
        for (size_t k = 0; k < magnitudes.size(); ++k) {
            view.averagePower[k] += magnitudes[k] * magnitudes[k];
            power += magnitudes[k] * magnitudes[k];
        }
        PitchFrame frame{toDb(power), std::vector<double>(size_t(PitchGridSteps))};
        for (int g = 0; g < PitchGridSteps; ++g) {
            const double bin = PitchGridLowHz * std::exp2(g * PitchStepCents / 1200.0) / binHz;
            const size_t below = size_t(bin);
            const double above = bin - double(below);
            const double magnitude = (1.0 - above) * magnitudes[below] + above * magnitudes[below + 1];
            frame.grid[size_t(g)] = compress(magnitude);
        }
        view.frames.push_back(std::move(frame));
    }
    for (double& power : view.averagePower) power /= double(std::max<size_t>(frames, 1));
    return view;
}

// Running sums of the values and their squares: entry i holds those of the
// first i values.
struct RunningSums {
    std::vector<double> sum{0.0}, squares{0.0};
    explicit RunningSums(const std::vector<double>& values) {
        for (const double value : values) {
            sum.push_back(sum.back() + value);
            squares.push_back(squares.back() + value * value);
        }
    }
};

// The shift in cents that best lines up ours with the reference (positive:
// ours is higher); NaN when no shift reaches the minimum correlation.
double pitchShift(const std::vector<double>& ours, const std::vector<double>& reference) {
    const RunningSums a(ours), b(reference);
    double bestCorrelation = -2;
    int bestShift = 0;
    std::vector<double> correlations(size_t(2 * PitchMaxShiftSteps + 1), -1.0);
    for (int shift = -PitchMaxShiftSteps; shift <= PitchMaxShiftSteps; ++shift) {
        // ours[g + shift] against reference[g] over the overlap.
        const size_t from = size_t(std::max(0, -shift));
        const size_t to = size_t(std::min(PitchGridSteps, PitchGridSteps - shift));
        const size_t n = to - from;
        double products = 0;
        for (size_t g = from; g < to; ++g) products += ours[size_t(int(g) + shift)] * reference[g];
        const double sumA = a.sum[size_t(int(to) + shift)] - a.sum[size_t(int(from) + shift)];
        const double squaresA = a.squares[size_t(int(to) + shift)] - a.squares[size_t(int(from) + shift)];
        const double sumB = b.sum[to] - b.sum[from];
        const double squaresB = b.squares[to] - b.squares[from];
        const double varianceA = squaresA - sumA * sumA / double(n);
        const double varianceB = squaresB - sumB * sumB / double(n);
        if (!(varianceA > 0 && varianceB > 0)) continue;
        const double r = (products - sumA * sumB / double(n)) / std::sqrt(varianceA * varianceB);
        correlations[size_t(shift + PitchMaxShiftSteps)] = r;
        if (r > bestCorrelation) {
            bestCorrelation = r;
            bestShift = shift;
        }
    }
    if (bestCorrelation < PitchMinCorrelation) return NAN;
    double position = bestShift;
    if (bestShift > -PitchMaxShiftSteps && bestShift < PitchMaxShiftSteps) {
        const size_t at = size_t(bestShift + PitchMaxShiftSteps);
        position += parabolicPeak(correlations[at - 1], correlations[at], correlations[at + 1]);
    }
    return position * PitchStepCents;
}

// Long-term average power in third-octave bands from 50 Hz to 16 kHz, in dB.
std::vector<double> bandLevels(const std::vector<double>& averagePower) {
    const double binHz = double(ComparisonRate) / PitchFftSize;
    std::vector<double> levels;
    for (int band = 0; band <= 25; ++band) {
        const double centre = 50.0 * std::exp2(band / 3.0);
        const size_t low = size_t(std::ceil(centre * std::exp2(-1.0 / 6.0) / binHz));
        const size_t high = std::min(averagePower.size(), size_t(std::ceil(centre * std::exp2(1.0 / 6.0) / binHz)));
        double power = 0;
        for (size_t k = low; k < high; ++k) power += averagePower[k];
        levels.push_back(toDb(power));
    }
    return levels;
}

// What the comparison needs of one render.
struct RenderAnalysis {
    std::vector<double> levels;  // of the 20 ms windows, dBFS
    size_t soundingFrames = 0;
    std::vector<double> onsets;
    SpectralView spectra;
    double clippedShare = 0;
    double loudness = 0;
};

RenderAnalysis analyse(const StereoRender& render) {
    RenderAnalysis analysis;
    analysis.levels = windowLevels(render);
    analysis.soundingFrames = soundingFrames(analysis.levels);
    const std::vector<float> mono = monoMix(render);
    analysis.onsets = findOnsets(mono);
    analysis.spectra = spectralView(mono);
    analysis.clippedShare = clippedShare(render);
    analysis.loudness = integratedLoudness(render);
    return analysis;
}

}  // namespace

RenderComparison compareRenders(const StereoRender& ours, const StereoRender& reference) {
    // The two analyses run side by side.
    RenderAnalysis mine;
    std::thread analyseOurs([&] { mine = analyse(ours); });
    const RenderAnalysis theirs = analyse(reference);
    analyseOurs.join();

    RenderComparison figures;
    figures.bothSilent = mine.soundingFrames == 0 && theirs.soundingFrames == 0;
    figures.lengthRatio = figures.bothSilent ? 1.0 : double(mine.soundingFrames) / double(theirs.soundingFrames);
    figures.fileLengthRatio = double(ours.frames()) / double(reference.frames());

    const std::vector<OnsetPair> pairs = matchOnsets(mine.onsets, theirs.onsets);
    figures.referenceOnsets = int(theirs.onsets.size());
    figures.ourOnsets = int(mine.onsets.size());
    figures.matchedOnsets = int(pairs.size());
    std::vector<double> offsets;
    for (const OnsetPair& pair : pairs) offsets.push_back(pair.offsetMs);
    figures.onsetMedianMs = median(offsets);
    figures.onsetWorstMs = worstStretchOffset(pairs);

    std::vector<double> a, b;
    std::vector<double> differences;  // of loud windows; NaN for the others
    figures.worstLevelDb = 0;
    for (size_t w = 0; w < std::min(mine.levels.size(), theirs.levels.size()); ++w) {
        const double ourLevel = std::max(mine.levels[w], LevelFloorDb);
        const double referenceLevel = std::max(theirs.levels[w], LevelFloorDb);
        const bool loud = std::max(ourLevel, referenceLevel) > LoudWindowDb;
        differences.push_back(loud ? ourLevel - referenceLevel : NAN);
        if (std::max(ourLevel, referenceLevel) <= LevelFloorDb) continue;
        a.push_back(ourLevel);
        b.push_back(referenceLevel);
        if (loud && std::abs(differences.back()) > std::abs(figures.worstLevelDb))
            figures.worstLevelDb = differences.back();
    }
    figures.worstHeldLevelDb = worstHeldDifference(differences);
    figures.envelopeCorrelation = correlation(a, b);

    std::vector<double> shifts;
    for (size_t f = 0; f < std::min(mine.spectra.frames.size(), theirs.spectra.frames.size()); ++f) {
        const PitchFrame& ourFrame = mine.spectra.frames[f];
        const PitchFrame& referenceFrame = theirs.spectra.frames[f];
        if (std::min(ourFrame.levelDb, referenceFrame.levelDb) <= LoudWindowDb) continue;
        const double shift = pitchShift(ourFrame.grid, referenceFrame.grid);
        if (!std::isnan(shift)) shifts.push_back(shift);
    }
    figures.pitchFrames = int(shifts.size());
    figures.pitchMedianCents = median(shifts);
    for (double& shift : shifts) shift = std::abs(shift);
    figures.pitchWorstCents = percentile(shifts, 0.95);
    figures.spectralCorrelation =
        correlation(bandLevels(mine.spectra.averagePower), bandLevels(theirs.spectra.averagePower));

    figures.clippedOurs = mine.clippedShare;
    figures.clippedReference = theirs.clippedShare;
    figures.loudnessDifference = mine.loudness - theirs.loudness;
    return figures;
}

std::vector<std::string> exceededTolerances(const RenderComparison& figures, const ComparisonTolerances& tolerances) {
    // A figure with nothing to measure (no onsets in either, no frame loud
    // enough in both for a pitch, two silent renders) passes; the others
    // are written so that NaN fails.
    std::vector<std::string> exceeded;
    if (!(std::abs(figures.lengthRatio - 1.0) <= tolerances.lengthRatio &&
          std::abs(figures.fileLengthRatio - 1.0) <= tolerances.lengthRatio))
        exceeded.push_back("length");
    const int onsets = std::max(figures.referenceOnsets, figures.ourOnsets);
    const bool onsetsAgree = figures.matchedOnsets + 1 >= tolerances.matchedOnsets * onsets &&
                             (figures.matchedOnsets == 0 || std::abs(figures.onsetMedianMs) <= tolerances.onsetMs) &&
                             !(std::abs(figures.onsetWorstMs) > tolerances.onsetMs);
    if (!onsetsAgree) exceeded.push_back("onsets");
    if (!figures.bothSilent && !(figures.envelopeCorrelation >= tolerances.envelopeCorrelation))
        exceeded.push_back("envelope");
    if (!figures.bothSilent &&
        !(std::abs(figures.loudnessDifference) <= tolerances.loudnessLu &&
          std::abs(figures.worstHeldLevelDb - figures.loudnessDifference) <= tolerances.heldLevelDb))
        exceeded.push_back("level");
    if (figures.clippedOurs > figures.clippedReference + tolerances.clippedShare) exceeded.push_back("clipping");
    if (figures.pitchFrames > 0 && !(std::abs(figures.pitchMedianCents) <= tolerances.pitchMedianCents &&
                                     figures.pitchWorstCents <= tolerances.pitchWorstCents))
        exceeded.push_back("pitch");
    if (!figures.bothSilent && !(figures.spectralCorrelation >= tolerances.spectralCorrelation))
        exceeded.push_back("spectrum");
    return exceeded;
}
