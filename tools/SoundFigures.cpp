/*
 * Turns 16-bit PCM, given as interleaved samples or WAV bytes, into a float stereo Sound, then
 * measures it. It yields gated K-weighted loudness and loudness range from stored 10 ms energies,
 * an averaged power spectrum with its low-frequency share and octave-band slope, stereo balance,
 * isolated sample jumps, and the pitch of a held note. LoudnessMeter does all its filtering once,
 * in its constructor, so integrated and range only sum stored step energies. The spectrum and
 * pitch code share one radix-2 transform and a Hann window, and the transform's input length must
 * be a power of two.
 */
#include "SoundFigures.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <limits>
#include <numeric>

#include "WavBytes.h"

namespace {

constexpr double Pi = 3.14159265358979323846;

// Gating of BS.1770 and EBU Tech 3342.
constexpr double StepSeconds = 0.01;
// Block sizes are counted in 10 ms steps, so blocks can only start on step boundaries: 40 steps
// are 400 ms, a hop of 10 steps is 100 ms.
constexpr size_t BlockSteps = 40;       // 400 ms momentary blocks
constexpr size_t BlockHopSteps = 10;    // overlapping by 75 %
constexpr size_t ShortTermSteps = 300;  // 3 s short-term windows
constexpr double AbsoluteGate = -70.0;  // LUFS
constexpr double RelativeGate = -10.0;  // LU below the absolutely gated loudness
// Used by range(): short-term windows more than 20 LU below the mean of the absolutely gated ones
// are dropped.
constexpr double RangeRelativeGate = -20.0;

// Spectrum: window length, and the octave bands of the slope.
constexpr int SpectrumSize = 8192;
constexpr double SlopeLowestBand = 125.0;
// Band centres are 125 * 2^k for k = 0 ... 6, so the seventh is 8000 Hz; each band spans centre /
// √2 to centre * √2.
constexpr int SlopeBands = 7;  // 125 Hz ... 8 kHz

// Clicks: a jump of the wave within one sample that stands out from what
// comes before and after. A step this large (full scale 1.0), three times
// the steps right beside it (a steep edge of a bright wave spreads over
// several samples), this many times the level of the steps in the 2 ms before
// it, and this many times the level of the change of step (the second
// difference) in the 2 ms after it: after a click the wave goes on smoothly
// from its new place, while a noisy attack stays jagged. The frames right
// beside the step are left out of those levels.
constexpr double ClickFloor = 0.05;
constexpr double ClickIsolation = 3.0;
constexpr double ClickRatioBefore = 8.0;
constexpr double ClickRatioAfter = 5.0;  // against the second difference
constexpr double ClickNeighbourhood = 0.002;
// The before level averages step[i - reach] ... step[i - 3] and the after level averages bend[i +
// 2] ... bend[i + reach], so neither the step itself nor any second difference containing it
// enters them.
constexpr size_t ClickGap = 2;

// Pitch: the longest stretch looked at, the zero-padded transform size, and
// how far around each harmonic its power is gathered.
constexpr size_t PitchMaxFrames = 262144;
// Four times PitchMaxFrames, so the stretch is zero-padded and bins are rate / 2^20 apart, about
// 0.046 Hz at 48 kHz.
constexpr size_t PitchTransformSize = 1048576;
constexpr double PitchGatherCents = 40.0;
constexpr int PitchHarmonics = 4;

// -0.691 is the BS.1770 offset. A zero mean square gives -inf, which fails every gate comparison
// below.
double loudnessOf(double meanSquare) {
    return meanSquare > 0 ? -0.691 + 10.0 * std::log10(meanSquare) : -std::numeric_limits<double>::infinity();
}

// One biquad section, direct form I.
struct Biquad {
    double b0, b1, b2, a1, a2;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    // Coefficients are normalised so a0 = 1. x1, x2 and y1, y2 hold the last two inputs and
    // outputs, so one instance serves one channel and must see its samples in order.
    double step(double x) {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// The K-weighting of BS.1770 at any rate: a high shelf of about +4 dB above
// 1.5 kHz (the head), then a high-pass at about 38 Hz, both from their
// analogue prototypes by the bilinear transform.
std::pair<Biquad, Biquad> kWeighting(int rate) {
    const double shelfHz = 1681.974450955533, shelfGainDb = 3.999843853973347, shelfQ = 0.7071752369554196;
    // k = tan(π f / rate) is the bilinear prewarp; at 48 kHz and about 1682 Hz it is about 0.11.
    double k = std::tan(Pi * shelfHz / rate);
    const double vh = std::pow(10.0, shelfGainDb / 20.0);
    const double vb = std::pow(vh, 0.4996667741545416);
    // Dividing by a0 makes every coefficient relative to a leading denominator of 1, as
    // Biquad::step expects.
    double a0 = 1.0 + k / shelfQ + k * k;
    const Biquad shelf{(vh + vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - vh) / a0,
                       (vh - vb * k / shelfQ + k * k) / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / shelfQ + k * k) / a0};
    const double highPassHz = 38.13547087602444, highPassQ = 0.5003270373238773;
    k = std::tan(Pi * highPassHz / rate);
    a0 = 1.0 + k / highPassQ + k * k;
    // The numerator 1, -2, 1 puts a double zero at 0 Hz, so a constant input decays to zero
    // output.
    const Biquad highPass{1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / highPassQ + k * k) / a0};
    return {shelf, highPass};
}

// In-place radix-2 transform; the size is a power of two.
void transform(std::vector<std::complex<double>>& data) {
    const size_t n = data.size();
    // j tracks the bit reversal of i: adding one in reversed order clears set bits from the top
    // and sets the first clear one. Swapping only when i < j exchanges each pair once.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // Butterflies of doubling length with turn = e^(-2πi / length): the forward transform, with no
    // 1/n scaling.
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> turn = std::polar(1.0, -2.0 * Pi / double(length));
        for (size_t start = 0; start < n; start += length) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = data[start + k], b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
                w *= turn;
            }
        }
    }
}

