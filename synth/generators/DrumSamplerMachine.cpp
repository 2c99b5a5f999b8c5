#include "DrumSamplerMachine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Byte scales, single-precision values applied in double.
constexpr double inverse254 = 0.003937007859349251;
constexpr double inverse65534 = 1.5259254723787308e-05;
constexpr double inverse65535 = 1.5259021893143654e-05;
constexpr double inverse65535Double = 1.5259021896696422e-05;

// The fixed oscillators of the square bank: phase steps per oversampling step
// (141.84, 243.02, 407.33, 569.64, 680.45 and 808.05 Hz), all square pulses.
constexpr uint32_t oscillatorIncrements[6] = {1726720, 2958470, 4958870, 6934720, 8283740, 9837210};
constexpr int32_t oscillatorPulseWidth = 1 << 30;
constexpr int32_t pulseWaveform = 4;
constexpr double pulseHigh = 0.99999976;
constexpr double pulseLow = -1.0;
constexpr int oversampling = 8;
constexpr int filterIterations = 4;

constexpr double sampleScale = 32768.0;
constexpr double sampleLimit = 32600.0;
// Adding and subtracting 1.5 * 2^52 rounds any |x| < 2^51 to an integer,
// nearest with ties to even, exactly as std::lrint does, without its library call.
constexpr double roundingShift = 6755399441055744.0;

// The sound is built in blocks: first the generator's inputs (oscillators,
// noise, envelopes) for a block, then its serial part (filter or clipper), so
// the long dependency chains run without library calls in between.
constexpr int blockLength = 250;
static_assert(DrumVoice::soundLength % blockLength == 0);

// Rounds a generator output to the 16-bit sound, clamped to +-32600. A value
// that is not a number (a sine-drop rotator that overflowed) becomes silence.
inline int16_t toSample(double y) {
    const double scaled = y * sampleScale;
    if (scaled >= sampleLimit) return int16_t(sampleLimit);
    if (scaled <= -sampleLimit) return int16_t(-sampleLimit);
    if (scaled != scaled) return 0;
    return int16_t((scaled + roundingShift) - roundingShift);
}

// One oscillator's output for one sample: 8 pulse values, high while the
// phase is below twice the pulse width, added in order and scaled by 1/8.
inline double pulseOutput(uint32_t& phase, uint32_t increment, uint32_t threshold) {
    double sum = 0.0;
    for (int step = 0; step < oversampling; ++step) {
        sum += phase < threshold ? pulseHigh : pulseLow;
        phase += increment;
    }
    return sum * 0.125;
}

// With the threshold at half the period (2^31) and 7 increments below 2^31, the
// 8 phases of one sample cross a half-period boundary at most once, so the
// output is a run of one value followed by the other. The possible outputs,
// added in the same order as pulseOutput adds them, indexed by [first value
// is low][length of the first run].
constexpr uint32_t halfPeriod = 0x80000000u;
struct PulseRuns {
    double output[2][oversampling + 1];
};
constexpr PulseRuns makePulseRuns() {
    PulseRuns runs{};
    for (int firstLow = 0; firstLow < 2; ++firstLow)
        for (int run = 0; run <= oversampling; ++run) {
            double sum = 0.0;
            for (int step = 0; step < oversampling; ++step)
                sum += ((step < run) == (firstLow == 0)) ? pulseHigh : pulseLow;
            runs.output[firstLow][run] = sum * 0.125;
        }
    return runs;
}
constexpr PulseRuns pulseRuns = makePulseRuns();

bool hasHalfPeriodPulses(const SquareBankSettings::Oscillator& oscillator) {
    return 2u * uint32_t(oscillator.pulseWidth) == halfPeriod &&
           uint64_t(oscillator.increment) * (oversampling - 1) < halfPeriod;
}

// Adds one oscillator's outputs for `count` samples to `inputs`.
void addOscillator(const SquareBankSettings::Oscillator& oscillator, uint32_t& phase, double* inputs, int count) {
    const uint32_t increment = oscillator.increment;
    uint32_t p = phase;
    if (hasHalfPeriodPulses(oscillator)) {
        for (int i = 0; i < count; ++i) {
            const uint32_t firstLow = p >> 31;
            double output = pulseRuns.output[firstLow][oversampling];
            if (firstLow != (p + (oversampling - 1) * increment) >> 31) {
                // Phases before the next multiple of 2^31 keep the first value.
                const uint32_t distance = halfPeriod - (p & (halfPeriod - 1));
                output = pulseRuns.output[firstLow][(distance + increment - 1) / increment];
            }
            inputs[i] += output;
            p += oversampling * increment;
        }
    } else {
        const uint32_t threshold = 2u * uint32_t(oscillator.pulseWidth);
        for (int i = 0; i < count; ++i) inputs[i] += pulseOutput(p, increment, threshold);
    }
    phase = p;
}

