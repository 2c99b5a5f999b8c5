// Speed of the polyphonic synthesizer: one type-2 machine, 16 tracks each
// holding a note, 4 unison copies per voice, biquad low-pass (filter mode 0).
// --quick: 1 s of audio.
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "PolySynthMachine.h"
#include "QuickMode.h"

namespace {

constexpr int tracks = 16;
constexpr int unison = 4;
constexpr int pieceFrames = 128;  // the engine's largest piece

// Sawtooth pair a little apart, half balance, sub-oscillator, phase modulation,
// an LFO on the cutoff, notes held at full sustain.
std::vector<uint8_t> patch() {
    std::vector<uint8_t> p = {1, 0, 0,  1,   0,  0, 64, 70, 0,  0, 4,  20, 60, 60, 40, 70,     64,
                              0, 0, 40, 0,   0,  0, 0,  64, 0,  0, 80, 40, 5,  60, 80, 40,     70,
                              5, 5, 60, 127, 40, 0, 50, 0,  40, 7, 0,  0,  0,  0,  0,  unison, 30};
    p[26] = 0;  // filter mode 0: biquad low-pass
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = takeQuickOption(argc, argv) ? 1 : 20;
    SongClock clock{5292};
    const auto machine = std::make_unique<PolySynthMachine>();
    machine->init(nullptr, clock);
    machine->trackCount = tracks;
    const std::vector<uint8_t> global = patch();
    std::vector<uint8_t> track(2 * tracks);
    for (int t = 0; t < tracks; ++t) {
        track[2 * t] = uint8_t(((2 + t / 8) << 4) | (1 + (t * 5) % 12));  // spread over octaves 2 and 3
        track[2 * t + 1] = 80;
    }
    machine->globalParams = global.data();
    machine->trackParams = track.data();
    machine->tick();

    std::vector<float> buffer(2 * pieceFrames);
    const long frames = 44100L * seconds;
    double checksum = 0;
    const auto started = std::chrono::steady_clock::now();
    for (long done = 0; done < frames; done += pieceFrames) {
        machine->work(buffer.data(), pieceFrames, false);
        checksum += buffer[0];
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double copyFrames = double(frames) * tracks * unison;
    std::printf("polysynth: %d tracks x %d unison, filter mode 0, %d s of audio in %.3f s\n", tracks, unison, seconds,
                elapsed);
    std::printf("  %.1fx real time, %.2f ns per voice-copy-frame (checksum %g)\n", seconds / elapsed,
                elapsed * 1e9 / copyFrames, checksum);
    return 0;
}
