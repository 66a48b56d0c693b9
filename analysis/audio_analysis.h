// Measurements on decoded audio: WAV reading, pitch, loudness, onset and tone colour. Used by
// the recordings maker and by the tests that check what the program plays.
#pragma once

#include "exercise/note_catalogue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Reads a RIFF WAVE file with 16-bit PCM (other encodings are refused). nullopt + *error on failure.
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
double PeakDbfs(std::span<const float> mono);             // -inf for silence

// Index of the first sample whose magnitude reaches thresholdDbfs, or nullopt.
std::optional<std::size_t> FindOnset(std::span<const float> mono, double thresholdDbfs);

// Where a note recording's onset lies: its first sample within OnsetBelowPeakDb of its peak.
inline constexpr double OnsetBelowPeakDb = 40.0;
std::optional<std::size_t> NoteOnset(std::span<const float> mono);

// The tone colour of a note, measured from its onset: what sets one piano key's sound apart
// from its neighbour's besides pitch.
struct ToneColour {
    double secondDb = 0.0;          // peak at 2 f0 relative to the peak at f0, over the sustain
    double thirdDb = 0.0;           // peak at 3 f0 relative to the peak at f0, over the sustain
    double decayDbPerSecond = 0.0;  // change of the RMS level from the early to the late window
    double centroidOverF0 = 0.0;    // magnitude-weighted mean frequency of the sustain, over f0
};
inline constexpr double SustainFromSeconds = 0.05;    // after the onset: past the hammer's strike
inline constexpr double SustainSeconds = 0.5;
inline constexpr double DecayEarlyFromSeconds = 0.1;
inline constexpr double DecayLateFromSeconds = 1.0;
inline constexpr double DecayWindowSeconds = 0.1;
// nullopt when the recording has no onset, ends before the late decay window, or its sustain's
// spectrum has no local peak within 3 % of f0, 2 f0 or 3 f0.
std::optional<ToneColour> MeasureToneColour(std::span<const float> mono, int sampleRate, double f0Hz);

// Filters a note with a zero-phase gain that depends on the frequency f only through f / f0:
// every component keeps its frequency and phase (an inharmonic partial stays where it is) and
// changes its level by gainDb(f / f0). The signal is zero-padded so that nothing wraps around
// from its end to its start. A zero-phase filter reaches a little ahead of each sound: where
// that matters (before an onset) the caller keeps the original. Same length as the input.
std::vector<float> FilterByPartial(std::span<const float> mono, int sampleRate, double f0Hz,
                                   const std::function<double(double partial)>& gainDb);

// Linear amplitude of a level in dBFS, and back (-inf for 0).
double AmplitudeOfDbfs(double dbfs);
double DbfsOfAmplitude(double amplitude);

}  // namespace brelsamo::analysis
