// A player with no sound, for the reference windows of the start-up and memory
// benchmarks: the window asks it for notes, and nothing is played.
#pragma once

#include "sound/note_player.h"

namespace brelsamo::bench {

class SilentPlayer : public NotePlayer {
public:
    void PlayNote(NoteIndex) override {}
};

}  // namespace brelsamo::bench
