// Playback through SDL's audio output: the fallback where no sound server answers (a bare
// ALSA system), and SDL's disk driver for tests that read back exactly what was played.
#pragma once

#include "sound/audio_output.h"

#include <memory>
#include <string>

namespace brelsamo {

// Frames per device buffer (11.6 ms): a sound waits for the next period and one queued
// period. Smaller periods ran dry on a quiet two-core machine.
constexpr int SdlBufferFrames = 512;

// Opens SDL's audio output in the output format; nullptr, with the reason in *error, where
// SDL cannot be loaded or finds no output. On success *driver names SDL's audio driver.
std::unique_ptr<AudioOutput> OpenSdlOutput(std::string* error, std::string* driver);

}  // namespace brelsamo
