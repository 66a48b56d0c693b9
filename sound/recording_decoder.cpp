#include "sound/recording_decoder.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace brelsamo {

namespace {

constexpr size_t RiffHeaderBytes = 12;
constexpr size_t RiffFormOffset = 8;
constexpr size_t ChunkHeaderBytes = 8;
constexpr size_t ChunkLengthOffset = 4;

// Samples read from the file at a time, whatever its number of channels (libsndfile reads
// up to 1024): a few hundred kilobytes of floats, so that each call does enough work.
constexpr size_t PieceSamples = size_t{64} * 1024;
// The fewest frames read at a time, however short the header says the sound is: one that
// understates its length still reads in pieces that cost little each.
constexpr size_t LeastPieceFrames = 256;
// Frames asked of the rate converter at a time.
constexpr long ConvertedPieceFrames = 16 * 1024;

// The most samples a decoded sound may hold: MaxRecordingBytes of them.
constexpr size_t MaxOutputSamples = MaxRecordingBytes / sizeof(OutputSample);
constexpr size_t MaxOutputFrames = MaxOutputSamples / OutputChannels;

// libsamplerate's fastest band-limited converter, as a click on a note at another rate
// waits for its conversion: its pass band still reaches 80% of the lower rate's Nyquist
// frequency (17.6 kHz at the output's), past a piano note's audible partials.
constexpr int RateConverter = SRC_SINC_FASTEST;

// Float files may hold samples that are not numbers, or beyond full scale: they become
// silence or are clipped as they are read, so that the rate converter's sums stay finite
// and every conversion to integers is defined.
constexpr float FullScale = 1.0f;
// An output sample's full scale: 16-bit samples span [-32768, 32767].
constexpr float OutputFullScale = 32768.0f;
constexpr long OutputSampleMax = 32767;

float Sanitised(float sample) { return std::isnan(sample) ? 0.0f : std::clamp(sample, -FullScale, FullScale); }

OutputSample ToOutputSample(float sample)
{
    return static_cast<OutputSample>(std::min(std::lrint(Sanitised(sample) * OutputFullScale), OutputSampleMax));
}

bool Cancelled(const CancelCheck& cancelled) { return cancelled && cancelled(); }

std::nullopt_t Refuse(std::string* why, const char* reason)
{
    if (why != nullptr)
        *why = reason;
    return std::nullopt;
}

// libsndfile's view of the bytes: a file in memory, read only. As in a real file, a seek
// may go past the end, where reads find nothing.
struct MemoryFile {
    std::span<const unsigned char> bytes;
    sf_count_t position = 0;
};

MemoryFile& Of(void* data) { return *static_cast<MemoryFile*>(data); }

sf_count_t Length(void* data) { return static_cast<sf_count_t>(Of(data).bytes.size()); }

sf_count_t Seek(sf_count_t offset, int whence, void* data)
{
    MemoryFile& file = Of(data);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = file.position;
    else if (whence == SEEK_END)
        base = Length(data);
    // Offsets come from the file's header: their sum must not overflow.
    sf_count_t position = 0;
    if (__builtin_add_overflow(base, offset, &position) || position < 0)
        return -1;
    file.position = position;
    return position;
}

sf_count_t Read(void* out, sf_count_t count, void* data)
{
    MemoryFile& file = Of(data);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, std::max<sf_count_t>(0, Length(data) - file.position));
    if (n > 0)
        std::memcpy(out, file.bytes.data() + file.position, static_cast<size_t>(n));
    file.position += n;
    return n;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* data) { return Of(data).position; }

struct SndFileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct ConverterDelete {
    void operator()(SRC_STATE* converter) const { src_delete(converter); }
};

std::uint32_t ReadLe32(const unsigned char* bytes)
{
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16
        | std::uint32_t{bytes[3]} << 24;
}

bool IsRiffWave(std::span<const unsigned char> bytes)
{
    return bytes.size() >= RiffHeaderBytes && std::memcmp(bytes.data(), "RIFF", 4) == 0
        && std::memcmp(bytes.data() + RiffFormOffset, "WAVE", 4) == 0;
}

