#include "sound/recording_decoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brelsamo {

namespace {

// Reads are split into pieces of this size so that a cancelled read stops promptly,
// even when the decoder asks for hundreds of megabytes at once.
constexpr size_t ReadPieceBytes = size_t{1} << 20;

constexpr size_t RiffHeaderBytes = 12;
constexpr size_t RiffFormOffset = 8;
constexpr size_t ChunkHeaderBytes = 8;
constexpr size_t ChunkLengthOffset = 4;

// A conversion to the output format may take no more than a recording: a WAV at a tiny
// sample rate grows by up to about 700,000 times (3 KB at 1 Hz: a gigabyte and seconds of work).
static_assert(MaxRecordingBytes <= INT_MAX);

// The highest sample rate accepted; the fastest in use is 768 kHz. SDL 2.26's resampler
// overflows an int on rates a little below its own limit of 4,194,303 Hz.
constexpr int MaxInputRate = 1'000'000;

struct FileState {
    int fd;
    CancelCheck cancelled;
};

FileState* StateOf(SDL_RWops* context) { return static_cast<FileState*>(context->hidden.unknown.data1); }

Sint64 SDLCALL FileSize(SDL_RWops* context)
{
    struct stat info {};
    if (fstat(StateOf(context)->fd, &info) != 0)
        return -1;
    return info.st_size;
}

Sint64 SDLCALL FileSeek(SDL_RWops* context, Sint64 offset, int whence)
{
    int origin = SEEK_SET;
    if (whence == RW_SEEK_CUR)
        origin = SEEK_CUR;
    else if (whence == RW_SEEK_END)
        origin = SEEK_END;
    const off_t position = lseek(StateOf(context)->fd, offset, origin);
    return position < 0 ? SDL_SetError("seek failed") : position;
}

size_t SDLCALL FileRead(SDL_RWops* context, void* ptr, size_t size, size_t maxnum)
{
    FileState* state = StateOf(context);
    if (size == 0 || maxnum > SIZE_MAX / size)
        return 0;
    const size_t wanted = size * maxnum;
    auto* out = static_cast<unsigned char*>(ptr);
    size_t done = 0;
    while (done < wanted && !state->cancelled()) {
        const size_t piece = std::min(wanted - done, ReadPieceBytes);
        const ssize_t got = read(state->fd, out + done, piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += static_cast<size_t>(got);
    }
    return done / size;
}

size_t SDLCALL FileWrite(SDL_RWops*, const void*, size_t, size_t)
{
    SDL_SetError("read-only");
    return 0;
}

int SDLCALL FileClose(SDL_RWops* context)
{
    FileState* state = StateOf(context);
    close(state->fd);
    delete state;
    SDL_FreeRW(context);
    return 0;
}

struct SamplesFree {
    void operator()(Uint8* samples) const { SDL_free(samples); }
};
using SamplesPtr = std::unique_ptr<Uint8, SamplesFree>;

// Wraps converted samples in a chunk that owns them, or refuses a sound with no whole frame.
ChunkPtr ChunkOf(SamplesPtr samples, Uint32 length, int frameBytes)
{
    length -= length % static_cast<Uint32>(frameBytes);
    if (length == 0) {
        SDL_SetError("No whole frame of sound");
        return nullptr;
    }
    ChunkPtr chunk(Mix_QuickLoad_RAW(samples.get(), length));
    if (chunk == nullptr)
        return nullptr;
    chunk->allocated = 1;  // Mix_FreeChunk frees the samples with the chunk
    samples.release();
    return chunk;
}

// Float samples that are not numbers would reach SDL's conversion to integers, where
// casting them is undefined (on x86, a full-scale click): they become silence. Samples
// beyond full scale are clipped here rather than at the output, which keeps the
// resampler's sums finite too.
void SanitiseFloatSamples(const SDL_AudioSpec& spec, Uint8* samples, Uint32 length)
{
    constexpr float FullScale = 1.0f;
    if (spec.format != AUDIO_F32LSB)  // the WAV reader's only float format
        return;
    for (Uint32 offset = 0; length - offset >= sizeof(float); offset += sizeof(float)) {
        float value = 0.0f;
        std::memcpy(&value, samples + offset, sizeof value);
        value = SDL_SwapFloatLE(value);
        value = std::isnan(value) ? 0.0f : std::clamp(value, -FullScale, FullScale);
        value = SDL_SwapFloatLE(value);
        std::memcpy(samples + offset, &value, sizeof value);
    }
}

// Converts whole frames of loaded samples into the open mixer's format.
ChunkPtr ConvertToOutput(const SDL_AudioSpec& spec, SamplesPtr samples, Uint32 length)
{
    int rate = 0;
    Uint16 format = 0;
    int channels = 0;
    if (Mix_QuerySpec(&rate, &format, &channels) == 0)
        return nullptr;
    const int outputFrameBytes = SDL_AUDIO_BITSIZE(format) / 8 * channels;
    const int inputFrameBytes = SDL_AUDIO_BITSIZE(spec.format) / 8 * spec.channels;
    if (inputFrameBytes <= 0)
        return nullptr;
    length -= length % static_cast<Uint32>(inputFrameBytes);
    if (spec.freq > MaxInputRate) {
        SDL_SetError("Sample rate too high");
        return nullptr;
    }

    SDL_AudioCVT cvt {};
    const int needed = SDL_BuildAudioCVT(&cvt, spec.format, spec.channels, spec.freq,
                                         static_cast<SDL_AudioFormat>(format), static_cast<Uint8>(channels), rate);
    if (needed < 0)
        return nullptr;
    if (needed == 0 || length == 0)
        return ChunkOf(std::move(samples), length, outputFrameBytes);

    // SDL converts in place in a buffer of len * len_mult bytes.
    const std::uint64_t workBytes = std::uint64_t{length} * static_cast<std::uint64_t>(cvt.len_mult);
    if (workBytes > MaxRecordingBytes) {
        SDL_SetError("Sound too long to convert");
        return nullptr;
    }
    SamplesPtr work(static_cast<Uint8*>(SDL_calloc(1, static_cast<size_t>(workBytes))));
    if (work == nullptr) {
        SDL_OutOfMemory();
        return nullptr;
    }
    std::memcpy(work.get(), samples.get(), length);
    samples.reset();
    SanitiseFloatSamples(spec, work.get(), length);
    cvt.buf = work.get();
    cvt.len = static_cast<int>(length);
    if (SDL_ConvertAudio(&cvt) < 0 || cvt.len_cvt < 0)
        return nullptr;
    return ChunkOf(std::move(work), static_cast<Uint32>(cvt.len_cvt), outputFrameBytes);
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

// Reads the rest of source into memory, unless it is larger than a recording can be.
std::optional<std::vector<unsigned char>> ReadWhole(SDL_RWops* source, Sint64 start)
{
    const Sint64 end = SDL_RWsize(source);
    if (end < start || static_cast<std::uint64_t>(end - start) > MaxRecordingBytes) {
        SDL_SetError("Recording too large");
        return std::nullopt;
    }
    std::vector<unsigned char> bytes(static_cast<size_t>(end - start));
    bytes.resize(SDL_RWread(source, bytes.data(), 1, bytes.size()));
    return bytes;
}

// SDL's WAV reader allocates each chunk at the length its header announces, before it
// reads a byte. A chunk announced larger than a recording can be is refused; a last chunk
// announced past the end of the file (a file cut short) is given the length it really has,
// as SDL would find once it had read it. So no allocation follows a length the file claims.
bool BoundChunks(std::vector<unsigned char>& wav)
{
    size_t position = RiffHeaderBytes;
    while (wav.size() - position >= ChunkHeaderBytes) {
        unsigned char* lengthField = wav.data() + position + ChunkLengthOffset;
        const std::uint32_t length = ReadLe32(lengthField);
        if (length > MaxRecordingBytes) {
            SDL_SetError("Chunk announced too large");
            return false;
        }
        const size_t present = wav.size() - position - ChunkHeaderBytes;
        if (length >= present) {
            WriteLe32(lengthField, static_cast<std::uint32_t>(std::min<size_t>(length, present)));
            break;
        }
        position += ChunkHeaderBytes + length + (length & 1);  // chunks are padded to even lengths
    }
    return true;
}

}  // namespace

RWopsPtr OpenRegularFile(const char* path, CancelCheck cancelled)
{
    // Look before opening, so that a device or a FIFO is not even opened; then check the
    // opened file again, in case the name changed in between. O_NONBLOCK keeps open()
    // from waiting for a writer should a FIFO appear at the name in between.
    // A file larger than any recording is refused on its size alone, before a byte is read.
    const auto playable = [](const struct stat& info) {
        return S_ISREG(info.st_mode) && static_cast<std::uint64_t>(info.st_size) <= MaxRecordingBytes;
    };
    struct stat info {};
    if (stat(path, &info) != 0 || !playable(info))
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &info) != 0 || !playable(info)) {
        close(fd);
        return nullptr;
    }
    SDL_RWops* context = SDL_AllocRW();
    if (context == nullptr) {
        close(fd);
        return nullptr;
    }
    context->type = SDL_RWOPS_UNKNOWN;
    context->size = FileSize;
    context->seek = FileSeek;
    context->read = FileRead;
    context->write = FileWrite;
    context->close = FileClose;
    context->hidden.unknown.data1 = new FileState{fd, std::move(cancelled)};
    return RWopsPtr(context);
}

