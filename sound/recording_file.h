// Reading a recording's file: only a regular file no larger than a recording can be, read
// in pieces so that a read of a request that was overtaken stops at once.
#pragma once

#include "sound/audio_output.h"

#include <optional>
#include <vector>

namespace brelsamo {

// The bytes of the file at path, if it is a regular file (following links) of at most
// MaxRecordingBytes. A FIFO, a directory, a device, a larger file or a missing one is never
// read and gives nullopt, as does a read cancelled by cancelled().
std::optional<std::vector<unsigned char>> ReadRecordingFile(const char* path, const CancelCheck& cancelled);

}  // namespace brelsamo