// libsndfile's reader of NMS ADPCM, a telephony codec, writes past its block buffer on a
// block cut short and overflows ints in its predictor on crafted codes (both found by the
// fuzzer; the first is fixed upstream after 1.2.2): a sound in it gives the alert.
bool SafeCodec(int format)
{
    const int codec = format & SF_FORMAT_SUBMASK;
    return codec != SF_FORMAT_NMS_ADPCM_16 && codec != SF_FORMAT_NMS_ADPCM_24 && codec != SF_FORMAT_NMS_ADPCM_32;
}

// A file whose header announces a chunk larger than any recording can be is broken, even
// where the chunk's bytes are not there: it gives the alert, not a few samples of silence.
// A last chunk announced longer than the bytes hold is a recording cut short, and plays
// what is there.
bool ChunksWithinBound(std::span<const unsigned char> wav)
{
    size_t position = RiffHeaderBytes;
    while (wav.size() - position >= ChunkHeaderBytes) {
        const std::uint32_t length = ReadLe32(wav.data() + position + ChunkLengthOffset);
        if (length > MaxRecordingBytes)
            return false;
        if (length >= wav.size() - position - ChunkHeaderBytes)
            break;
        position += ChunkHeaderBytes + length + (length & 1);  // chunks are padded to even lengths
    }
    return true;
}

// Reads the sound in pieces of whole frames, each mixed to the output's channels: a sound
// with as many channels as the output keeps them, any other has its channels averaged
// into every output channel alike (mono plays in both). A note is one source: averaging
// keeps its level where the channels agree, with no table of speaker positions to keep.
// Looks at cancelled before each piece, and ends the sound early once it is true.
class MixedReader {
public:
    // frames: how many the file says it holds, so that a short sound needs no long buffers.
    MixedReader(SNDFILE* file, int channels, sf_count_t frames, const CancelCheck& cancelled)
        : file_(file),
          cancelled_(cancelled),
          channels_(static_cast<size_t>(channels)),
          pieceFrames_(std::clamp<size_t>(static_cast<size_t>(frames), LeastPieceFrames,
                                          std::max(LeastPieceFrames, PieceSamples / channels_))),
          read_(pieceFrames_ * channels_),
          mixed_(pieceFrames_ * OutputChannels)
    {
    }

    // The next piece, interleaved in the output's channels; empty at the end of the sound,
    // though never a null pointer: libsamplerate given one at the end drops its last frames.
    std::span<float> Next()
    {
        stopped_ = stopped_ || Cancelled(cancelled_);
        if (stopped_)
            return std::span(mixed_.data(), 0);
        const sf_count_t got = sf_readf_float(file_, read_.data(), static_cast<sf_count_t>(pieceFrames_));
        const size_t frames = got > 0 ? static_cast<size_t>(got) : 0;
        for (size_t frame = 0; frame < frames; ++frame) {
            const float* in = read_.data() + frame * channels_;
            float* out = mixed_.data() + frame * OutputChannels;
            if (channels_ == OutputChannels) {
                std::transform(in, in + OutputChannels, out, Sanitised);
                continue;
            }
            float sum = 0.0f;
            for (size_t channel = 0; channel < channels_; ++channel)
                sum += Sanitised(in[channel]);
            std::fill(out, out + OutputChannels, sum / static_cast<float>(channels_));
        }
        return std::span(mixed_.data(), frames * OutputChannels);
    }

    // Whether the sound was ended early by cancelled.
    bool Stopped() const { return stopped_; }

private:
    SNDFILE* const file_;
    const CancelCheck& cancelled_;
    bool stopped_ = false;
    const size_t channels_;
    const size_t pieceFrames_;
    std::vector<float> read_;
    std::vector<float> mixed_;
};

// Appends samples to the sound in the output format; false, with nothing appended, where
// the sound would then hold more than MaxOutputSamples. Capacity never grows past them.
bool Append(Samples& sound, std::span<const float> samples)
{
    if (samples.size() > MaxOutputSamples - sound.size())
        return false;
    const size_t needed = sound.size() + samples.size();
    if (needed > sound.capacity())
        sound.reserve(std::min(MaxOutputSamples, std::max(needed, 2 * sound.capacity())));
    std::transform(samples.begin(), samples.end(), std::back_inserter(sound), ToOutputSample);
    return true;
}

bool CopyAll(MixedReader& reader, Samples& sound)
{
    for (std::span<const float> piece = reader.Next(); !piece.empty(); piece = reader.Next()) {
        if (!Append(sound, piece))
            return false;
    }
    return true;
}

