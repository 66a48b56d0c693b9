// What may lie at a recording's name: the real recording, the same note in another WAV
// encoding, which must play, or one of the files that must neither hold up the caller nor
// play. Used by the playback tests, the end-to-end tests and the benchmarks.
#pragma once

#include <cstdint>
#include <filesystem>

namespace brelsamo::testing {

enum class FileKind {
    Recording,            // a copy of a real recording
    Missing,              // nothing at the name
    Empty,
    TruncatedHeader,      // a recording cut inside its header
    TruncatedData,        // a recording cut halfway through its samples
    RandomBytes,
    WavHeaderThenRandom,  // "RIFF....WAVE" followed by random bytes
    OtherFormat,          // the recording as AIFF, another format audio libraries read, under the .wav name
    OggRenamed,           // the desktop's "complete" sound (Ogg Vorbis) under the .wav name
    TextRenamed,          // a line of text under the .wav name
    Directory,
    Fifo,
    DeviceLink,           // a symbolic link to /dev/zero
    BigZeros,             // 1 GiB of zeros, sparse
    BigWav,               // a valid WAV header announcing 3 GiB of silent samples, sparse
    HugeChunkClaimed,     // a WAV header announcing 3 GiB of samples, with a few bytes of them on disk
    // The recording's note in the other encodings a WAV may have: these play.
    Wav8Bit,
    Wav24Bit,
    WavFloat,
    Wav96kHz,
    WavSixChannels,
};

// True for the kinds that hold the note in a WAV that plays.
bool Plays(FileKind kind);

constexpr std::uintmax_t BigZerosBytes = std::uintmax_t{1} << 30;
// Larger than any recording: refused on its size before a byte is read.
constexpr std::uintmax_t BigWavBytes = std::uintmax_t{3} << 30;

const char* NameOf(FileKind kind);

// Replaces whatever lies at path with a file of the given kind; recording is a real
// recording to copy or cut. Returns false (and leaves a message on stderr) on failure.
bool PlaceFile(FileKind kind, const std::filesystem::path& path, const std::filesystem::path& recording);

}  // namespace brelsamo::testing
