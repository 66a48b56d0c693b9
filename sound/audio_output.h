// Where decoded sounds go: the sound server, or SDL's audio output where none answers.
#pragma once

#include "sound/output_format.h"

namespace brelsamo {

class AudioOutput {
public:
    virtual ~AudioOutput() = default;

    // Plays sound from its start, replacing whatever still plays or is queued. Called on
    // the player's worker thread only; returns without waiting for the sound to end.
    virtual void Play(const Samples& sound) = 0;
};

}  // namespace brelsamo