template <int filterOutputs>
void renderSquareBank(const SquareBankSettings& settings, int16_t* sound) {
    uint32_t phases[6] = {};
    DrumNoise noise;
    const double f = settings.filterF;
    const double damping = settings.filterDamping;
    const double noiseLevel = settings.noiseLevel;
    const double decay = settings.decay;
    double low = 0.0, band = 0.0, high = 0.0;
    double envelope = settings.startAmplitude;
    double inputs[blockLength];
    for (int start = 0; start < DrumVoice::soundLength; start += blockLength) {
        std::fill(inputs, inputs + blockLength, 0.0);
        for (int k = 0; k < 6; ++k) addOscillator(settings.oscillators[k], phases[k], inputs, blockLength);
        for (double& x : inputs) x += noise.next() * noiseLevel;

        int16_t* out = sound + start;
        for (int i = 0; i < blockLength; ++i) {
            const double x = inputs[i];
            for (int iteration = 0; iteration < filterIterations; ++iteration) {
                low += f * band;
                high = x - low - damping * band;
                band += f * high;
            }
            double z = 0.0;
            if constexpr ((filterOutputs & 1) != 0) z += low;
            if constexpr ((filterOutputs & 2) != 0) z += band;
            if constexpr ((filterOutputs & 4) != 0) z += high;
            out[i] = toSample(z * envelope);
            envelope *= decay;
        }
    }
}

// One sample of a rotator (x, y): 8 oversampled steps of `rate` radians; each
// step multiplies its amplitude by sqrt(1 + rate^2). Returns the last y.
inline double rotate(double& xState, double& yState, double rate) {
    double x = xState, y = yState;
#pragma GCC unroll 8
    for (int step = 0; step < oversampling; ++step) {
        const double nextX = x + y * rate;
        const double nextY = y - x * rate;
        x = nextX;
        y = nextY;
    }
    xState = x;
    yState = y;
    return y;
}

// With `clipped` false (clip amount 0) the clipper is replaced by its limit
// for a vanishing drive: atan(t * gain * c) / atan(c) -> t * gain.
template <bool clipped>
void renderSineDrop(const SineDropSettings& settings, int16_t* sound) {
    const double baseRate = settings.baseRate;
    const double sweepFactor = settings.sweepFactor;
    const double sweepDecay = settings.sweepDecay;
    const double amplitudeDecay = settings.amplitudeDecay;
    const double noiseDecay = settings.noiseDecay;
    const double clipAmount = settings.clipAmount;
    const double gain = settings.gain;
    const double norm = clipped ? 1.0 / std::atan(clipAmount) : 1.0;
    double sweep = settings.startSweep;
    double amplitude = 1.0;
    double noiseEnvelope = settings.noiseLevel;
    double x1 = 1.0, y1 = 0.0, x2 = 1.0, y2 = 0.0;
    DrumNoise noise;
    double drive[blockLength];
    for (int start = 0; start < DrumVoice::soundLength; start += blockLength) {
        for (double& t : drive) {
            const double rate1 = sweep + baseRate;
            const double rate2 = baseRate + sweep * sweepFactor;
            sweep *= sweepDecay;
            const double sine1 = rotate(x1, y1, rate1);
            const double sine2 = rotate(x2, y2, rate2);
            const double d = noise.next();
            t = (sine1 + sine2) * amplitude + d * noiseEnvelope;
            noiseEnvelope *= noiseDecay;
            amplitude *= amplitudeDecay;
        }
        int16_t* out = sound + start;
        for (int i = 0; i < blockLength; ++i) {
            if constexpr (clipped) out[i] = toSample(std::atan(drive[i] * gain * clipAmount) * norm);
            else out[i] = toSample(drive[i] * gain);
        }
    }
}

}  // namespace

float DrumNoise::next() {
    state = state * 524281u + 3133731u;
    // The low 23 bits as the mantissa of a float in 2 ... 4, minus 3: exact.
    return float(state & 0x7FFFFF) / 4194304.0f - 1.0f;
}

void DrumSamplerMachine::buildSquareBank(const SquareBankSettings& settings, int16_t* sound) {
    switch (settings.filterOutputs & 7) {
    case 0: renderSquareBank<0>(settings, sound); break;
    case 1: renderSquareBank<1>(settings, sound); break;
    case 2: renderSquareBank<2>(settings, sound); break;
    case 3: renderSquareBank<3>(settings, sound); break;
    case 4: renderSquareBank<4>(settings, sound); break;
    case 5: renderSquareBank<5>(settings, sound); break;
    case 6: renderSquareBank<6>(settings, sound); break;
    default: renderSquareBank<7>(settings, sound); break;
    }
}

