#include "sound/recording_decoder.h"

#include "sound/sdl_library.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace brelsamo {

namespace {

constexpr size_t RiffHeaderBytes = 12;
constexpr size_t RiffFormOffset = 8;
constexpr size_t ChunkHeaderBytes = 8;
constexpr size_t ChunkLengthOffset = 4;
constexpr SDL_AudioFormat OutputSdlFormat = AUDIO_S16SYS;
static_assert(SDL_AUDIO_BITSIZE(OutputSdlFormat) == 8 * sizeof(OutputSample));

// A conversion to the output format may take no more than a recording: a WAV at a tiny
// sample rate grows by up to about 700,000 times (3 KB at 1 Hz: a gigabyte and seconds of work).
static_assert(MaxRecordingBytes <= INT_MAX);

// The highest sample rate accepted; the fastest in use is 768 kHz. SDL 2.26's resampler
// overflows an int on rates a little below its own limit of 4,194,303 Hz.
constexpr int MaxInputRate = 1'000'000;

// Float samples that are not numbers would reach SDL's conversion to integers, where
// casting them is undefined (on x86, a full-scale click): they become silence. Samples
// beyond full scale are clipped here rather than at the output, which keeps the
// resampler's sums finite too.
void SanitiseFloatSamples(SDL_AudioFormat format, Uint8* samples, size_t length)
{
    constexpr float FullScale = 1.0f;
    if (format != AUDIO_F32LSB)  // the only float format of the WAV reader and the alert decoder
        return;
    for (size_t offset = 0; length - offset >= sizeof(float); offset += sizeof(float)) {
        float value = 0.0f;
        std::memcpy(&value, samples + offset, sizeof value);
        value = SDL_SwapFloatLE(value);
        value = std::isnan(value) ? 0.0f : std::clamp(value, -FullScale, FullScale);
        value = SDL_SwapFloatLE(value);
        std::memcpy(samples + offset, &value, sizeof value);
    }
}

// Whole frames of converted bytes as samples, or nullopt for a sound with no whole frame.
std::optional<Samples> WholeFrames(const Uint8* bytes, size_t length)
{
    length -= length % OutputFrameBytes;
    if (length == 0) {
        Sdl()->SetError("No whole frame of sound");
        return std::nullopt;
    }
    Samples samples(length / sizeof(OutputSample));
    std::memcpy(samples.data(), bytes, length);
    return samples;
}

std::uint32_t ReadLe32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16
        | std::uint32_t{bytes[3]} << 24;
}

void WriteLe32(unsigned char* bytes, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint16_t ReadLe16(const unsigned char* bytes)
{
    return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8);
}

// The format tags whose samples SDL's WAV reader widens as it reads them.
constexpr std::uint16_t FormatPcm = 0x0001;
constexpr std::uint16_t FormatMsAdpcm = 0x0002;
constexpr std::uint16_t FormatALaw = 0x0006;
constexpr std::uint16_t FormatMuLaw = 0x0007;
constexpr std::uint16_t FormatImaAdpcm = 0x0011;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
constexpr size_t FmtTagOffset = 0;
constexpr size_t FmtBitsOffset = 14;
constexpr size_t FmtMinimumBytes = 16;
constexpr size_t FmtSubFormatOffset = 24;  // in WAVE_FORMAT_EXTENSIBLE: the real tag opens the GUID
constexpr size_t FmtExtensibleBytes = 40;
constexpr std::uint16_t PcmBitsWidenedToInt32 = 24;

// How many bytes SDL's reader makes of each stored byte of samples, at most, as a fraction:
// ADPCM's 4-bit samples (block headers included) become 16-bit ones, A-law and mu-law 8-bit
// ones become 16-bit, and 24-bit PCM becomes 32-bit. Everything else is kept as it is stored.
struct Growth {
    std::uint64_t numerator = 1;
    std::uint64_t denominator = 1;
};

Growth DecodedGrowth(const unsigned char* fmt, size_t length)
{
    if (length < FmtMinimumBytes)
        return {};
    std::uint16_t tag = ReadLe16(fmt + FmtTagOffset);
    if (tag == FormatExtensible && length >= FmtExtensibleBytes)
        tag = ReadLe16(fmt + FmtSubFormatOffset);
    switch (tag) {
    case FormatMsAdpcm:
    case FormatImaAdpcm:
        return {4, 1};
    case FormatALaw:
    case FormatMuLaw:
        return {2, 1};
    case FormatPcm:
        return ReadLe16(fmt + FmtBitsOffset) == PcmBitsWidenedToInt32 ? Growth{4, 3} : Growth{};
    default:
        return {};
    }
}

