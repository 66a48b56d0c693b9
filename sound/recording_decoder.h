// From a sound file's bytes to a sound in the output format, or a refusal: libsndfile reads
// the file, the channels are mixed to the output's, and libsamplerate converts the rate
// where it differs. Kept apart from the player so that the decoding path can be exercised
// on in-memory bytes.
#pragma once

#include "sound/audio_output.h"
#include "sound/output_format.h"

#include <optional>
#include <span>
#include <string>

namespace brelsamo {

// Decodes a RIFF WAVE recording into whole frames of the output format, at least one. Any
// other content, including other audio formats, a sound with no whole frame, bytes or a
// chunk announced in them larger than MaxRecordingBytes, a sample rate that libsamplerate
// cannot convert from, or a sound whose decoded samples would take more than
// MaxRecordingBytes, gives nullopt, with the reason in *why where why is given. A long
// sound at another rate takes seconds to convert: the decoding looks at cancelled as
// often as the reading does, and gives nullopt once it is true.
std::optional<Samples> DecodeRecording(std::span<const unsigned char> wav, const CancelCheck& cancelled = {},
                                       std::string* why = nullptr);

// The same for a sound in any format libsndfile reads, such as the desktop's alert (Ogg
// Vorbis): only the bounds on its length and rate apply, and nothing cancels it.
std::optional<Samples> DecodeAnySound(std::span<const unsigned char> bytes, std::string* why = nullptr);

}  // namespace brelsamo
