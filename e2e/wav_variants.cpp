/*
 * Builds a complete WAV file in memory from mono float samples. EncodeWav resamples first, then
 * fills the format fields and the sample bytes into separate arrays, because each chunk's size has
 * to be written ahead of its content. Plain 16-bit sound in one or two channels takes its header
 * from analysis::WavHeader; the other layouts have their chunks assembled here. Numbers go out
 * little-endian through the Append helpers, and no state is kept between calls.
 */
#include "e2e/wav_variants.h"

#include "tools/audio_analysis.h"

#include <QtEndian>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace brelsamo::e2e {

namespace {

constexpr std::uint16_t WaveFormatPcm = 0x0001;
constexpr std::uint16_t WaveFormatIeeeFloat = 0x0003;
constexpr std::uint16_t WaveFormatExtensible = 0xFFFE;
constexpr int MostChannelsWithoutExtensible = 2;
constexpr std::uint16_t ExtensionBytes = 22;
constexpr std::uint32_t FactBytes = 4;
constexpr int BitsPerByte = 8;
// The KSDATAFORMAT_SUBTYPE GUID after its leading format tag.
constexpr std::array<unsigned char, 14> SubFormatGuidTail{0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Full scale is the largest positive code, so +1.0 and -1.0 land equally far from zero: in 8 bits,
// -1.0 gives 1, 0.0 gives 128 and 1.0 gives 255.
constexpr double Unsigned8Scale = 127.0;
constexpr int Unsigned8Zero = 128;
constexpr double Signed16Scale = 32767.0;
constexpr double Signed24Scale = 8388607.0;

int BytesPerSample(SampleEncoding encoding)
{
    switch (encoding) {
    case SampleEncoding::Unsigned8: return 1;
    case SampleEncoding::Signed16: return 2;
    case SampleEncoding::Signed24: return 3;
    case SampleEncoding::Float32: return 4;
    }
    return 0;
}

void Append16(QByteArray& out, std::uint16_t value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void Append32(QByteArray& out, std::uint32_t value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof bytes);
}

void AppendSample(QByteArray& out, float sample, SampleEncoding encoding)
{
    // Clamping keeps the rounded products inside their integer types. Float32 writes the sample
    // itself, not x, so values beyond full scale survive there.
    const double x = std::clamp(double(sample), -1.0, 1.0);
    switch (encoding) {
    case SampleEncoding::Unsigned8:
        out.append(char(std::lround(x * Unsigned8Scale) + Unsigned8Zero));
        return;
    case SampleEncoding::Signed16:
        Append16(out, std::uint16_t(std::int16_t(std::lround(x * Signed16Scale))));
        return;
    case SampleEncoding::Signed24: {
        const auto value = std::uint32_t(std::int32_t(std::lround(x * Signed24Scale)));
        char bytes[4];
        qToLittleEndian(value, bytes);
        // Little-endian order puts the low bytes first, and the dropped fourth byte only repeats
        // the sign: -1 is FF FF FF FF and is stored as FF FF FF.
        out.append(bytes, 3);
        return;
    }
    case SampleEncoding::Float32: {
        std::uint32_t bits;
        std::memcpy(&bits, &sample, sizeof bits);
        Append32(out, bits);
        return;
    }
    }
}

// Linear interpolation: plenty for a pitch check, which is all these files are for.
std::vector<float> Resample(std::span<const float> mono, int fromRate, int toRate)
{
    if (fromRate == toRate || mono.empty())
        return {mono.begin(), mono.end()};
    // The product is taken in double and the result cut to whole samples: 1000 samples from 44100
    // to 22050 give 500. fromRate must not be zero.
    const auto count = std::size_t(double(mono.size()) * toRate / fromRate);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = double(i) * fromRate / toRate;
        // Both neighbours stop at the last sample. Doubling the rate of 4 samples puts output 7 at
        // position 3.5, where left and right are both 3 and the last value is held.
        const auto left = std::min(std::size_t(position), mono.size() - 1);
        const auto right = std::min(left + 1, mono.size() - 1);
        const double fraction = position - double(left);
        out[i] = float(mono[left] * (1.0 - fraction) + mono[right] * fraction);
    }
    return out;
}

}  // namespace

QByteArray EncodeWav(std::span<const float> mono, int sourceRate, const WavLayout& layout)
{
    const std::vector<float> samples = Resample(mono, sourceRate, layout.sampleRate);
    const int sampleBytes = BytesPerSample(layout.encoding);
    const auto blockAlign = std::uint16_t(sampleBytes * layout.channels);
    const bool isFloat = layout.encoding == SampleEncoding::Float32;
    const bool extensible = layout.channels > MostChannelsWithoutExtensible;
    const std::uint16_t tag = isFloat ? WaveFormatIeeeFloat : WaveFormatPcm;

    QByteArray fmt;
    Append16(fmt, extensible ? WaveFormatExtensible : tag);
    Append16(fmt, std::uint16_t(layout.channels));
    Append32(fmt, std::uint32_t(layout.sampleRate));
    // Bytes per second: stereo 24-bit has 6-byte frames, so 44100 Hz gives 264600.
    Append32(fmt, std::uint32_t(layout.sampleRate) * blockAlign);
    Append16(fmt, blockAlign);
    Append16(fmt, std::uint16_t(sampleBytes * BitsPerByte));
    // The chunk is 16 bytes so far; the extension brings it to 40, and the empty extension size
    // for float to 18.
    if (extensible) {
        Append16(fmt, ExtensionBytes);
        Append16(fmt, std::uint16_t(sampleBytes * BitsPerByte));     // valid bits
        // One bit a channel: 4 channels give 15. The shift needs fewer than 32 channels.
        Append32(fmt, (std::uint32_t(1) << layout.channels) - 1);    // the first channels of the standard order
        Append16(fmt, tag);
        fmt.append(reinterpret_cast<const char*>(SubFormatGuidTail.data()), SubFormatGuidTail.size());
    } else if (isFloat) {
        Append16(fmt, 0);                                            // no extension
    }

    QByteArray data;
    data.reserve(qsizetype(samples.size()) * blockAlign);
    for (const float sample : samples)
        for (int channel = 0; channel < layout.channels; ++channel)
            AppendSample(data, sample, layout.encoding);
    // Two-byte samples always make an even data size, so this path needs no padding.
    if (layout.encoding == SampleEncoding::Signed16 && !extensible)
        return QByteArray::fromStdString(analysis::WavHeader(layout.sampleRate, layout.channels,
                                                             std::uint32_t(data.size()))) + data;

    QByteArray body("WAVE");
    body.append("fmt ");
    Append32(body, std::uint32_t(fmt.size()));
    body.append(fmt);
    if (isFloat || extensible) {
        body.append("fact");
        Append32(body, FactBytes);
        // Counts samples per channel, so it is not multiplied by the channels.
        Append32(body, std::uint32_t(samples.size()));
    }
    body.append("data");
    // This size leaves out the padding byte, while the RIFF size includes it: three mono 8-bit
    // samples record 3 here and 40 there.
    Append32(body, std::uint32_t(data.size()));
    body.append(data);
    if (data.size() % 2)
        body.append('\0');   // chunks are padded to an even length

    QByteArray file("RIFF");
    Append32(file, std::uint32_t(body.size()));
    file.append(body);
    return file;
}

}  // namespace brelsamo::e2e
