#include "testing/file_kinds.h"

#include "tools/audio_analysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace brelsamo::testing {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t RandomFileBytes = 64 * 1024;
constexpr std::uint32_t RandomSeed = 20240611;
constexpr std::size_t HeaderCutBytes = 30;      // inside the "fmt " chunk
constexpr std::size_t WavHeaderBytes = 44;      // RIFF + fmt (PCM) + data chunk header
constexpr std::size_t HugeChunkSampleBytes = 8;
// The files written here: mono, 16-bit, 44.1 kHz.
constexpr int Rate = 44100;
constexpr int Channels = 1;
constexpr int Bits = 16;
constexpr mode_t FifoMode = 0600;
constexpr float S16FullScale = 32768.0f;
// AIFF keeps its sample rate as an 80-bit extended float: this is 44100 Hz.
constexpr unsigned char AiffRateExtended[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

std::vector<char> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteAll(const fs::path& path, const char* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

std::vector<char> RandomBytes(std::size_t count)
{
    std::mt19937 generator(RandomSeed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<char> bytes(count);
    for (char& b : bytes)
        b = static_cast<char>(byte(generator));
    return bytes;
}

void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The recording's samples as a 16-bit mono AIFF file.
bool WriteAiff(const fs::path& path, const fs::path& recording)
{
    const auto pcm = analysis::ReadWav(recording.string());
    if (!pcm || pcm->sampleRate != Rate || pcm->channels != Channels)
        return false;
    const auto frames = static_cast<std::uint32_t>(pcm->mono.size());
    std::string comm;
    PutBe(comm, Channels, 2);
    PutBe(comm, frames, 4);
    PutBe(comm, Bits, 2);
    comm.append(reinterpret_cast<const char*>(AiffRateExtended), sizeof AiffRateExtended);
    std::string ssnd;
    PutBe(ssnd, 0, 4);  // offset
    PutBe(ssnd, 0, 4);  // block size
    for (float x : pcm->mono) {
        const long s = std::lround(std::clamp(x * S16FullScale, -S16FullScale, S16FullScale - 1));
        PutBe(ssnd, static_cast<std::uint32_t>(s) & 0xFFFF, 2);
    }
    std::string file = "FORM";
    PutBe(file, static_cast<std::uint32_t>(4 + 8 + comm.size() + 8 + ssnd.size()), 4);
    file += "AIFFCOMM";
    PutBe(file, static_cast<std::uint32_t>(comm.size()), 4);
    file += comm;
    file += "SSND";
    PutBe(file, static_cast<std::uint32_t>(ssnd.size()), 4);
    file += ssnd;
    return WriteAll(path, file.data(), file.size());
}

bool Sparse(const fs::path& path, const std::string& head, std::uintmax_t size)
{
    if (!WriteAll(path, head.data(), head.size()))
        return false;
    std::error_code error;
    fs::resize_file(path, size, error);
    return !error;
}

bool Place(FileKind kind, const fs::path& path, const fs::path& recording)
{
    switch (kind) {
    case FileKind::Recording:
        return fs::copy_file(recording, path);
    case FileKind::Missing:
        return true;
    case FileKind::Empty:
        return WriteAll(path, nullptr, 0);
    case FileKind::TruncatedHeader: {
        const std::vector<char> bytes = ReadAll(recording);
        return bytes.size() > HeaderCutBytes && WriteAll(path, bytes.data(), HeaderCutBytes);
    }
    case FileKind::TruncatedData: {
        const std::vector<char> bytes = ReadAll(recording);
        return bytes.size() > WavHeaderBytes && WriteAll(path, bytes.data(), bytes.size() / 2);
    }
    case FileKind::RandomBytes: {
        const std::vector<char> bytes = RandomBytes(RandomFileBytes);
        return WriteAll(path, bytes.data(), bytes.size());
    }
    case FileKind::WavHeaderThenRandom: {
        std::vector<char> bytes = RandomBytes(RandomFileBytes);
        constexpr char magic[] = "RIFF\xF0\xFF\x00\x00WAVE";
        std::copy(magic, magic + sizeof magic - 1, bytes.begin());
        return WriteAll(path, bytes.data(), bytes.size());
    }
    case FileKind::OtherFormat:
        return WriteAiff(path, recording);
    case FileKind::Directory:
        return fs::create_directory(path);
    case FileKind::Fifo:
        return mkfifo(path.c_str(), FifoMode) == 0;
    case FileKind::DeviceLink:
        fs::create_symlink("/dev/zero", path);
        return true;
    case FileKind::BigZeros:
        return Sparse(path, {}, BigZerosBytes);
    case FileKind::BigWav:
        return Sparse(path, analysis::WavHeader(Rate, Channels, static_cast<std::uint32_t>(BigWavBytes - WavHeaderBytes)), BigWavBytes);
    case FileKind::HugeChunkClaimed: {
        std::string head = analysis::WavHeader(Rate, Channels, static_cast<std::uint32_t>(BigWavBytes - WavHeaderBytes));
        head.append(HugeChunkSampleBytes, '\0');
        return WriteAll(path, head.data(), head.size());
    }
    }
    return false;
}

}  // namespace

const char* NameOf(FileKind kind)
{
    switch (kind) {
    case FileKind::Recording: return "recording";
    case FileKind::Missing: return "missing file";
    case FileKind::Empty: return "empty file";
    case FileKind::TruncatedHeader: return "cut in the header";
    case FileKind::TruncatedData: return "cut in the samples";
    case FileKind::RandomBytes: return "random bytes";
    case FileKind::WavHeaderThenRandom: return "WAV magic then random bytes";
    case FileKind::OtherFormat: return "AIFF under a .wav name";
    case FileKind::Directory: return "directory";
    case FileKind::Fifo: return "FIFO";
    case FileKind::DeviceLink: return "link to /dev/zero";
    case FileKind::BigZeros: return "1 GiB of zeros";
    case FileKind::BigWav: return "3 GiB WAV";
    case FileKind::HugeChunkClaimed: return "3 GiB announced in a few bytes";
    }
    return "?";
}

bool PlaceFile(FileKind kind, const fs::path& path, const fs::path& recording)
{
    try {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (Place(kind, path, recording))
            return true;
        std::fprintf(stderr, "could not place a %s at %s\n", NameOf(kind), path.c_str());
    } catch (const fs::filesystem_error& error) {
        std::fprintf(stderr, "could not place a %s at %s: %s\n", NameOf(kind), path.c_str(), error.what());
    }
    return false;
}

}  // namespace brelsamo::testing
