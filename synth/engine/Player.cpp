#include "Player.h"

#include <chrono>
#include <cmath>

#include "AudioRing.h"
#include "EngineGlobals.h"
#include "MachineGraph.h"
#include "Process.h"

namespace {

constexpr int mixFrames = 44100;
constexpr float secondsPerFrame = 1.0f / 44100.0f;  // the float nearest to 1/44100

float timerMilliseconds() {
    using namespace std::chrono;
    return float(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() & 0xffffffff);
}

void applyEvents(Song& song, const Sequence& sequence) {
    for (int t = 0; t < sequence.trackCount; ++t) {
        const SequenceTrack& track = sequence.tracks[t];
        MachineSlot& slot = song.slots[track.machine];
        const int m = track.machineTrack;
        for (int e = 0; e < track.eventCount; ++e) {
            const SequenceEvent event = track.event(e);
            if (event.tick != sequence.currentTick) continue;
            if (event.code == 0) {
                slot.muted = 1;
            } else if (event.code == 1) {
                slot.activePattern[m] = nullptr;
            } else if (event.code >= 16) {
                slot.activePattern[m] = &slot.patterns[event.code - 16];
                slot.rowIndex[m] = 0;
                slot.muted = 0;
            }
        }
    }
}

}  // namespace

int32_t startingSamplesPerTick(const Song& song) {
    const uint8_t* params = song.slots[0].masterParams;
    const int bpm = params[2] | (params[3] << 8);
    return (44100 * 60) / (bpm * params[4]);
}

int16_t convertSample(float value) {
    if (value < -32768.0f) return -32768;
    if (value > 32767.0f) return 32767;
    if (value != value) return 0;
    return int16_t(std::lrint(value));
}

int renderChunk(int16_t* out, int frames) {
    Player& player = *currentPlayer;
    Song& song = *player.song;
    Sequence& sequence = *player.sequence;
    float* mix = player.mix;
    int written = 0;
    while (written < frames) {
        if (tickPosition == 0) {
            if (sequence.currentTick >= sequence.endTick) {
                player.songEnd();
                return written;
            }
            applyEvents(song, sequence);
            for (int j = 0; j < song.machineCount; ++j) song.slots[j].tickApplied = 0;
            ++sequence.currentTick;
        }

        int n = frames - written;
        if (n > samplesPerTick - tickPosition) n = samplesPerTick - tickPosition;
        tickPosition += n;
        if (tickPosition >= samplesPerTick) tickPosition = 0;

        for (int i = 0; i < 2 * n; ++i) mix[i] = 0.0f;
        for (int j = 0; j < song.machineCount; ++j) song.slots[j].renderState = 0;
        renderSlot(song.slots[0], n);
        for (int k = 0; k < song.masterInputCount; ++k) {
            MachineSlot& input = *song.masterInputs[k];
            const float* source = renderSlot(input, n);
            if (input.muted == 1 || !source) continue;
            const double left = song.masterLeftGains[k];
            const double right = song.masterRightGains[k];
            for (int f = 0; f < n; ++f) {
                mix[2 * f] = float(left * source[2 * f] + mix[2 * f]);
                mix[2 * f + 1] = float(right * source[2 * f + 1] + mix[2 * f + 1]);
            }
        }
        for (int i = 0; i < 2 * n; ++i) out[i] = convertSample(mix[i]);
        out += 2 * n;
        written += n;
    }
    return written;
}

void Player::endProcessAtSongEnd() { platform::endProcess(0); }

void Player::bind(Song* boundSong, Sequence* boundSequence) {
    song = boundSong;
    sequence = boundSequence;
}

float Player::init(uint32_t startTick, bool silentMode) {
    sequence->currentTick = startTick;
    samplesPerTick = startingSamplesPerTick(*song);
    silent = silentMode ? 1 : 0;
    if (!silent) {
        mix = static_cast<float*>(engineAlloc(sizeof(float) * 2 * mixFrames));
        openRing();
    }
    const int32_t startFrame = int32_t(startTick * uint32_t(samplesPerTick));
    return float(startFrame * double(secondsPerFrame));
}

void Player::initOffline(uint32_t startTick) {
    sequence->currentTick = startTick;
    samplesPerTick = startingSamplesPerTick(*song);
    silent = 0;
    mix = static_cast<float*>(engineAlloc(sizeof(float) * 2 * mixFrames));
}

void Player::openRing() {
    ring = new (engineAlloc(sizeof(AudioRing))) AudioRing(*this);
    ring->open();
}

void Player::start() {
    if (!silent) {
        if (ring) ring->start();
    } else {
        startTime = timerMilliseconds();
    }
}

void Player::stop() {
    if (!silent && ring) ring->stop();
}

float Player::songTime() {
    if (!silent) return float(double(uint32_t(device.position())) * double(secondsPerFrame));
    return float((double(timerMilliseconds()) - startTime) * 0.001 - 1.0);
}
