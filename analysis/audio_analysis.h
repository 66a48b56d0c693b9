// Measurements on decoded audio: WAV reading, pitch, loudness, onset, spectra. Used by the
// recordings maker, by the measures of a note (note_measures.h) and by the tests that check what
// the program plays.
#pragma once

#include "exercise/note_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace brelsamo::analysis {

struct Pcm {                       // decoded audio, mono downmix
    int sampleRate = 0;
    int channels = 0;              // channels of the source
    int bitsPerSample = 0;         // of the source
    std::vector<float> mono;       // -1..1
    std::vector<float> interleaved;  // every channel of the source, frame by frame, -1..1
};

// Reads a RIFF WAVE file with 16-bit PCM (other encodings are refused) with libsndfile, as the
// program reads its recordings. nullopt + *error on failure.
std::optional<Pcm> ReadWav(const std::string& path, std::string* error = nullptr);

// Interleaved signed 16-bit little-endian samples (as parec or SDL's disk driver write) to mono floats.
std::vector<float> MonoFromS16(const void* data, std::size_t bytes, int channels);

// The same samples as floats, channels kept (whole frames only).
std::vector<float> FloatsFromS16(const void* data, std::size_t bytes, int channels);

// Fundamental frequency in Hz of a (steady) stretch of piano-like sound, by a windowed FFT with FFTW,
// robust against a strong 2nd/3rd harmonic, interpolated to well under 1 cent. 0 when nothing tonal.
double FindFundamental(std::span<const float> mono, int sampleRate);

// The pitch of a note recording that starts at its onset: the fundamental of a steady stretch,
// past the hammer's attack and while the key is still held. One measure for the maker, which tunes
// each key by it, and for the tests that check the files. 0 when too short or nothing tonal.
inline constexpr double HeldPitchFromSeconds = 0.2;
inline constexpr double HeldPitchSeconds = 1.0;
double HeldPitch(std::span<const float> mono, int sampleRate);

double CentsFrom(double hz, double referenceHz);          // 1200*log2(hz/ref)

// The catalogue note (1..13) whose equal-tempered pitch is within 50 cents of hz, else 0.
NoteIndex NearestNote(double hz);

double RmsDbfs(std::span<const float> mono);              // -inf for silence

// Integrated loudness after ITU-R BS.1770 (libebur128), LUFS; -inf for silence.
double LoudnessLufs(std::span<const float> mono, int sampleRate);
// A note recording's loudness: BS.1770 from its onset over NoteLoudnessSeconds. The maker evens
// the notes out by it and the tests check them by it (the gating makes it jump where its 400 ms
// blocks are laid otherwise, so both lay them alike).
inline constexpr double NoteLoudnessSeconds = 2.0;
double NoteLoudnessLufs(std::span<const float> mono, int sampleRate);

// The magnitude spectrum of a stretch of sound, mean removed, under a Hann window, zero-padded
// for finely spaced bins.
struct MagnitudeSpectrum {
    std::vector<double> magnitude;   // bins 0 .. half the FFT size
    double binHz = 0.0;
};
MagnitudeSpectrum WindowedSpectrum(std::span<const float> mono, int sampleRate);

// The level in dB of the partial near hz: the highest true local maximum within 3 % of hz,
// interpolated; nullopt where there is none.
std::optional<double> PartialLevelDb(const MagnitudeSpectrum& spectrum, double hz);
// Its frequency, interpolated.
std::optional<double> PartialFrequency(const MagnitudeSpectrum& spectrum, double hz);
double PeakDbfs(std::span<const float> mono);             // -inf for silence

// Index of the first sample whose magnitude reaches thresholdDbfs, or nullopt.
std::optional<std::size_t> FindOnset(std::span<const float> mono, double thresholdDbfs);

// Where a note recording's onset lies: its first sample within OnsetBelowPeakDb of its peak.
inline constexpr double OnsetBelowPeakDb = 40.0;
std::optional<std::size_t> NoteOnset(std::span<const float> mono);

// Linear amplitude of a level in dBFS, and back (-inf for 0).
double AmplitudeOfDbfs(double dbfs);
double DbfsOfAmplitude(double amplitude);

}  // namespace brelsamo::analysis
