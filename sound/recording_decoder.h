// From a recording's bytes to a sound in the output format, or a refusal. Kept apart from
// the player so that the decoding path can be exercised on in-memory bytes.
#pragma once

#include "sound/output_format.h"

#include <SDL_audio.h>

#include <optional>
#include <span>

namespace brelsamo {

// Decodes a RIFF WAVE recording into whole frames of the output format, at least one. Any
// other content, including other audio formats, a sound with no whole frame, bytes or a
// chunk announced in them larger than MaxRecordingBytes, samples that SDL's reader would
// widen beyond it, or a sound too long to convert, gives nullopt. Uses SDL's WAV reader and converter (see Sdl()); without SDL, nullopt.
std::optional<Samples> DecodeRecording(std::span<const unsigned char> wav);

// Converts interleaved samples of the given SDL format, channel count and rate into whole
// frames of the output format; nullopt where that cannot be done safely (a channel count
// beyond what SDL counts, 255, among them), or with no frame.
std::optional<Samples> ConvertToOutput(SDL_AudioFormat format, int channels, int rate,
                                       std::span<const unsigned char> samples);

}  // namespace brelsamo
