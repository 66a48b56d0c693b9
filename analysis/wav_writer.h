// Writes RIFF WAVE files: the recordings maker's 16-bit PCM, and the other encodings a
// user's folder may hold (8-bit, 24-bit, 32-bit float, more channels), which the tests
// put at the recordings' names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brelsamo::analysis {

enum class SampleEncoding { Unsigned8, Signed16, Signed24, Float32 };

struct WavLayout {
    SampleEncoding encoding = SampleEncoding::Signed16;
    int sampleRate = 0;
    int channels = 1;
};

// Chunk by chunk, for files that WavHeader does not make (other formats, chunks in another
// order, odd-sized or missing chunks).
// Appends value as a little-endian integer of `bytes` bytes.
void PutLittleEndian(std::string& out, std::uint64_t value, int bytes);
// A chunk: its id (four characters), its body's length, the body, and a pad byte where the
// length is odd.
std::string WavChunk(std::string_view id, std::string_view body);
// The first 16 bytes of a "fmt " chunk's body; a format's own fields follow.
std::string FmtChunkBody(std::uint16_t formatTag, int channels, int sampleRate, std::uint32_t byteRate,
                         std::uint16_t blockAlign, std::uint16_t bitsPerSample);
// A RIFF WAVE file holding the given chunks as they are.
std::string RiffWave(std::string_view chunks);

// Everything before the samples: the RIFF header, "fmt " (WAVE_FORMAT_EXTENSIBLE above two
// channels), a "fact" chunk for float and extensible files, and the header of a data chunk
// of dataBytes. 16-bit PCM of one or two channels gives the plain 44-byte header.
std::string WavHeader(const WavLayout& layout, std::uint32_t dataBytes);

// The whole file: header, the interleaved samples (-1..1, multiplied by gain, clipped to the
// encoding's range), and a pad byte where the data has an odd length.
std::string EncodeWav(std::span<const float> interleaved, const WavLayout& layout, double gain = 1.0);

}  // namespace brelsamo::analysis
