#include "LoopingOutput.h"

#include <SDL.h>
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "EscapeKey.h"
#include "Process.h"

namespace platform {
namespace {

// ALSA prints its configuration errors (no card, no server behind the default
// device) straight to standard error while SDL probes for a device. The players
// report a missing device themselves, so route ALSA's errors into a handler that
// drops them. libasound is looked up at run time, the same library instance SDL
// loads later, so no ALSA headers or link dependency are needed.
extern "C" void dropAlsaError(const char*, int, const char*, int, const char*, ...) {}

void silenceAlsa() {
    static bool done = false;
    if (done) return;
    done = true;
    void* alsa = dlopen("libasound.so.2", RTLD_NOW | RTLD_GLOBAL);
    if (!alsa) return;  // kept loaded: the handler must stay installed
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(alsa, "snd_lib_error_set_handler"))) set(dropAlsaError);
}

int64_t clockNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// SDL's own SIGINT/SIGTERM handlers would swallow the signals the players
// use to stop; the players install theirs.
void prepareAudio() {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    silenceAlsa();
}

}  // namespace

LoopingOutput::~LoopingOutput() { close(); }

bool LoopingOutput::open(int rate, const char* deviceName, int bufferFrames) {
    close();
    // The sound library's threads start here (its audio thread, a sound
    // server's client threads) and keep this thread's signal mask.
    const TerminationSignalsBlocked signalsToMainThread;
    prepareAudio();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;

    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = uint16_t(bufferFrames);
    wanted.callback = callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained;
    priorityRaised_ = false;
    rate_ = rate;
    // No allowed changes: SDL converts to whatever the hardware wants, so the
    // callback always sees 16-bit stereo at `rate`.
    device_ = SDL_OpenAudioDevice(deviceName, 0, &wanted, &obtained, 0);
    if (device_ == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    bufferFrames_ = obtained.samples;
    // The device runs from now on; until start() the callback plays silence.
    SDL_PauseAudioDevice(device_, 0);
    return true;
}

void LoopingOutput::setLoop(const int16_t* frames, uint32_t frameCount) {
    if (device_) SDL_LockAudioDevice(device_);
    loop_ = frames;
    loopFrames_ = frameCount;
    filled_.store(0);
    if (device_) SDL_UnlockAudioDevice(device_);
}

void LoopingOutput::start() {
    if (!device_) return;
    // The device lock orders everything written to the loop so far before the
    // callback's first read.
    SDL_LockAudioDevice(device_);
    copied_.store(0, std::memory_order_release);
    copiedBeforeLast_ = 0;
    setHeard(0, 0, clockNs());
    playing_.store(loop_ != nullptr && loopFrames_ > 0, std::memory_order_release);
    SDL_UnlockAudioDevice(device_);
}

uint64_t LoopingOutput::position() const {
    uint64_t from, upTo;
    int64_t atNs;
    for (;;) {
        const uint32_t sequence = heardSequence_.load(std::memory_order_acquire);
        from = heardFrom_.load(std::memory_order_relaxed);
        upTo = heardUpTo_.load(std::memory_order_relaxed);
        atNs = heardAtNs_.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if ((sequence & 1) == 0 && heardSequence_.load(std::memory_order_relaxed) == sequence) break;
    }
    const int64_t elapsedNs = std::max<int64_t>(clockNs() - atNs, 0);
    const auto elapsedFrames = uint64_t(double(elapsedNs) * 1e-9 * rate_);
    return std::min(upTo, from + elapsedFrames);
}

void LoopingOutput::setHeard(uint64_t from, uint64_t upTo, int64_t atNs) {
    const uint32_t sequence = heardSequence_.load(std::memory_order_relaxed);
    heardSequence_.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    heardFrom_.store(from, std::memory_order_relaxed);
    heardUpTo_.store(upTo, std::memory_order_relaxed);
    heardAtNs_.store(atNs, std::memory_order_relaxed);
    heardSequence_.store(sequence + 2, std::memory_order_release);
}

void LoopingOutput::wake() {
    progress_.fetch_add(1);
    progress_.notify_all();
}

void LoopingOutput::reset() {
    if (!device_) return;
    SDL_LockAudioDevice(device_);
    playing_.store(false, std::memory_order_release);
    copied_.store(0, std::memory_order_release);
    copiedBeforeLast_ = 0;
    setHeard(0, 0, clockNs());
    SDL_UnlockAudioDevice(device_);
}

void LoopingOutput::close() {
    if (!device_) return;
    SDL_CloseAudioDevice(device_);
    device_ = 0;
    playing_.store(false);
    copied_.store(0);
    copiedBeforeLast_ = 0;
    setHeard(0, 0, clockNs());
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

void LoopingOutput::setVolume(int percent) {
    volume_.store(percent < 0 ? 0 : percent > 100 ? 100 : percent, std::memory_order_relaxed);
}

bool LoopingOutput::failed() const {
    // SDL disables a device it has lost (unplugged, server gone) and keeps
    // calling the callback at the device's pace, so the position still moves.
    return device_ != 0 && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
}

std::vector<std::string> LoopingOutput::deviceNames() {
    std::vector<std::string> names;
    prepareAudio();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return names;
    const int count = SDL_GetNumAudioDevices(0);
    for (int i = 0; i < count; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 0)) names.emplace_back(name);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return names;
}

void LoopingOutput::callback(void* self, uint8_t* stream, int length) {
    static_cast<LoopingOutput*>(self)->fill(reinterpret_cast<int16_t*>(stream), length / 4);
}

// Runs on SDL's audio thread with the device lock held.
void LoopingOutput::fill(int16_t* out, int frames) {
    if (!priorityRaised_) {
        // The thread that must never be late: ahead of the renderers.
        raiseCurrentThreadPriority(ThreadPriority::TimeCritical);
        priorityRaised_ = true;
    }
    if (!playing_.load(std::memory_order_acquire) || loopFrames_ == 0 || paused_.load(std::memory_order_relaxed)) {
        std::memset(out, 0, size_t(frames) * 4);
        return;
    }
    // Pairs with publish(): the renderer's writes to the loop up to `filled`
    // are visible here.
    const uint64_t filled = filled_.load(std::memory_order_acquire);
    const uint64_t copied = copied_.load(std::memory_order_relaxed);
    const uint64_t available = filled > copied ? filled - copied : 0;
    const int playable = available < uint64_t(frames) ? int(available) : frames;
    uint32_t at = uint32_t(copied % loopFrames_);
    int done = 0;
    while (done < playable) {
        const int n = std::min(int(loopFrames_ - at), playable - done);
        std::memcpy(out + 2 * done, loop_ + 2 * size_t(at), size_t(n) * 4);
        done += n;
        at = 0;
    }
    // What the loop has not filled yet plays as silence: a late renderer
    // delays the sound.
    std::memset(out + 2 * playable, 0, size_t(frames - playable) * 4);
    // The volume scales what the device gets, never the loop itself.
    const int volume = volume_.load(std::memory_order_relaxed);
    if (volume < 100)
        for (int i = 0; i < 2 * playable; ++i) out[i] = int16_t(int32_t(out[i]) * volume / 100);
    // The buffer before this one starts playing now.
    setHeard(copiedBeforeLast_, copied, clockNs());
    copiedBeforeLast_ = copied;
    // Pairs with copied(): the renderer overwrites these frames only after it
    // has seen them counted as taken.
    copied_.store(copied + uint64_t(playable), std::memory_order_release);
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
}

}  // namespace platform
