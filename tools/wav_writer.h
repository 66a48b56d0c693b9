// Writes RIFF WAVE files: the recordings maker's 16-bit PCM, and the other encodings a
// user's folder may hold (8-bit, 24-bit, 32-bit float, more channels), which the tests
// put at the recordings' names.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace brelsamo::analysis {

enum class SampleEncoding { Unsigned8, Signed16, Signed24, Float32 };

struct WavLayout {
    SampleEncoding encoding = SampleEncoding::Signed16;
    int sampleRate = 0;
    int channels = 1;
};

// Everything before the samples: the RIFF header, "fmt " (WAVE_FORMAT_EXTENSIBLE above two
// channels), a "fact" chunk for float and extensible files, and the header of a data chunk
// of dataBytes. 16-bit PCM of one or two channels gives the plain 44-byte header.
std::string WavHeader(const WavLayout& layout, std::uint32_t dataBytes);

// The whole file: header, the interleaved samples (-1..1, multiplied by gain, clipped to the
// encoding's range), and a pad byte where the data has an odd length.
std::string EncodeWav(std::span<const float> interleaved, const WavLayout& layout, double gain = 1.0);

}  // namespace brelsamo::analysis