std::vector<double> hann(size_t length) {
    std::vector<double> window(length);
    // Periodic form (divides by length, not length - 1): window[0] is 0, and for 8192 frames the
    // peak of 1.0 is at index 4096.
    for (size_t i = 0; i < length; ++i) window[i] = 0.5 - 0.5 * std::cos(2.0 * Pi * double(i) / double(length));
    return window;
}

size_t frameAt(const Sound& sound, double seconds) {
    // Zero, negative and NaN times give frame 0; later times clamp to frames(). For example, 1.5 s
    // at 44100 Hz is frame 66150.
    if (!(seconds > 0)) return 0;
    return std::min(sound.frames(), size_t(std::llround(seconds * sound.rate)));
}

// Power of each bin of a Hann-windowed, zero-padded stretch of (L + R) / 2.
std::vector<double> stretchPower(const Sound& sound, size_t first, size_t count, size_t size) {
    // Needs first + count <= frames() and count <= size; the rest of data stays zero. Only bins 0
    // ... size / 2 are kept, since for real input the others mirror them.
    const std::vector<double> window = hann(count);
    std::vector<std::complex<double>> data(size);
    for (size_t i = 0; i < count; ++i)
        data[i] = 0.5 * (double(sound.left[first + i]) + double(sound.right[first + i])) * window[i];
    transform(data);
    std::vector<double> power(size / 2 + 1);
    for (size_t i = 0; i < power.size(); ++i) power[i] = std::norm(data[i]);
    return power;
}

// Power-weighted centre (in bins) of the bins within `cents` of `bin`.
double powerCentre(const std::vector<double>& power, double bin, double cents, double& gathered) {
    const double ratio = std::pow(2.0, cents / 1200.0);
    // The bins span bin / 2^(cents / 1200) to bin * 2^(cents / 1200), clipped to 1 ... last; bin
    // 1000 at 40 cents gives 977 ... 1024. With no power there, the requested bin itself is
    // returned.
    const size_t low = size_t(std::max(1.0, std::floor(bin / ratio)));
    const size_t high = std::min(power.size() - 1, size_t(std::ceil(bin * ratio)));
    double sum = 0, weighted = 0;
    for (size_t i = low; i <= high; ++i) {
        sum += power[i];
        weighted += power[i] * double(i);
    }
    gathered = sum;
    return sum > 0 ? weighted / sum : bin;
}

}  // namespace

