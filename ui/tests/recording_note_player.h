// A NotePlayer for tests of the window: it remembers every note it was asked to play and
// passes the request on to a real player when one is given.
#pragma once

#include "sound/note_player.h"

#include <vector>

namespace brelsamo {

class RecordingNotePlayer : public NotePlayer {
public:
    explicit RecordingNotePlayer(NotePlayer* forwardTo = nullptr) : ForwardTo_(forwardTo) {}

    void PlayNote(NoteIndex note) override
    {
        Requested.push_back(note);
        if (ForwardTo_ != nullptr)
            ForwardTo_->PlayNote(note);
    }

    std::vector<NoteIndex> Requested;

private:
    NotePlayer* ForwardTo_;
};

}  // namespace brelsamo
