// Where decoded sounds go: the sound server, or SDL's audio output where none answers.
#pragma once

#include "sound/output_format.h"

#include <chrono>
#include <functional>
#include <optional>

namespace brelsamo {

// The names the desktop's volume mixer shows for the program's sound, whichever output plays it.
inline constexpr const char* SoundApplicationName = "Brelsamo";
inline constexpr const char* SoundApplicationIcon = "org.example.Brelsamo";

// How often a wait on an output looks whether the player is closing: well within the
// second the program may take to exit.
inline constexpr std::chrono::milliseconds CancelCheckInterval{20};

// Returns true once a wait or a read should give up: the request is overtaken or the player
// closes. Every wait on an output, and the recording's reader, looks at it.
using CancelCheck = std::function<bool()>;

// Called by an output from a thread of its own when it has lost its device and wants its
// Reconnect() called: the player wakes its worker, which asks ReconnectAt().
using WakeCall = std::function<void()>;

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Plays sound from its start, replacing whatever still plays or is queued. Called on
    // the player's worker thread only; returns without waiting for the sound to end. An
    // output that must first reach its device again drops the sound if it cannot start it
    // by latestStart: a note heard late is worse than one not heard.
    virtual void Play(const Samples& sound, std::chrono::steady_clock::time_point latestStart) = 0;

    // When an output that has lost its device next wants Reconnect() called, so that it is
    // reached again while no sound waits and a click after its return plays; nullopt while
    // it needs no call. Called on the player's worker thread only.
    virtual std::optional<std::chrono::steady_clock::time_point> ReconnectAt() { return std::nullopt; }
    // Tries to reach the device again, where ReconnectAt() says that is due. Called on the
    // player's worker thread only; bounded, and ends soon once the player closes.
    virtual void Reconnect() {}
};

}  // namespace brelsamo
