// The window as the widget tests meet it: shown, registered as the run's Form1, and given
// a player that remembers every note it is asked to play and passes the request on to a
// real player when one is given.
#pragma once

#include "sound/note_player.h"
#include "ui/main_window.h"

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

struct ShownWindow {
    explicit ShownWindow(NotePlayer* forwardTo = nullptr) : Player(forwardTo), Window(Player)
    {
        Form1 = &Window;
        Window.show();
    }
    ~ShownWindow() { Form1 = nullptr; }

    RecordingNotePlayer Player;
    TForm1 Window;
};

}  // namespace brelsamo
