/*
 * Passes a file's bytes from the recordings' reader to the decoder.
 */
#include "sound/alert_sound.h"

#include "sound/recording_decoder.h"
#include "sound/recording_file.h"

#include <vector>

namespace brelsamo {

std::optional<Samples> DecodeAlertSound(const char* path)
{
    // This check never cancels the read, even at shutdown.
    const std::optional<std::vector<unsigned char>> bytes = ReadRecordingFile(path, [] { return false; });
    if (!bytes)
        return std::nullopt;
    // DecodeRecording would refuse Ogg Vorbis.
    return DecodeAnySound(*bytes);
}

}  // namespace brelsamo
