// Writes a note's samples as WAV files in the encodings a user's folder may hold besides
// the recordings' own 16-bit PCM: 8-bit, 24-bit, 32-bit float, other rates, more channels.
#pragma once

#include <QByteArray>

#include <span>

namespace brelsamo::e2e {

enum class SampleEncoding { Unsigned8, Signed16, Signed24, Float32 };

struct WavLayout {
    SampleEncoding encoding = SampleEncoding::Signed16;
    int sampleRate = 0;
    int channels = 1;
};

// The whole file: RIFF header, "fmt " (WAVE_FORMAT_EXTENSIBLE above two channels), a "fact"
// chunk for float, then the samples, resampled from sourceRate when the rates differ and
// copied into every channel.
QByteArray EncodeWav(std::span<const float> mono, int sourceRate, const WavLayout& layout);

}  // namespace brelsamo::e2e