Sound soundFromSamples(const std::vector<int16_t>& interleaved, int rate) {
    Sound sound;
    sound.rate = rate;
    // An odd trailing sample is dropped. Dividing by 32768 maps -32768 to exactly -1.0 and 32767
    // to just under 1.0.
    const size_t frames = interleaved.size() / 2;
    sound.left.resize(frames);
    sound.right.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        sound.left[i] = float(interleaved[2 * i]) / 32768.0f;
        sound.right[i] = float(interleaved[2 * i + 1]) / 32768.0f;
    }
    return sound;
}

bool soundFromWav(const std::vector<uint8_t>& bytes, Sound& sound, std::string& error) {
    WavData wav;
    if (!decodeWav(bytes, wav, error)) return false;
    // The byte offsets in these messages hold for that header layout.
    constexpr size_t FormatRateOffset = 24;  // in the usual 44-byte header
    if (wav.rate < 8000 || wav.rate > 384000) {
        error = "sample rate " + std::to_string(wav.rate) + " outside 8000 ... 384000 at byte " +
                std::to_string(FormatRateOffset);
        return false;
    }
    if (wav.channels > 2) {
        error = std::to_string(wav.channels) + " channels, not one or two at byte 22";
        return false;
    }
    if (wav.channels == 2) {
        sound = soundFromSamples(wav.samples, wav.rate);
        return true;
    }
    // One channel: its samples are converted once and copied to the right side.
    sound.rate = wav.rate;
    sound.left.resize(wav.samples.size());
    for (size_t i = 0; i < wav.samples.size(); ++i) sound.left[i] = float(wav.samples[i]) / 32768.0f;
    sound.right = sound.left;
    return true;
}

LoudnessMeter::LoudnessMeter(const Sound& sound) : rate_(sound.rate) {
    auto [shelfLeft, highPassLeft] = kWeighting(sound.rate);
    auto [shelfRight, highPassRight] = kWeighting(sound.rate);
    // Frames per step are rounded, 441 at 44.1 kHz. Trailing frames that do not fill a whole step
    // are ignored.
    const size_t stepFrames = size_t(std::lround(StepSeconds * sound.rate));
    const size_t steps = sound.frames() / stepFrames;
    stepEnergy_.resize(steps);
    for (size_t s = 0; s < steps; ++s) {
        double sum = 0;
        for (size_t i = s * stepFrames; i < (s + 1) * stepFrames; ++i) {
            // Each channel has its own shelf and high-pass pair, since their memories carry over
            // from step to step.
            const double l = highPassLeft.step(shelfLeft.step(sound.left[i]));
            const double r = highPassRight.step(shelfRight.step(sound.right[i]));
            // The two channels' squares are summed, not averaged, so identical channels read 3 dB
            // above one channel alone.
            sum += l * l + r * r;
        }
        stepEnergy_[s] = sum / double(stepFrames);
    }
}

double LoudnessMeter::blockEnergy(size_t firstStep, size_t steps) const {
    double sum = 0;
    // The caller keeps firstStep + steps within stepEnergy_ and steps above zero.
    for (size_t s = firstStep; s < firstStep + steps; ++s) sum += stepEnergy_[s];
    return sum / double(steps);
}