void DrumSamplerMachine::buildSineDrop(const SineDropSettings& settings, int16_t* sound) {
    if (settings.clipAmount != 0.0f) renderSineDrop<true>(settings, sound);
    else renderSineDrop<false>(settings, sound);
}

void DrumSamplerMachine::init(const uint8_t* data, SongClock&) {
    (void)data;
    std::memset(sound, 0, sizeof sound);
    for (int k = 0; k < 6; ++k)
        squareBank.oscillators[k] = {oscillatorIncrements[k], oscillatorPulseWidth, pulseWaveform};
    for (DrumVoice& voice : voices) voice.data = sound;
}

void DrumSamplerMachine::tick() {
    bool stored = false;
    if (mode == squareBankMode) {
        for (int b = 0; b < layoutBytes(squareBankParameters); ++b) {
            const int v = globalParams[b];
            if (v == 255) continue;
            stored = true;
            switch (b) {
            case SquareBank::outputs: squareBank.filterOutputs = v; break;
            case SquareBank::frequency: squareBank.filterF = float(v * inverse254); break;
            case SquareBank::damping: squareBank.filterDamping = float(v * inverse254); break;
            case SquareBank::noise: squareBank.noiseLevel = float(v * inverse254 * 20); break;
            case SquareBank::decay: squareBank.decay = float((v + 65267) * inverse65534); break;
            case SquareBank::level: squareBank.startAmplitude = float(v * inverse254); break;
            }
        }
        if (stored) buildSquareBank(squareBank, sound);
    } else {
        for (int b = 0; b < layoutBytes(sineDropParameters); ++b) {
            const int v = globalParams[b];
            if (v == 255) continue;
            stored = true;
            switch (b) {
            case SineDrop::pitch: sineDrop.baseRate = float(v * inverse254 * 0.009999999776482582); break;
            case SineDrop::sweepFactor: sineDrop.sweepFactor = float(v * inverse254 * 10); break;
            case SineDrop::sweep: sineDrop.startSweep = float(2 * v * inverse65535); break;
            case SineDrop::sweepDecay:
                sineDrop.sweepDecay = float((v * 2.106299213 + 65000) * inverse65535Double);
                break;
            case SineDrop::decay: sineDrop.amplitudeDecay = float((v + 65400) * inverse65535); break;
            case SineDrop::noise: sineDrop.noiseLevel = float(v * inverse254); break;
            case SineDrop::noiseDecay: sineDrop.noiseDecay = float(v * inverse254 * 0.174608987 + 0.82538); break;
            case SineDrop::drive: sineDrop.clipAmount = float(v * inverse254 * 255); break;
            case SineDrop::gain: sineDrop.gain = float(v * inverse254); break;
            }
        }
        if (stored) buildSineDrop(sineDrop, sound);
    }

    const int tracks = std::min<int>(trackCount, voiceCount);
    for (int i = 0; i < tracks; ++i) {
        const int note = trackParams[2 * i + Track::note];
        const int volume = trackParams[2 * i + Track::volume];
        if (note != 0) voices[i].trigger(note - 12, volume);
        else if (volume != 255) voices[i].trigger(0, volume);
    }
}

bool DrumSamplerMachine::work(float* buffer, int frames, bool hasInput) {
    (void)hasInput;
    if (trackCount == 0) return false;
    std::fill(buffer, buffer + 2 * frames, 0.0f);
    bool result = false;
    const int tracks = std::min<int>(trackCount, voiceCount);
    for (int i = 0; i < tracks; ++i) {
        result = result || voices[i].playing;
        voices[i].render(buffer, frames);
    }
    return result;
}

static_assert(matchesTypeTable(DrumSamplerMachine::squareBankLayout));
static_assert(matchesTypeTable(DrumSamplerMachine::sineDropLayout));
const MachineKind squareBankDrumKind{DrumSamplerMachine::squareBankLayout.type, "DrumSamplerMachine",
                                     []() -> std::unique_ptr<Machine> {
                                         return std::make_unique<DrumSamplerMachine>(
                                             DrumSamplerMachine::squareBankMode);
                                     },
                                     DrumSamplerMachine::voiceCount, &DrumSamplerMachine::squareBankLayout};
const MachineKind sineDropDrumKind{
    DrumSamplerMachine::sineDropLayout.type, "DrumSamplerMachine",
    []() -> std::unique_ptr<Machine> { return std::make_unique<DrumSamplerMachine>(DrumSamplerMachine::sineDropMode); },
    DrumSamplerMachine::voiceCount, &DrumSamplerMachine::sineDropLayout};
