#include "sound/alert_sound.h"

#include "sound/recording_decoder.h"
#include "sound/recording_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace brelsamo {

namespace {

// libsndfile reads from the bytes in memory, which ReadRecordingFile has bounded.
struct MemoryFile {
    const std::vector<unsigned char>& bytes;
    sf_count_t position = 0;
};

MemoryFile& Of(void* data) { return *static_cast<MemoryFile*>(data); }

sf_count_t Length(void* data) { return static_cast<sf_count_t>(Of(data).bytes.size()); }

sf_count_t Seek(sf_count_t offset, int whence, void* data)
{
    MemoryFile& file = Of(data);
    const sf_count_t size = Length(data);
    sf_count_t base = 0;
    if (whence == SEEK_CUR)
        base = file.position;
    else if (whence == SEEK_END)
        base = size;
    const sf_count_t position = base + offset;
    if (position < 0 || position > size)
        return -1;
    file.position = position;
    return position;
}

sf_count_t Read(void* out, sf_count_t count, void* data)
{
    MemoryFile& file = Of(data);
    const sf_count_t n = std::clamp<sf_count_t>(count, 0, Length(data) - file.position);
    std::memcpy(out, file.bytes.data() + file.position, static_cast<size_t>(n));
    file.position += n;
    return n;
}

sf_count_t Write(const void*, sf_count_t, void*) { return 0; }

sf_count_t Tell(void* data) { return Of(data).position; }

}  // namespace

std::optional<Samples> DecodeAlertSound(const char* path)
{
    const std::optional<std::vector<unsigned char>> bytes = ReadRecordingFile(path, [] { return false; });
    if (!bytes)
        return std::nullopt;
    MemoryFile file{*bytes};
    SF_VIRTUAL_IO io{Length, Seek, Read, Write, Tell};
    SF_INFO info{};
    SNDFILE* sound = sf_open_virtual(&io, SFM_READ, &info, &file);
    if (sound == nullptr)
        return std::nullopt;
    std::vector<float> floats;
    constexpr sf_count_t PieceFrames = 4096;
    std::vector<float> piece(static_cast<size_t>(PieceFrames) * static_cast<size_t>(std::max(info.channels, 1)));
    const size_t maxFloats = MaxRecordingBytes / sizeof(float);
    for (;;) {
        const sf_count_t got = sf_readf_float(sound, piece.data(), PieceFrames);
        if (got <= 0)
            break;
        floats.insert(floats.end(), piece.begin(), piece.begin() + got * info.channels);
        if (floats.size() > maxFloats)
            break;  // longer than any alert: refused below
    }
    sf_close(sound);
    if (floats.empty() || floats.size() > maxFloats)
        return std::nullopt;
    const auto* raw = reinterpret_cast<const unsigned char*>(floats.data());
    return ConvertToOutput(AUDIO_F32SYS, info.channels, info.samplerate, std::span(raw, floats.size() * sizeof(float)));
}

}  // namespace brelsamo
