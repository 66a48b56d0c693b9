/*
 * Builds WAV data in memory as byte strings; nothing here opens a file. EncodeWav is the full
 * path: it works out the data length, has WavHeader write everything up to the samples, then
 * appends each sample through PutSample and pads odd data. WavChunk, FmtChunkBody and RiffWave are
 * separate pieces from which a caller can assemble other layouts. Every number ends up in
 * PutLittleEndian, so the output does not depend on the machine's byte order.
 */
#include "analysis/wav_writer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace brelsamo::analysis {

namespace {

constexpr std::uint16_t WaveFormatPcm = 0x0001;
constexpr std::uint16_t WaveFormatIeeeFloat = 0x0003;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
constexpr int MostChannelsWithoutExtensible = 2;
// Counts what follows the extension's own length field: 2 bytes of valid bits, 4 of channel mask
// and 16 of GUID (a 2-byte tag plus the 14-byte tail).
constexpr std::uint16_t ExtensionBytes = 22;
constexpr std::uint32_t FactBytes = 4;
constexpr int BitsPerByte = 8;
// The KSDATAFORMAT_SUBTYPE GUID after its leading format tag.
constexpr std::array<unsigned char, 14> SubFormatGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr int Unsigned8Zero = 128;

int BytesPerSample(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::Unsigned8: return 1;
    case SampleEncoding::Signed16: return 2;
    case SampleEncoding::Signed24: return 3;
    case SampleEncoding::Float32: return 4;
    }
    // Reached only by a value outside the enumerators.
    return 0;
}

void Put(std::string& out, std::uint32_t value, int bytes) { PutLittleEndian(out, value, bytes); }

// A chunk's id and length, without its body.
void PutChunk(std::string& out, std::string_view id, std::uint32_t bytes)
{
    // The id is appended as it is, so it must be exactly four characters or all later fields
    // shift.
    out += id;
    Put(out, bytes, 4);
}

// An integer sample: full scale is 2^(bits-1), clipped to the encoding's range.
std::int32_t Quantise(double x, int bits)
{
    const double fullScale = std::ldexp(1.0, bits - 1);
    // The positive end is one step short: at 16 bits, 1.0 scales to 32768 and is clipped to 32767,
    // while -1.0 gives -32768. Clipping comes before the cast because converting an out-of-range
    // double to an integer is undefined.
    return static_cast<std::int32_t>(std::clamp(std::round(x * fullScale), -fullScale, fullScale - 1.0));
}

void PutSample(std::string& out, double x, SampleEncoding encoding)
{
    const int bits = BytesPerSample(encoding) * BitsPerByte;
    switch (encoding) {
    case SampleEncoding::Unsigned8:
        // 8-bit samples are stored unsigned, so -128..127 moves to 0..255 and silence is 128.
        Put(out, static_cast<std::uint32_t>(Quantise(x, bits) + Unsigned8Zero), 1);
        return;
    case SampleEncoding::Signed16:
    case SampleEncoding::Signed24:
        // The conversion to unsigned keeps the two's complement bits, and the low bytes alone are
        // written: -1 at 24 bits becomes FF FF FF.
        Put(out, static_cast<std::uint32_t>(Quantise(x, bits)), bits / BitsPerByte);
        return;
    case SampleEncoding::Float32: {
        // Float samples are neither scaled nor clipped; values beyond -1..1 are kept.
        const auto sample = static_cast<float>(x);
        std::uint32_t value;
        std::memcpy(&value, &sample, sizeof value);
        Put(out, value, 4);
        return;
    }
    }
}

}  // namespace

void PutLittleEndian(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (BitsPerByte * i)) & 0xFF));
}

std::string WavChunk(std::string_view id, std::string_view body)
{
    std::string chunk;
    PutChunk(chunk, id, static_cast<std::uint32_t>(body.size()));
    chunk += body;
    if (body.size() & 1)
        chunk.push_back('\0');  // chunks are padded to an even length
    return chunk;
}

