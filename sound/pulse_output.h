// Playback through the desktop's sound server, over the PulseAudio protocol that both
// PulseAudio and PipeWire serve. Each sound is handed to the server whole, in one write, on
// a stream that asks for the lowest latency the server grants: the server holds everything
// it must play, so nothing on this side can be late, and the sound starts as soon as the
// server's next period does. Once a sound has played out, the stream is corked, so that an
// idle program costs the server and the processor nothing.
#pragma once

#include "sound/audio_output.h"

#include <memory>
#include <string>

namespace brelsamo {

// Connects to the sound server (never starting one) and opens a corked playback stream.
// Waits for the server's answer; returns nullptr, with the reason in *error, where none answers.
std::unique_ptr<AudioOutput> OpenPulseOutput(std::string* error);

}  // namespace brelsamo
