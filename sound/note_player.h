// What the window needs of sound: start a note's recording and return at once.
// The window knows only this interface; the sound server's output, and SDL's where no
// server answers, live behind it.
#pragma once

#include "exercise/note_catalogue.h"

namespace brelsamo {

class NotePlayer {
public:
    virtual ~NotePlayer() = default;

    // Starts the note's recording (FirstNote to LastNote) and returns without waiting; a new
    // call cuts off the sound in progress. Any other index plays nothing.
    virtual void PlayNote(NoteIndex note) = 0;
};

}  // namespace brelsamo
