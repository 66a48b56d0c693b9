// Playback through the desktop's sound server, over the PulseAudio protocol that both
// PulseAudio and PipeWire serve. Each sound is handed to the server whole, on a stream that
// asks for the lowest latency the server grants: in one write, or for a sound longer than
// the server's buffer, the rest in long pieces as the server asks for them. The server holds
// what it must play, so nothing on this side can be late, and the sound starts as soon as
// the server's next period does. Once a sound has played out, the stream is corked, so that an
// idle program costs the server and the processor nothing.
//
// The output outlives its server: when the connection is lost, or the server ends its
// stream, it says so on stderr, forgets its context and stream, and connects again by
// itself (on the player's worker, through Reconnect) until the server answers, so that
// the sound is back as soon as the server is; a sound asked for meanwhile connects at
// once. Every wait on the server has a deadline and ends as soon as the player closes.
#pragma once

#include "sound/audio_output.h"

#include <chrono>
#include <memory>
#include <string>

namespace brelsamo {

// A local server answers a connection within milliseconds; one that takes this long hangs.
constexpr std::chrono::milliseconds ServerAnswerBound{2000};
// How long after a sound's last sample is due the stream is corked: room for the server's
// own latency and a late start under load, so that no note loses its end.
constexpr std::chrono::milliseconds CorkAfterSound{500};
// Attempts to reach a lost server are this far apart: a missing server costs one refused
// connection a second, and fills no log.
constexpr std::chrono::milliseconds ServerRetryInterval{1000};

// How the first connection went.
enum class ServerState {
    Ready,      // connected, with a corked playback stream
    NoAnswer,   // a server is there but did not answer within ServerAnswerBound, or the
                // player closed first
    Absent,     // no server to reach
};

// Connects to the sound server (never starting one) and opens a corked playback stream,
// waiting at most ServerAnswerBound and giving up as soon as cancelled() is true. Where a
// server is there but does not answer, the output is still returned: it connects again
// later. wake is called on libpulse's thread when the server is lost. Returns nullptr,
// with the reason in *error, where no server is there.
std::unique_ptr<AudioOutput> OpenPulseOutput(const CancelCheck& cancelled, WakeCall wake, ServerState* state,
                                             std::string* error);

}  // namespace brelsamo
