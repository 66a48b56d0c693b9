// What every decoded sound becomes before it is played: one fixed format, the same for the
// sound server and for the SDL fallback, so that a sound decodes the same way on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brelsamo {

constexpr int OutputRate = 44100;
constexpr int OutputChannels = 2;
using OutputSample = std::int16_t;  // signed 16-bit, native byte order
constexpr int OutputFrameBytes = OutputChannels * static_cast<int>(sizeof(OutputSample));

// A decoded sound: whole frames of interleaved samples in the output format.
using Samples = std::vector<OutputSample>;

// The most bytes the decoder takes from a file, lets a file's header announce for one
// chunk, or spends on a decoded sound. A note's recording is under 1 MB; 64 MiB is over six
// minutes of CD audio and still small enough to read and decode in about a second.
constexpr std::uint64_t MaxRecordingBytes = std::uint64_t{64} << 20;

}  // namespace brelsamo
