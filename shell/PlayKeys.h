#pragma once
// What the players share while they play: the message for a lost device, the
// keys that act on the sound output alone (Space pauses, the up and down
// arrows or + and - step the volume), the keys the player acts on (the left
// and right arrows seek, n and p move in a playlist), the hint line that
// lists the keys, and the watch for ESC while music is rendered silently up
// to a time.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "EscapeKey.h"
#include "LoopingOutput.h"
#include "StatusLine.h"

// Said on standard error when the sound device goes away while playing (the
// sound server ends, the card is unplugged); the player then ends with exit code 1.
constexpr const char* LostDeviceMessage = "error: the sound device went away while playing\n";

// The pause and the volume the keys set, kept here so they carry over to a
// device opened again (after a seek) and from file to file.
class OutputKeys {
public:
    // Acts on `output` from now on, giving it the pause and volume set so far.
    void use(platform::LoopingOutput& output);
    // Acts on `key`; true when it was one of these keys. The output last
    // given to use() must still be there.
    bool apply(platform::Key key);
    // Ends a pause, for the output given next: a new file starts playing.
    void endPause();
    // "paused", "volume 70%", both or nothing: for the status line.
    std::string stateText() const;

private:
    platform::LoopingOutput* output_ = nullptr;
    bool paused_ = false;
    int volume_ = 100;
};

// A seek key moves the music by this much.
constexpr int SeekStepSeconds = 5;

// What the keys typed since the last look ask of the player; the output's
// keys are done at once.
struct KeyRequests {
    int seekSteps = 0;  // steps of SeekStepSeconds, forward positive
    int fileStep = 0;   // in a playlist: 1 for n, -1 for p (the last typed)
};
KeyRequests takeKeys(platform::EscapeKey& keys, OutputKeys& output, bool playlist);

// The frame `steps` seek steps from `frame`, at `rate` frames a second; not
// before the start.
uint64_t seekTarget(uint64_t frame, int steps, int rate);

// Redraws the status line when it is due: `text()` followed by the output's
// state when --status asked for the line (`wanted`), else the state alone
// while there is one.
void updateStatus(StatusLine& status, bool wanted, const OutputKeys& keys, const std::function<std::string()>& text);

// Whether the keys hint is shown: standard input and output are terminals
// (someone can type and read) and the banner is not turned off.
bool keysHintWanted(bool quiet);
// "Keys: q/Esc quit, Space pause, Left/Right seek, Up/Down volume", with n/p
// for a playlist.
std::string keysHint(bool playlist);

// While it lives: "seeking to 1:23.0 ..." on a terminal (in place of a status
// line), and ESC, q or a termination signal end the process at once (exit
// code 0), as they would once playing. `keys` has begun and is not used
// elsewhere meanwhile.
class SeekingNote {
public:
    SeekingNote(platform::EscapeKey& keys, double seconds);
    ~SeekingNote();
    SeekingNote(const SeekingNote&) = delete;
    SeekingNote& operator=(const SeekingNote&) = delete;

private:
    bool shown_;
    std::atomic<bool> done_{false};
    std::thread watcher_;
};