// SDL's WAV reader allocates each chunk at the length its header announces, before it
// reads a byte. A chunk announced larger than a recording can be is refused; a last chunk
// announced past the end of the bytes (a file cut short) is given the length it really
// has, as SDL would find once it had read it. So no allocation follows a length the file claims.
// The samples SDL makes of the data chunk are bounded too: it widens compressed samples
// as it reads them, to up to four times the bytes stored, before any conversion here.
bool BoundChunks(std::vector<unsigned char>& wav)
{
    size_t position = RiffHeaderBytes;
    Growth growth;
    std::uint64_t dataBytes = 0;
    bool dataSeen = false;
    while (wav.size() - position >= ChunkHeaderBytes) {
        unsigned char* lengthField = wav.data() + position + ChunkLengthOffset;
        std::uint32_t length = ReadLe32(lengthField);
        if (length > MaxRecordingBytes) {
            Sdl()->SetError("Chunk announced too large");
            return false;
        }
        const size_t present = wav.size() - position - ChunkHeaderBytes;
        const bool last = length >= present;
        if (last) {
            length = static_cast<std::uint32_t>(present);
            WriteLe32(lengthField, length);
        }
        const unsigned char* body = wav.data() + position + ChunkHeaderBytes;
        if (std::memcmp(wav.data() + position, "fmt ", 4) == 0)
            growth = DecodedGrowth(body, length);
        else if (!dataSeen && std::memcmp(wav.data() + position, "data", 4) == 0) {
            dataSeen = true;  // SDL reads the first data chunk only
            dataBytes = length;
        }
        if (last)
            break;
        position += ChunkHeaderBytes + length + (length & 1);  // chunks are padded to even lengths
    }
    if (dataBytes * growth.numerator / growth.denominator > MaxRecordingBytes) {
        Sdl()->SetError("Recording too large once decoded");
        return false;
    }
    return true;
}

struct SdlFree {
    void operator()(void* memory) const { Sdl()->free(memory); }
};

}  // namespace

std::optional<Samples> ConvertToOutput(SDL_AudioFormat format, int channels, int rate,
                                       std::span<const unsigned char> samples)
{
    const SdlLibrary* sdl = Sdl();
    if (sdl == nullptr)
        return std::nullopt;
    const int inputFrameBytes = SDL_AUDIO_BITSIZE(format) / 8 * channels;
    if (inputFrameBytes <= 0 || rate <= 0)
        return std::nullopt;
    // SDL counts channels in a byte: 258 channels would be taken for 2, and play as noise.
    if (channels > std::numeric_limits<Uint8>::max()) {
        sdl->SetError("Too many channels");
        return std::nullopt;
    }
    if (rate > MaxInputRate) {
        sdl->SetError("Sample rate too high");
        return std::nullopt;
    }
    const size_t length = samples.size() - samples.size() % static_cast<size_t>(inputFrameBytes);

    SDL_AudioCVT cvt {};
    const int needed = sdl->BuildAudioCVT(&cvt, format, static_cast<Uint8>(channels), rate, OutputSdlFormat,
                                          static_cast<Uint8>(OutputChannels), OutputRate);
    if (needed < 0)
        return std::nullopt;
    if (needed == 0 || length == 0)
        return WholeFrames(samples.data(), length);

    // SDL converts in place in a buffer of len * len_mult bytes.
    const std::uint64_t workBytes = std::uint64_t{length} * static_cast<std::uint64_t>(cvt.len_mult);
    if (workBytes > MaxRecordingBytes) {
        sdl->SetError("Sound too long to convert");
        return std::nullopt;
    }
    std::vector<Uint8> work(static_cast<size_t>(workBytes));
    std::memcpy(work.data(), samples.data(), length);
    SanitiseFloatSamples(format, work.data(), length);
    cvt.buf = work.data();
    cvt.len = static_cast<int>(length);
    if (sdl->ConvertAudio(&cvt) < 0 || cvt.len_cvt < 0)
        return std::nullopt;
    return WholeFrames(work.data(), static_cast<size_t>(cvt.len_cvt));
}

std::optional<Samples> DecodeRecording(std::span<const unsigned char> bytes)
{
    const SdlLibrary* sdl = Sdl();
    if (sdl == nullptr)
        return std::nullopt;
    // Only WAV: other formats are no recording here.
    if (bytes.size() > MaxRecordingBytes) {
        sdl->SetError("Recording too large");
        return std::nullopt;
    }
    if (bytes.size() < RiffHeaderBytes || std::memcmp(bytes.data(), "RIFF", 4) != 0
        || std::memcmp(bytes.data() + RiffFormOffset, "WAVE", 4) != 0) {
        sdl->SetError("Not a RIFF WAVE file");
        return std::nullopt;
    }
    std::vector<unsigned char> wav(bytes.begin(), bytes.end());
    if (!BoundChunks(wav))
        return std::nullopt;
    SDL_RWops* memory = sdl->RWFromConstMem(wav.data(), static_cast<int>(wav.size()));
    if (memory == nullptr)
        return std::nullopt;

    // SDL reads the WAV (and decodes ADPCM, A-law and mu-law); the conversion to the output
    // format is done here, with the bounds above, the same for either output.
    SDL_AudioSpec spec {};
    Uint8* loaded = nullptr;
    Uint32 length = 0;
    const bool read = sdl->LoadWAV_RW(memory, 1, &spec, &loaded, &length) != nullptr;
    if (!read)
        return std::nullopt;
    const std::unique_ptr<Uint8, SdlFree> owned(loaded);
    return ConvertToOutput(spec.format, spec.channels, spec.freq, std::span(owned.get(), length));
}

}  // namespace brelsamo
