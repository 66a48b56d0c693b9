#include "sound/recording_decoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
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

}  // namespace

RWopsPtr OpenRegularFile(const char* path, CancelCheck cancelled)
{
    // Look before opening, so that a device or a FIFO is not even opened; then check the
    // opened file again, in case the name changed in between. O_NONBLOCK keeps open()
    // from waiting for a writer should a FIFO appear at the name in between.
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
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
    unsigned char header[RiffHeaderBytes];
    if (start < 0 || SDL_RWread(source, header, 1, RiffHeaderBytes) != RiffHeaderBytes)
        return nullptr;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + RiffFormOffset, "WAVE", 4) != 0)
        return nullptr;
    if (SDL_RWseek(source, start, RW_SEEK_SET) != start)
        return nullptr;
    return ChunkPtr(Mix_LoadWAV_RW(source, 0));
}

}  // namespace brelsamo
