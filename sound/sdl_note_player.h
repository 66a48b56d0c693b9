// Note playback on SDL2_mixer. PlayNote only records the latest request and wakes a
// worker thread, which opens, decodes and plays the file; the caller never waits.
#pragma once

#include "sound/note_player.h"

#include <functional>
#include <memory>

namespace brelsamo {

class SdlNotePlayer : public NotePlayer {
public:
    // Opens the audio output on the worker thread. fallbackAlert is called, from any
    // thread, when an alert is due and the desktop's bell sound is not available.
    explicit SdlNotePlayer(std::function<void()> fallbackAlert);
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