double LoudnessMeter::integrated(double from, double to) const {
    // Bounds are rounded inwards to whole steps. The 1e-9 keeps 1.0 s at step 100 even when 1.0 /
    // 0.01 comes out a hair above 100.
    const size_t first = size_t(std::max(0.0, std::ceil(from / StepSeconds - 1e-9)));
    const size_t end = size_t(std::min(double(stepEnergy_.size()), std::floor(to / StepSeconds + 1e-9)));
    std::vector<double> blocks;
    // Blocks start every 100 ms and must end by end, so a range under 400 ms has no block and
    // yields -inf.
    for (size_t s = first; s + BlockSteps <= end; s += BlockHopSteps) {
        const double energy = blockEnergy(s, BlockSteps);
        if (loudnessOf(energy) > AbsoluteGate) blocks.push_back(energy);
    }
    if (blocks.empty()) return -std::numeric_limits<double>::infinity();
    // The relative gate is 10 LU below the loudness of the mean energy of the surviving blocks;
    // blocks averaging -20 LUFS gate at -30.
    const double gate =
        loudnessOf(std::accumulate(blocks.begin(), blocks.end(), 0.0) / double(blocks.size())) + RelativeGate;
    double sum = 0;
    size_t count = 0;
    for (double energy : blocks)
        if (loudnessOf(energy) > gate) {
            sum += energy;
            ++count;
        }
    // count is at least one: the loudest block is never below the mean energy, so it always clears
    // a gate 10 LU under it.
    return loudnessOf(sum / double(count));
}

double LoudnessMeter::range() const {
    std::vector<double> shortTerm;
    // 3 s windows start every 100 ms over the whole sound; under 3 s of audio gives no window and
    // a range of 0.
    for (size_t s = 0; s + ShortTermSteps <= stepEnergy_.size(); s += BlockHopSteps) {
        const double energy = blockEnergy(s, ShortTermSteps);
        if (loudnessOf(energy) > AbsoluteGate) shortTerm.push_back(energy);
    }
    if (shortTerm.empty()) return 0;
    const double gate =
        loudnessOf(std::accumulate(shortTerm.begin(), shortTerm.end(), 0.0) / double(shortTerm.size())) +
        RangeRelativeGate;
    std::vector<double> levels;
    for (double energy : shortTerm)
        if (loudnessOf(energy) > gate) levels.push_back(loudnessOf(energy));
    std::sort(levels.begin(), levels.end());
    // Linear interpolation between sorted neighbours. With 11 levels, p = 0.95 lands at 9.5,
    // halfway between levels[9] and levels[10]. levels is never empty, since the loudest window
    // clears a gate set below the mean.
    const auto percentile = [&levels](double p) {
        const double at = p * double(levels.size() - 1);
        const size_t below = size_t(at);
        const size_t above = std::min(below + 1, levels.size() - 1);
        return levels[below] + (levels[above] - levels[below]) * (at - double(below));
    };
    return percentile(0.95) - percentile(0.10);
}

double Spectrum::between(double fromHz, double toHz) const {
    double sum = 0;
    // Bin 0 is skipped. Bin i counts when i * binHz lies in [from, to), so touching bands share no
    // bin.
    for (size_t i = 1; i < power.size(); ++i) {
        const double hz = double(i) * binHz;
        if (hz >= fromHz && hz < toHz) sum += power[i];
    }
    return sum;
}

double Spectrum::total() const { return std::accumulate(power.begin() + 1, power.end(), 0.0); }

Spectrum averageSpectrum(const Sound& sound) {
    Spectrum spectrum;
    spectrum.binHz = double(sound.rate) / SpectrumSize;
    spectrum.power.assign(SpectrumSize / 2 + 1, 0.0);
    const std::vector<double> window = hann(SpectrumSize);
    std::vector<std::complex<double>> data(SpectrumSize);
    // Windows start every 4096 frames and must fit whole, so a sound under 8192 frames leaves
    // every bin zero.
    for (size_t first = 0; first + SpectrumSize <= sound.frames(); first += SpectrumSize / 2) {
        for (const std::vector<float>* channel : {&sound.left, &sound.right}) {
            for (size_t i = 0; i < size_t(SpectrumSize); ++i) data[i] = double((*channel)[first + i]) * window[i];
            transform(data);
            // Both channels' powers are added over every window, so the totals grow with length;
            // energyShareBelow and spectralSlope depend only on their ratios.
            for (size_t i = 0; i < spectrum.power.size(); ++i) spectrum.power[i] += std::norm(data[i]);
        }
    }
    return spectrum;
}

double energyShareBelow(const Spectrum& spectrum, double hz) {
    const double total = spectrum.total();
    // A silent or too short sound gives 0 rather than 0 / 0.
    return total > 0 ? spectrum.between(0, hz) / total : 0.0;
}

