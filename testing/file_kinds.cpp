/*
 * Puts a chosen kind of file at a path, from a good recording to broken, mislabelled, oversized or
 * non-regular ones, so that a test can see how a sound loader takes it. PlaceFile clears the path,
 * then Place picks the recipe: copy, cut, re-encode, generate or make a special file. Helpers
 * report failure as false, while some filesystem calls throw; PlaceFile turns both into a line on
 * stderr and a false result. Plays holds the expected outcome for each kind, and NameOf the text
 * for messages.
 */
#include "testing/file_kinds.h"

#include "analysis/audio_analysis.h"
#include "analysis/wav_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace brelsamo::testing {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t RandomFileBytes = 64 * 1024;
constexpr std::uint32_t RandomSeed = 20240611;
// With a 16-byte "fmt " body, 30 bytes are the 12 of RIFF/WAVE, the 8 of the chunk header and only
// 10 of the body.
constexpr std::size_t HeaderCutBytes = 30;      // the RIFF header and a part of "fmt "
constexpr std::size_t WavHeaderBytes = 44;      // RIFF + fmt (PCM) + data chunk header
constexpr std::size_t HugeChunkSampleBytes = 8;
// The files written here: mono, 16-bit, 44.1 kHz.
constexpr int Rate = 44100;
constexpr int Channels = 1;
constexpr int Bits = 16;
constexpr int HighRate = 96000;
constexpr int SurroundChannels = 6;
constexpr mode_t FifoMode = 0600;
// Has to be installed on the machine that runs the tests: without it copy_file throws and
// PlaceFile returns false.
constexpr char OtherOgg[] = "/usr/share/sounds/freedesktop/stereo/complete.oga";
constexpr char NotARecording[] = "Ceci n'est pas un enregistrement : c'est du texte.\n";
constexpr float S16FullScale = 32768.0f;
// AIFF keeps its sample rate as an 80-bit extended float: this is 44100 Hz.
constexpr unsigned char AiffRateExtended[10] = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};

// A file that cannot be opened gives an empty vector, which the callers' size checks turn into a
// failure.
std::vector<char> ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the file held. A null pointer with size 0 is fine and leaves an empty file; a
// failed open makes the result false.
bool WriteAll(const fs::path& path, const char* data, std::size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data, static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

std::vector<char> RandomBytes(std::size_t count)
{
    // Seeded afresh on each call, so a failing run can be repeated with the same bytes.
    std::mt19937 generator(RandomSeed);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<char> bytes(count);
    for (char& b : bytes)
        b = static_cast<char>(byte(generator));
    return bytes;
}

// Appends the low bytes of value, highest first, as AIFF wants: 44100 (0xAC44) in 2 bytes gives AC
// 44. bytes must not exceed 4, the width of value.
void PutBe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The recording's samples as a 16-bit mono AIFF file.
bool WriteAiff(const fs::path& path, const fs::path& recording)
{
    const auto pcm = analysis::ReadWav(recording.string());
    // The header below has a fixed rate and channel count and nothing is resampled here, so
    // another layout would play at the wrong pitch or be mislabelled.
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
        // +1.0 scales to 32768, one more than 16 bits can hold, so it is held at 32767; -1.0 fits
        // exactly as -32768.
        const long s = std::lround(std::clamp(x * S16FullScale, -S16FullScale, S16FullScale - 1));
        // The mask keeps the two's complement pattern of negative samples: -1 becomes FF FF.
        PutBe(ssnd, static_cast<std::uint32_t>(s) & 0xFFFF, 2);
    }
    std::string file = "FORM";
    // Counts what follows this field: "AIFF", then two chunks with 8 header bytes each. For 1000
    // frames that is 4 + 8 + 18 + 8 + 2008 = 2046. Both chunk sizes are even, so no pad byte is
    // needed.
    PutBe(file, static_cast<std::uint32_t>(4 + 8 + comm.size() + 8 + ssnd.size()), 4);
    file += "AIFFCOMM";
    PutBe(file, static_cast<std::uint32_t>(comm.size()), 4);
    file += comm;
    file += "SSND";
    PutBe(file, static_cast<std::uint32_t>(ssnd.size()), 4);
    file += ssnd;
    return WriteAll(path, file.data(), file.size());
}

