#include "PlayKeys.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "Process.h"
#include "StatusLine.h"

namespace {

constexpr int VolumeStepPercent = 10;
constexpr auto SeekingKeyPollInterval = std::chrono::milliseconds(20);

void clearNote() {
    std::fputs("\r\x1b[K", stdout);
    std::fflush(stdout);
}

}  // namespace

void OutputKeys::use(platform::LoopingOutput& output) {
    output_ = &output;
    output.setPaused(paused_);
    output.setVolume(volume_);
}

bool OutputKeys::apply(platform::Key key) {
    switch (key) {
    case platform::Key::Pause: paused_ = !paused_; break;
    case platform::Key::VolumeUp: volume_ = std::min(volume_ + VolumeStepPercent, 100); break;
    case platform::Key::VolumeDown: volume_ = std::max(volume_ - VolumeStepPercent, 0); break;
    default: return false;
    }
    if (output_) use(*output_);
    return true;
}

void OutputKeys::endPause() { paused_ = false; }

std::string OutputKeys::stateText() const {
    std::string text = paused_ ? "paused" : "";
    if (volume_ < 100) text += (text.empty() ? "" : ", ") + std::string("volume ") + std::to_string(volume_) + "%";
    return text;
}

KeyRequests takeKeys(platform::EscapeKey& keys, OutputKeys& output, bool playlist) {
    KeyRequests requests;
    for (platform::Key key; (key = keys.nextKey()) != platform::Key::None;) {
        if (output.apply(key)) continue;
        if (key == platform::Key::SeekForward) ++requests.seekSteps;
        if (key == platform::Key::SeekBack) --requests.seekSteps;
        if (playlist && key == platform::Key::Next) requests.fileStep = 1;
        if (playlist && key == platform::Key::Previous) requests.fileStep = -1;
    }
    return requests;
}

uint64_t seekTarget(uint64_t frame, int steps, int rate) {
    const int64_t step = int64_t(steps) * SeekStepSeconds * rate;
    return step < 0 && uint64_t(-step) > frame ? 0 : frame + uint64_t(step);
}

void updateStatus(StatusLine& status, bool wanted, const OutputKeys& keys, const std::function<std::string()>& text) {
    if (!status.due()) return;
    const std::string state = keys.stateText();
    if (wanted) status.show(text() + (state.empty() ? "" : "  " + state));
    else if (!state.empty() || status.shown()) status.show(state);
}

bool keysHintWanted(bool quiet) { return !quiet && isatty(STDIN_FILENO) == 1 && isatty(STDOUT_FILENO) == 1; }

std::string keysHint(bool playlist) {
    return std::string("Keys: q/Esc quit, Space pause, Left/Right seek, Up/Down volume") +
           (playlist ? ", n/p next/prev" : "");
}

SeekingNote::SeekingNote(platform::EscapeKey& keys, double seconds) : shown_(isatty(STDOUT_FILENO) == 1) {
    if (shown_) {
        std::printf("\r\x1b[Kseeking to %s ...", formatTime(seconds).c_str());
        std::fflush(stdout);
    }
    watcher_ = std::thread([this, &keys] {
        while (!done_.load()) {
            if (keys.pressed()) {
                if (shown_) clearNote();
                platform::endProcess(0);
            }
            std::this_thread::sleep_for(SeekingKeyPollInterval);
        }
    });
}

SeekingNote::~SeekingNote() {
    done_.store(true);
    watcher_.join();
    if (shown_) clearNote();
}