double spectralSlope(const Spectrum& spectrum) {
    double sumX = 0, sumY = 0, sumXX = 0, sumXY = 0;
    for (int band = 0; band < SlopeBands; ++band) {
        const double centre = SlopeLowestBand * std::pow(2.0, band);
        const double low = centre / std::sqrt(2.0), high = centre * std::sqrt(2.0);
        // Band power divided by its width in bins gives mean power per bin; the 1e-30 keeps log10
        // finite for an empty band.
        const double level = 10.0 * std::log10(spectrum.between(low, high) / ((high - low) / spectrum.binHz) + 1e-30);
        sumX += band;
        sumY += level;
        sumXX += double(band) * band;
        sumXY += band * level;
    }
    const double n = SlopeBands;
    // Least squares of level against band index, one index per octave. With x = 0 ... 6, the
    // denominator is 7 * 91 - 21 * 21 = 196.
    return (n * sumXY - sumX * sumY) / (n * sumXX - sumX * sumX);
}

StereoFigures stereoFigures(const Sound& sound, double from, double to) {
    double left = 0, right = 0, mid = 0, side = 0;
    for (size_t i = frameAt(sound, from); i < frameAt(sound, to); ++i) {
        const double l = sound.left[i], r = sound.right[i];
        left += l * l;
        right += r * r;
        mid += (l + r) * (l + r) * 0.25;
        // The quarter factors make mid and side the squares of (L+R)/2 and (L-R)/2. Identical
        // channels give side 0, and through the 1e-30 guard a very large negative sideToMid.
        side += (l - r) * (l - r) * 0.25;
    }
    const auto ratioDb = [](double a, double b) {
        if (a == b) return 0.0;  // both silent, or exactly alike
        return 10.0 * std::log10((a + 1e-30) / (b + 1e-30));
    };
    return {ratioDb(side, mid), ratioDb(left, right)};
}

std::vector<double> findClicks(const Sound& sound) {
    const size_t frames = sound.frames();
    // 2 ms in frames: 96 at 48 kHz.
    const size_t reach = size_t(std::lround(ClickNeighbourhood * sound.rate));
    // Flags are indexed by step and shared by both channels, so a click on either marks it. Index
    // frames is the final step, into silence.
    std::vector<bool> click(frames + 1, false);
    for (const std::vector<float>* channel : {&sound.left, &sound.right}) {
        // step[i]: from frame i - 1 to frame i, the last into silence; bend[i]:
        // step[i] - step[i - 1]. Prefix sums of their squares.
        std::vector<double> step(frames + 1, 0.0), stepSquares(frames + 2, 0.0), bendSquares(frames + 2, 0.0);
        for (size_t i = 1; i <= frames; ++i)
            step[i] = double(i < frames ? (*channel)[i] : 0.0f) - double((*channel)[i - 1]);
        for (size_t i = 0; i <= frames; ++i) {
            // bend[0] and bend[1] stay 0.
            const double bend = i > 1 ? step[i] - step[i - 1] : 0.0;
            stepSquares[i + 1] = stepSquares[i] + step[i] * step[i];
            bendSquares[i + 1] = bendSquares[i] + bend * bend;
        }
        const auto level = [](const std::vector<double>& squares, size_t from, size_t to) {
            // Root mean square of entries from ... to - 1, read off the prefix sums. An empty
            // range gives 0, which lets the ratio test pass.
            return to > from ? std::sqrt((squares[to] - squares[from]) / double(to - from)) : 0.0;
        };
        for (size_t i = 1; i <= frames; ++i) {
            const double size = std::fabs(step[i]);
            if (size < ClickFloor) continue;
            const double beside = std::max(std::fabs(step[i - 1]), i < frames ? std::fabs(step[i + 1]) : 0.0);
            // The larger neighbouring step must be at most a third of this one.
            if (beside * ClickIsolation > size) continue;
            // Near the start the before range shrinks and may be empty; near the end both ranges
            // are clipped to the prefix arrays.
            const double before = level(stepSquares, i > reach ? i - reach : 0, i > ClickGap ? i - ClickGap : 0);
            const double after =
                level(bendSquares, std::min(i + ClickGap, frames + 1), std::min(i + reach + 1, frames + 1));
            if (size >= ClickRatioBefore * before && size >= ClickRatioAfter * after) click[i] = true;
        }
    }
    std::vector<double> times;
    for (size_t i = 1; i <= frames; ++i)
        if (click[i] && !click[i - 1]) times.push_back(double(i) / sound.rate);
    return times;
}