std::string FmtChunkBody(std::uint16_t formatTag, int channels, int sampleRate, std::uint32_t byteRate,
                         std::uint16_t blockAlign, std::uint16_t bitsPerSample)
{
    std::string fmt;
    Put(fmt, formatTag, 2);
    Put(fmt, static_cast<std::uint32_t>(channels), 2);
    Put(fmt, static_cast<std::uint32_t>(sampleRate), 4);
    Put(fmt, byteRate, 4);
    Put(fmt, blockAlign, 2);
    Put(fmt, bitsPerSample, 2);
    return fmt;
}

std::string RiffWave(std::string_view chunks)
{
    std::string file;
    // The length counts the "WAVE" form type but not the 8 bytes of id and length before it.
    PutChunk(file, "RIFF", static_cast<std::uint32_t>(4 + chunks.size()));
    file += "WAVE";
    file += chunks;
    return file;
}

std::string WavHeader(const WavLayout& layout, std::uint32_t dataBytes)
{
    const int sampleBytes = BytesPerSample(layout.encoding);
    const auto blockAlign = static_cast<std::uint32_t>(sampleBytes * layout.channels);
    const bool isFloat = layout.encoding == SampleEncoding::Float32;
    const bool extensible = layout.channels > MostChannelsWithoutExtensible;
    const std::uint16_t tag = isFloat ? WaveFormatIeeeFloat : WaveFormatPcm;
    const auto bits = static_cast<std::uint32_t>(sampleBytes * BitsPerByte);

    std::string fmt = FmtChunkBody(extensible ? WaveFormatExtensible : tag, layout.channels, layout.sampleRate,
                                   static_cast<std::uint32_t>(layout.sampleRate) * blockAlign,
                                   static_cast<std::uint16_t>(blockAlign), static_cast<std::uint16_t>(bits));
    if (extensible) {
        Put(fmt, ExtensionBytes, 2);
        Put(fmt, bits, 2);                                               // valid bits
        // One bit per channel from the lowest up: 6 channels give 0x3F.
        Put(fmt, (std::uint32_t{1} << layout.channels) - 1, 4);          // the first channels of the standard order
        Put(fmt, tag, 2);
        fmt.append(reinterpret_cast<const char*>(SubFormatGuidTail.data()), SubFormatGuidTail.size());
    } else if (isFloat) {
        Put(fmt, 0, 2);                                                  // no extension
    }

    std::string chunks = "WAVE";
    PutChunk(chunks, "fmt ", static_cast<std::uint32_t>(fmt.size()));
    chunks += fmt;
    if (isFloat || extensible) {
        PutChunk(chunks, "fact", FactBytes);
        // blockAlign is 0 when there are no channels, which would otherwise divide by zero.
        Put(chunks, blockAlign ? dataBytes / blockAlign : 0, 4);        // frames
    }
    PutChunk(chunks, "data", dataBytes);

    std::string header;
    // The pad byte counts here but not in the data chunk's own length. Three mono 8-bit samples
    // give 36 + 3 + 1 = 40 here and 3 there; EncodeWav must then append that pad byte.
    PutChunk(header, "RIFF", static_cast<std::uint32_t>(chunks.size()) + dataBytes + (dataBytes & 1));
    return header + chunks;
}

std::string EncodeWav(std::span<const float> interleaved, const WavLayout& layout, double gain)
{
    const auto dataBytes = static_cast<std::uint32_t>(interleaved.size() * BytesPerSample(layout.encoding));
    std::string file = WavHeader(layout, dataBytes);
    file.reserve(file.size() + dataBytes + 1);
    for (const float sample : interleaved)
        PutSample(file, sample * gain, layout.encoding);
    if (dataBytes & 1)
        file.push_back('\0');   // chunks are padded to an even length
    return file;
}

}  // namespace brelsamo::analysis
