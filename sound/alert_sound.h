// The alert played for a note that cannot be played: the desktop's bell sound (an Ogg
// Vorbis file), decoded into the output format as the recordings are.
#pragma once

#include "sound/output_format.h"

#include <optional>

namespace brelsamo {

// The desktop's alert sound (freedesktop sound theme).
inline constexpr const char* DesktopBellPath = "/usr/share/sounds/freedesktop/stereo/bell.oga";

// The sound at path in the output format; nullopt if it is missing or cannot be decoded.
std::optional<Samples> DecodeAlertSound(const char* path);

}  // namespace brelsamo