// Linear interpolation: plenty for a pitch check, which is all these files are for.
std::vector<float> Resample(std::span<const float> mono, int fromRate, int toRate)
{
    if (fromRate == toRate || mono.empty())
        return {mono.begin(), mono.end()};
    // Keeps the duration: 441 frames at 44100 Hz become 960 at 96000 Hz.
    const auto count = static_cast<std::size_t>(double(mono.size()) * toRate / fromRate);
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Going from 44100 to 96000 Hz, output 3 falls at 1.378 in the input: 62.2% of sample 1
        // plus 37.8% of sample 2.
        const double position = double(i) * fromRate / toRate;
        // The last outputs can fall beyond the last input sample: output 959 of 960 is at 440.54
        // of 441 inputs. Clamping repeats sample 440 instead of reading past the end.
        const auto left = std::min(static_cast<std::size_t>(position), mono.size() - 1);
        const auto right = std::min(left + 1, mono.size() - 1);
        const double fraction = position - double(left);
        out[i] = static_cast<float>(mono[left] * (1.0 - fraction) + mono[right] * fraction);
    }
    return out;
}

// The recording's note in another encoding, rate or number of channels (the same samples
// in each channel).
bool WriteWavVariant(const fs::path& path, const fs::path& recording, const analysis::WavLayout& layout)
{
    const auto pcm = analysis::ReadWav(recording.string());
    if (!pcm)
        return false;
    const std::vector<float> mono = Resample(pcm->mono, pcm->sampleRate, layout.sampleRate);
    std::vector<float> interleaved;
    interleaved.reserve(mono.size() * static_cast<std::size_t>(layout.channels));
    // Frame order: with six channels, samples a and b become six times a, then six times b.
    for (const float sample : mono)
        interleaved.insert(interleaved.end(), static_cast<std::size_t>(layout.channels), sample);
    const std::string file = analysis::EncodeWav(interleaved, layout);
    return WriteAll(path, file.data(), file.size());
}

// Writes head, then stretches the file to size without writing the rest, which reads back as
// zeros. size must be at least head's length, or the head is cut.
bool Sparse(const fs::path& path, const std::string& head, std::uintmax_t size)
{
    if (!WriteAll(path, head.data(), head.size()))
        return false;
    std::error_code error;
    fs::resize_file(path, size, error);
    return !error;
}

