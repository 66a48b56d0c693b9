// Playback through SDL's audio output: the fallback where no sound server answers (a bare
// ALSA system), and SDL's disk driver for tests that read back exactly what was played.
//
// SDL cannot cancel a call that blocks, and starting its audio, opening a device and closing
// one can block for long (its PulseAudio driver waits 30 s on a server that never answers;
// an ALSA device can hang). So every such call runs on the output's own thread: the player
// waits for it only up to a deadline, and never when it closes. A thread left in such a call
// releases what it opened once the call returns.
//
// The device is closed once it has been idle for SdlIdleClose, so that a bare ALSA system's
// device is free for other programs; the next sound opens it again.
#pragma once

#include "sound/audio_output.h"

#include <chrono>
#include <memory>
#include <string>

namespace brelsamo {

// Frames per device buffer (11.6 ms): a sound waits for the next period and one queued
// period. Smaller periods ran dry on a quiet two-core machine.
constexpr int SdlBufferFrames = 512;

// How long the device stays open once the last sound has played out: PulseAudio's own wait
// before it suspends an idle device. A listener comparing notes clicks again well within it,
// so few notes pay for opening the device again.
constexpr std::chrono::milliseconds SdlIdleClose{5000};

// The name the output's thread shows in /proc and in debuggers (at most 15 characters).
constexpr const char* SdlThreadName = "BrelsamoSdl";

// Starts SDL's audio and opens its device in the output format, waiting at most bound and
// giving up as soon as cancelled() is true. nullptr, with the reason in *error, where SDL
// cannot be loaded, finds no output, or did not open in time. On success *driver names SDL's
// audio driver.
std::unique_ptr<AudioOutput> OpenSdlOutput(const CancelCheck& cancelled, std::chrono::milliseconds bound,
                                           std::string* error, std::string* driver);

}  // namespace brelsamo