// Feeds libsamplerate from the reader: it asks for more as it needs it.
long SupplyPiece(void* reader, float** data)
{
    const std::span<float> piece = static_cast<MixedReader*>(reader)->Next();
    *data = piece.data();
    return static_cast<long>(piece.size() / OutputChannels);
}

bool ConvertAll(MixedReader& reader, double ratio, const CancelCheck& cancelled, Samples& sound, std::string* why)
{
    int error = 0;
    const std::unique_ptr<SRC_STATE, ConverterDelete> converter(
        src_callback_new(SupplyPiece, RateConverter, OutputChannels, &error, &reader));
    if (converter == nullptr) {
        Refuse(why, src_strerror(error));
        return false;
    }
    std::vector<float> piece(static_cast<size_t>(ConvertedPieceFrames) * OutputChannels);
    // A piece of converted frames may take many pieces read (at a high rate) or the
    // converter may make many pieces of one read (at a low rate): both look at cancelled.
    while (!Cancelled(cancelled)) {
        const long frames = src_callback_read(converter.get(), ratio, ConvertedPieceFrames, piece.data());
        if (frames <= 0)
            break;
        if (!Append(sound, std::span(piece.data(), static_cast<size_t>(frames) * OutputChannels))) {
            Refuse(why, "Longer than any recording once converted");
            return false;
        }
    }
    if (const int failed = src_error(converter.get()); failed != 0) {
        Refuse(why, src_strerror(failed));
        return false;
    }
    return true;
}

// What a decode accepts: a recording is a RIFF WAVE file; the alert may be in any format.
enum class Accepted { Wav, AnyFormat };

std::optional<Samples> Decode(std::span<const unsigned char> bytes, Accepted accepted, const CancelCheck& cancelled,
                              std::string* why)
{
    if (bytes.size() > MaxRecordingBytes)
        return Refuse(why, "Larger than any recording");
    if (accepted == Accepted::Wav) {
        // Only WAV: other formats are no recording here, even those libsndfile reads.
        if (!IsRiffWave(bytes))
            return Refuse(why, "Not a RIFF WAVE file");
        if (!ChunksWithinBound(bytes))
            return Refuse(why, "A chunk announced larger than any recording");
    }
    MemoryFile file{bytes};
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    const std::unique_ptr<SNDFILE, SndFileClose> sound(sf_open_virtual(&io, SFM_READ, &info, &file));
    if (sound == nullptr)
        return Refuse(why, sf_strerror(nullptr));
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (accepted == Accepted::Wav && container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX)
        return Refuse(why, "Not a WAV file");
    if (!SafeCodec(info.format))
        return Refuse(why, "A codec that libsndfile does not read safely");
    if (info.channels < 1 || info.samplerate < 1)
        return Refuse(why, "No channel or no sample rate");

    const bool sameRate = info.samplerate == OutputRate;
    const double ratio = static_cast<double>(OutputRate) / info.samplerate;
    if (!sameRate && !src_is_valid_ratio(ratio))
        return Refuse(why, "A sample rate too far from the output's to convert");
    // The length the header gives, checked before a sample is decoded; the decoding checks
    // again as it goes, as an encoded length may be wrong.
    const double expectedFrames = std::ceil(static_cast<double>(info.frames) * ratio);
    if (info.frames < 0 || expectedFrames > static_cast<double>(MaxOutputFrames))
        return Refuse(why, "Longer than any recording once converted");

    Samples decoded;
    decoded.reserve(static_cast<size_t>(expectedFrames) * OutputChannels);
    MixedReader reader(sound.get(), info.channels, info.frames, cancelled);
    if (sameRate) {
        if (!CopyAll(reader, decoded))
            return Refuse(why, "Longer than any recording");
    } else if (!ConvertAll(reader, ratio, cancelled, decoded, why)) {
        return std::nullopt;
    }
    if (reader.Stopped() || Cancelled(cancelled))
        return Refuse(why, "Cancelled");
    if (decoded.empty())
        return Refuse(why, "No whole frame of sound");
    return decoded;
}

}  // namespace

std::optional<Samples> DecodeRecording(std::span<const unsigned char> wav, const CancelCheck& cancelled, std::string* why)
{
    return Decode(wav, Accepted::Wav, cancelled, why);
}

std::optional<Samples> DecodeAnySound(std::span<const unsigned char> bytes, std::string* why)
{
    return Decode(bytes, Accepted::AnyFormat, {}, why);
}

}  // namespace brelsamo