Pitch measurePitch(const Sound& sound, double from, double to) {
    Pitch pitch;
    const size_t first = frameAt(sound, from);
    // Zero when to does not exceed from, and capped at 262144 frames, about 5.9 s at 44.1 kHz.
    // Under 2048 frames nothing is found.
    const size_t count = std::min(frameAt(sound, to) - std::min(first, frameAt(sound, to)), PitchMaxFrames);
    if (count < 2048) return pitch;
    const std::vector<double> power = stretchPower(sound, first, count, PitchTransformSize);
    const double binHz = double(sound.rate) / double(PitchTransformSize);
    // Lowest candidate 20 Hz, highest 5 kHz.
    const size_t low = size_t(20.0 / binHz), high = std::min(power.size() - 1, size_t(5000.0 / binHz));
    const size_t strongest =
        size_t(std::max_element(power.begin() + long(low), power.begin() + long(high)) - power.begin());
    if (power[strongest] <= 0) return pitch;
    // The strongest partial may be a harmonic: take the lowest whole fraction
    // of it that still holds a partial within 30 dB of it.
    double fundamental = double(strongest);
    // Divisors run from 8 down to 2, so the lowest acceptable sub-harmonic wins. A peak at 660 Hz
    // with power at 220 Hz, but none at 82.5, 94.3, 110, 132 or 165 Hz, settles on 220 Hz at n =
    // 3.
    for (int n = PitchHarmonics * 2; n >= 2; --n) {
        const double candidate = double(strongest) / n;
        if (candidate * binHz < 20.0) continue;
        double gathered = 0;
        powerCentre(power, candidate, PitchGatherCents, gathered);
        if (gathered > power[strongest] * 1e-3) {
            fundamental = candidate;
            break;
        }
    }
    double unused = 0;
    // The fundamental moves to the power centre around it before its harmonics are gathered.
    fundamental = powerCentre(power, fundamental, PitchGatherCents, unused);
    double sum = 0, weighted = 0;
    // Each harmonic's centre divided by its number estimates the fundamental; the estimates are
    // averaged, weighted by each harmonic's gathered power.
    for (int n = 1; n <= PitchHarmonics; ++n) {
        if (fundamental * n >= double(power.size() - 1)) break;
        double gathered = 0;
        const double centre = powerCentre(power, fundamental * n, PitchGatherCents, gathered);
        sum += gathered;
        weighted += gathered * centre / n;
    }
    if (sum <= 0) return pitch;
    pitch.found = true;
    pitch.hz = weighted / sum * binHz;
    // 440 Hz is note 69, and each semitone one number, so cents fall within ±50. 450 Hz gives
    // 69.39: note 69, +39 cents.
    const double semitones = 69.0 + 12.0 * std::log2(pitch.hz / 440.0);
    pitch.note = int(std::lround(semitones));
    pitch.cents = (semitones - pitch.note) * 100.0;
    return pitch;
}

std::string pitchName(int note) {
    static const char* const names[] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
    // Note 60 is C4. For negative notes the division rounds down, so note -1 is B-2.
    const int octave = note >= 0 ? note / 12 - 1 : (note - 11) / 12 - 1;
    return names[((note % 12) + 12) % 12] + std::to_string(octave);
}

std::string clockTime(double seconds) {
    // Rounding to tenths first makes 59.96 s show as 1:00.0 rather than 0:60.0.
    const long tenths = std::lround(seconds * 10.0);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld.%ld", tenths / 600, (tenths / 10) % 60, tenths % 10);
    return text;
}