ChunkPtr DecodeRecording(SDL_RWops* source)
{
    // Only WAV: the mixer would also take OGG, FLAC, MP3, MIDI or tracker modules, and
    // its tracker loaders accept almost any bytes; none of those is a recording here.
    const Sint64 start = SDL_RWtell(source);
    if (start < 0)
        return nullptr;
    std::optional<std::vector<unsigned char>> wav = ReadWhole(source, start);
    if (!wav || wav->size() < RiffHeaderBytes)
        return nullptr;
    if (std::memcmp(wav->data(), "RIFF", 4) != 0 || std::memcmp(wav->data() + RiffFormOffset, "WAVE", 4) != 0)
        return nullptr;
    if (!BoundChunks(*wav))
        return nullptr;
    RWopsPtr memory(SDL_RWFromConstMem(wav->data(), static_cast<int>(wav->size())));
    if (memory == nullptr)
        return nullptr;

    // SDL reads the WAV (and decodes ADPCM, A-law and mu-law); the conversion to the
    // output format is done here rather than by Mix_LoadWAV_RW, which sizes its work
    // buffer as an int without checking: 12 KB at a rate of 1 Hz overflow it and SDL's
    // converter writes past the end of the heap block. It also rounds the length down to
    // whole frames with a bit mask that is wrong for 3, 5 or 6 channels.
    SDL_AudioSpec spec {};
    Uint8* samples = nullptr;
    Uint32 length = 0;
    if (SDL_LoadWAV_RW(memory.get(), 0, &spec, &samples, &length) == nullptr)
        return nullptr;
    SamplesPtr loaded(samples);
    return ConvertToOutput(spec, std::move(loaded), length);
}

}  // namespace brelsamo