// Expects nothing at path: copy_file and create_symlink throw if something is there, and mkfifo
// and create_directory report failure.
bool Place(FileKind kind, const fs::path& path, const fs::path& recording)
{
    switch (kind) {
    case FileKind::Recording:
        return fs::copy_file(recording, path);
    case FileKind::Missing:
        // PlaceFile has already removed what was there.
        return true;
    case FileKind::Empty:
        return WriteAll(path, nullptr, 0);
    case FileKind::TruncatedHeader: {
        const std::vector<char> bytes = ReadAll(recording);
        return bytes.size() > HeaderCutBytes && WriteAll(path, bytes.data(), HeaderCutBytes);
    }
    case FileKind::TruncatedData: {
        const std::vector<char> bytes = ReadAll(recording);
        // The header is kept as it was, so it announces more than is left: of 44 + 88200 bytes,
        // 44122 remain, with 44078 of samples.
        return bytes.size() > WavHeaderBytes && WriteAll(path, bytes.data(), bytes.size() / 2);
    }
    case FileKind::RandomBytes: {
        const std::vector<char> bytes = RandomBytes(RandomFileBytes);
        return WriteAll(path, bytes.data(), bytes.size());
    }
    case FileKind::WavHeaderThenRandom: {
        std::vector<char> bytes = RandomBytes(RandomFileBytes);
        // The size field reads 65520 in little-endian order, which fits in the 65536 bytes
        // written. It contains zero bytes, so the length comes from sizeof, less the closing null,
        // and not from strlen.
        constexpr char magic[] = "RIFF\xF0\xFF\x00\x00WAVE";
        std::copy(magic, magic + sizeof magic - 1, bytes.begin());
        return WriteAll(path, bytes.data(), bytes.size());
    }
    case FileKind::OtherFormat:
        return WriteAiff(path, recording);
    case FileKind::OggRenamed:
        return fs::copy_file(OtherOgg, path);
    case FileKind::TextRenamed:
        return WriteAll(path, NotARecording, sizeof NotARecording - 1);
    case FileKind::Directory:
        return fs::create_directory(path);
    case FileKind::Fifo:
        return mkfifo(path.c_str(), FifoMode) == 0;
    case FileKind::DeviceLink:
        // Returns nothing and throws on failure, hence the plain true. Reading through the link
        // never reaches an end.
        fs::create_symlink("/dev/zero", path);
        return true;
    case FileKind::BigZeros:
        return Sparse(path, {}, BigZerosBytes);
    case FileKind::BigWav:
        // The announced data size is the file size less the header, so the two agree. It has to
        // fit in the header's 32-bit field.
        return Sparse(path, analysis::WavHeader({analysis::SampleEncoding::Signed16, Rate, Channels}, static_cast<std::uint32_t>(BigWavBytes - WavHeaderBytes)), BigWavBytes);
    case FileKind::HugeChunkClaimed: {
        std::string head = analysis::WavHeader({analysis::SampleEncoding::Signed16, Rate, Channels}, static_cast<std::uint32_t>(BigWavBytes - WavHeaderBytes));
        // The same header as BigWav, but followed by only four silent 16-bit samples, so a reader
        // that allocates by the announced size asks for far too much.
        head.append(HugeChunkSampleBytes, '\0');
        return WriteAll(path, head.data(), head.size());
    }
    case FileKind::Wav8Bit:
        return WriteWavVariant(path, recording, {analysis::SampleEncoding::Unsigned8, Rate, Channels});
    case FileKind::Wav24Bit:
        return WriteWavVariant(path, recording, {analysis::SampleEncoding::Signed24, Rate, Channels});
    case FileKind::WavFloat:
        return WriteWavVariant(path, recording, {analysis::SampleEncoding::Float32, Rate, Channels});
    case FileKind::Wav96kHz:
        return WriteWavVariant(path, recording, {analysis::SampleEncoding::Signed16, HighRate, Channels});
    case FileKind::WavSixChannels:
        return WriteWavVariant(path, recording, {analysis::SampleEncoding::Signed16, Rate, SurroundChannels});
    }
    return false;
}

}  // namespace

// The sizes in these texts are typed by hand: change them along with BigZerosBytes and
// BigWavBytes.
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
    case FileKind::OggRenamed: return "an Ogg sound under a .wav name";
    case FileKind::TextRenamed: return "text under a .wav name";
    case FileKind::Wav8Bit: return "8-bit WAV";
    case FileKind::Wav24Bit: return "24-bit WAV";
    case FileKind::WavFloat: return "32-bit float WAV";
    case FileKind::Wav96kHz: return "96 kHz WAV";
    case FileKind::WavSixChannels: return "six-channel WAV";
    }
    return "?";
}

// AIFF, Ogg and the recording cut in its samples count as not playing, although they hold real
// sound. A new kind falls under default, so add it above if it should play.
bool Plays(FileKind kind)
{
    switch (kind) {
    case FileKind::Recording:
    case FileKind::Wav8Bit:
    case FileKind::Wav24Bit:
    case FileKind::WavFloat:
    case FileKind::Wav96kHz:
    case FileKind::WavSixChannels:
        return true;
    default:
        return false;
    }
}

// Whatever is at path is deleted first, directories with their contents, so recording must not be
// path itself or lie under it. A link left by DeviceLink is removed without touching its target.
bool PlaceFile(FileKind kind, const fs::path& path, const fs::path& recording)
{
    try {
        std::error_code ignored;
        // The error is dropped because an obstacle that matters makes Place fail next, and that is
        // reported.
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
