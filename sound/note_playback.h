// Note playback: PlayNote only records the latest request and wakes a worker thread,
// which reads and decodes the file and hands the sound to the audio output; the caller
// never waits. The output is the desktop's sound server, or SDL's where none answers.
// The threads, locks and lifetimes of the whole sound code: sound/README.md.
#pragma once

#include "sound/alert_sound.h"
#include "sound/note_player.h"

#include <functional>
#include <memory>
#include <string>

namespace brelsamo {

// Which outputs the worker tries, in order.
enum class SoundOutputs {
    ServerThenSdl,  // the program's choice
    ServerOnly,
    SdlOnly,
};

class NotePlayback : public NotePlayer {
public:
    struct Options {
        SoundOutputs outputs = SoundOutputs::ServerThenSdl;
        // The alert for a file that cannot be played: the sound at bellPath, or where that
        // cannot be decoded, a call to fallbackAlert (made on the worker thread).
        std::function<void()> fallbackAlert;
        std::string bellPath = DesktopBellPath;
        // Whether the output is opened at once, or only at Connect().
        bool connectNow = true;
    };

    explicit NotePlayback(Options options);
    // Stops reading, closes the output and joins the worker, even mid-read or while the
    // worker waits for a sound server or SDL's audio output that does not answer: every
    // such wait looks for the close every CancelCheckInterval. Once the close is seen,
    // nothing waits on the server, and SDL's output waits at most its CloseWaitBound for
    // its own thread (not at all if that thread is inside an SDL call that may hang).
    ~NotePlayback() override;

    NotePlayback(const NotePlayback&) = delete;
    NotePlayback& operator=(const NotePlayback&) = delete;

    void PlayNote(NoteIndex note) override;

    // Lets the worker open the output (when not opened at once). Requests made before are
    // served once it is open: the latest of them plays.
    void Connect();

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace brelsamo
