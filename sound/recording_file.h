// Reading a recording's file: only a regular file no larger than a recording can be, read
// in pieces so that a read of a request that was overtaken stops at once.
#pragma once

#include <functional>
#include <optional>
#include <vector>

namespace brelsamo {

// Returns true once the reader should give up (the request is overtaken or the player closes).
using CancelCheck = std::function<bool()>;

// The bytes of the file at path, if it is a regular file (following links) of at most
// MaxRecordingBytes. A FIFO, a directory, a device, a larger file or a missing one is never
// read and gives nullopt, as does a read cancelled by cancelled().
std::optional<std::vector<unsigned char>> ReadRecordingFile(const char* path, const CancelCheck& cancelled);

}  // namespace brelsamo
