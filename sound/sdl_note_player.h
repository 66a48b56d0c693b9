// Note playback on SDL2_mixer. PlayNote only records the latest request and wakes a
// worker thread, which opens, decodes and plays the file; the caller never waits.
#pragma once

#include "sound/note_player.h"

#include <functional>
#include <memory>
#include <string>

namespace brelsamo {

// The desktop's alert sound (freedesktop sound theme).
inline constexpr const char* DesktopBellPath = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// Owns SDL's audio for the process: keep one player at a time.
class SdlNotePlayer : public NotePlayer {
public:
    // Opens the audio output on the worker thread. A file that cannot be played gives the
    // alert: the sound at bellPath, or where that cannot be loaded, a call to fallbackAlert
    // (made on the worker thread). With no audio output at all the player stays silent.
    explicit SdlNotePlayer(std::function<void()> fallbackAlert, std::string bellPath = DesktopBellPath);
    // Stops the sound, closes the output and joins the worker, even mid-read.
    ~SdlNotePlayer() override;

    SdlNotePlayer(const SdlNotePlayer&) = delete;
    SdlNotePlayer& operator=(const SdlNotePlayer&) = delete;

    void PlayNote(NoteIndex note) override;

private:
    struct Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace brelsamo
