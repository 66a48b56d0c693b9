// From a name or bytes to audio ready for the mixer, or a refusal. Kept apart from the
// player so that the decoding path can be exercised on in-memory bytes.
#pragma once

#include <SDL.h>
#include <SDL_mixer.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace brelsamo {

// The output the player opens: what the mixer produces and what SDL's disk driver writes.
constexpr int OutputRate = 44100;
constexpr Uint16 OutputFormat = AUDIO_S16SYS;
constexpr int OutputChannels = 2;
constexpr int OutputFrameBytes = OutputChannels * SDL_AUDIO_BITSIZE(OutputFormat) / 8;
// Frames per device buffer (11.6 ms): a note waits for the next mixing period and one
// queued period, so this sets the delay from click to sound. 256 frames halved that delay
// but the stream ran dry dozens of times a note on a quiet two-core machine; a note that
// crackles is worse than one that starts 8 ms later.
constexpr int OutputBufferFrames = 512;

// The most bytes the decoder takes from a file, lets a file's header announce for one
// chunk, or spends on the converted sound. A note's recording is under 1 MB; 64 MiB is
// over six minutes of CD audio and still small enough to read and convert in well under a
// second. SDL counts its buffers in an int, so the bound must also stay below INT_MAX.
constexpr std::uint64_t MaxRecordingBytes = std::uint64_t{64} << 20;

struct ChunkDeleter {
    void operator()(Mix_Chunk* chunk) const { Mix_FreeChunk(chunk); }
};
using ChunkPtr = std::unique_ptr<Mix_Chunk, ChunkDeleter>;

struct RWopsCloser {
    void operator()(SDL_RWops* source) const { SDL_RWclose(source); }
};
using RWopsPtr = std::unique_ptr<SDL_RWops, RWopsCloser>;

// Returns true once the reader should give up (the request is overtaken or the player closes).
using CancelCheck = std::function<bool()>;

// Opens path for reading only if it is a regular file (following links) of at most
// MaxRecordingBytes; a FIFO, a directory, a device or a larger file is never read and gives
// nullptr, as does a missing file. Reads stop, as at the end of the file, as soon as
// cancelled() returns true.
RWopsPtr OpenRegularFile(const char* path, CancelCheck cancelled);

// Decodes a RIFF WAVE recording from source (left open) into a chunk of whole frames, at
// least one, in the output format. Any other content, including other audio formats the
// mixer knows, a sound with no whole frame, a source or a chunk announced in it larger
// than MaxRecordingBytes, or a sound too long to convert, gives nullptr.
// Needs the mixer to be open (Mix_OpenAudioDevice).
ChunkPtr DecodeRecording(SDL_RWops* source);

}  // namespace brelsamo
