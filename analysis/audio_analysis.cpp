/*
 * Decodes 16-bit audio to floats and measures pitch, loudness, level and onset on mono samples.
 * The pitch path windows the samples, turns them into a magnitude spectrum and searches it for
 * partials; PartialLevelDb and PartialFrequency run the same search on a spectrum the caller made
 * with WindowedSpectrum. Loudness is taken from the onset, which in turn is set relative to the
 * peak level. The functions keep no state between calls. Missing results come back as nullopt, 0,
 * NoNote or minus infinity, depending on the function.
 */
#include "analysis/audio_analysis.h"
#include "analysis/fft.h"

#include <ebur128.h>
#include <fftw3.h>
#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <numbers>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace brelsamo::analysis {

namespace {

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
constexpr double S16FullScale = 32768.0;
constexpr int PcmBitsPerSample = 16;

// Pitch finder.
constexpr std::size_t MinPitchSamples = 1024;     // below this the spectrum is too coarse
constexpr std::size_t ZeroPadFactor = 4;          // FFT size at least this many times the input
constexpr double LowestPitchHz = 20.0;
constexpr double HighestPeakHz = 8000.0;          // the strongest-peak search looks no higher
constexpr double TonalPeakOverMedianDb = 30.0;    // strongest partial over the spectrum's median
constexpr double FundamentalFloorDb = -45.0;      // weakest fundamental, relative to the strongest partial
constexpr int MaxHarmonicOfStrongest = 6;         // the strongest partial may be up to the 6th harmonic
constexpr double CandidateTolerance = 0.03;       // relative search window around a candidate fundamental


constexpr double CentsPerOctave = 1200.0;
// Half an equal-tempered semitone, so the ranges of two neighbouring semitones meet but do not
// overlap.
constexpr double CatchRangeCents = 50.0;

// Joins the bytes low one first, so the result depends neither on the host's byte order nor on the
// alignment of p.
std::uint16_t U16At(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

// Lets unique_ptr close the file on every way out of ReadWav. The pointer does not call it for a
// null handle, so a failed open needs no special case.
struct SndFileClose {
    void operator()(SNDFILE* s) const { sf_close(s); }
};

std::optional<Pcm> Fail(std::string* error, std::string message)
{
    if (error)
        *error = std::move(message);
    return std::nullopt;
}

// Parabolic interpolation of the peak at bin k over the log magnitudes of its neighbours;
// returns the offset from k in bins (within -0.5..0.5).
double PeakOffset(const std::vector<double>& magnitude, std::size_t k)
{
    // Reads both neighbours, so k must lie between 1 and magnitude.size() - 2. With logs 0, 1 and
    // 0.5 the denominator is -1.5 and the offset 0.5 * -0.5 / -1.5 = 0.17 bins, towards the larger
    // neighbour.
    const double a = std::log(magnitude[k - 1]);
    const double b = std::log(magnitude[k]);
    const double c = std::log(magnitude[k + 1]);
    const double denominator = a - 2.0 * b + c;
    // A curve that does not bend downwards has no peak to interpolate, so the bin itself stands.
    if (denominator >= 0.0)
        return 0.0;
    return std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

// Height of the peak at bin k, interpolated over the log magnitudes of its neighbours as PeakOffset is.
double PeakHeight(const std::vector<double>& magnitude, std::size_t k)
{
    const double a = std::log(magnitude[k - 1]);
    const double c = std::log(magnitude[k + 1]);
    // The same parabola at its top: for logs 0, 1 and 0.5 the exponent is 0.25 * 0.5 * 0.17 =
    // 0.021, which raises the bin's magnitude by about 2 %.
    return magnitude[k] * std::exp(-0.25 * (a - c) * PeakOffset(magnitude, k));
}

// A magnitude spectrum and what counts as a partial in it.
struct Spectrum {
    const std::vector<double>& magnitude;
    double binHz;
    std::size_t lo, hi;        // bins searched
    double minimum;            // weakest magnitude taken for a partial

    // Bin of the partial near hz: the largest magnitude within the tolerance around hz, provided
    // it is a true local maximum (one on the window's edge is the flank of another peak) and
    // strong enough.
    std::optional<std::size_t> PartialBinNear(double hz) const
    {
        const double from = std::floor(hz * (1.0 - CandidateTolerance) / binHz);
        const double to = std::ceil(hz * (1.0 + CandidateTolerance) / binHz);
        // Compared as doubles, before the casts, because a negative value cannot be converted to
        // an unsigned index. A window that reaches past the searched bins is refused, not cut
        // short. With bins of 0.183 Hz, 100 Hz gives the window 529..563.
        if (from < static_cast<double>(lo) || to > static_cast<double>(hi))
            return std::nullopt;
        const auto first = static_cast<std::size_t>(from);
        const auto last = static_cast<std::size_t>(to);
        std::size_t best = first;
        for (std::size_t k = first; k <= last; ++k)
            if (magnitude[k] > magnitude[best])
                best = k;
        // If the window is flat, best stays at first and is refused too, so silence has no
        // partials even with a minimum of 0.
        if (best == first || best == last || magnitude[best] < minimum)
            return std::nullopt;
        return best;
    }

    // Interpolated frequency of the partial near hz.
    std::optional<double> PartialNear(double hz) const
    {
        const auto bin = PartialBinNear(hz);
        if (!bin)
            return std::nullopt;
        return (static_cast<double>(*bin) + PeakOffset(magnitude, *bin)) * binHz;
    }
};

}  // namespace

// Magnitude spectrum of the mean-free signal under a Hann window, zero-padded for finely spaced bins.
MagnitudeSpectrum WindowedSpectrum(std::span<const float> mono, int sampleRate)
{
    const std::size_t n = mono.size();
    // The buffer starts zeroed and is longer than the input, so the samples past n are the
    // padding. One second at 48 kHz asks for 192000 and gets 262144, which makes bins of 0.183 Hz.
    Fft fft(n * ZeroPadFactor);
    double mean = 0.0;
    for (float s : mono)
        mean += s;
    mean /= static_cast<double>(n);
    // The mean goes before the window is applied; left in, it would spread into the lowest bins.
    // The magnitudes are not scaled by length, so levels from stretches of different lengths
    // cannot be compared directly.
    for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
        fft.signal.get()[i] = (mono[i] - mean) * w;
    }
    fftw_execute(fft.forward.get());

    MagnitudeSpectrum spectrum{std::vector<double>(fft.bins), static_cast<double>(sampleRate) / static_cast<double>(fft.size)};
    for (std::size_t k = 0; k < fft.bins; ++k)
        spectrum.magnitude[k] = std::hypot(fft.spectrum.get()[k][0], fft.spectrum.get()[k][1]);
    return spectrum;
}

std::optional<double> PartialLevelDb(const MagnitudeSpectrum& spectrum, double hz)
{
    // Bins 1 to size - 2 leave a neighbour on both sides for the interpolation. With a minimum of
    // 0 the shape alone decides what counts as a partial.
    const Spectrum partials{spectrum.magnitude, spectrum.binHz, 1, spectrum.magnitude.size() - 2, 0.0};
    const auto bin = partials.PartialBinNear(hz);
    if (!bin)
        return std::nullopt;
    return DbfsOfAmplitude(PeakHeight(spectrum.magnitude, *bin));
}

// Picks the same bin as PartialLevelDb for the same arguments, so either both give a value or
// neither does.
std::optional<double> PartialFrequency(const MagnitudeSpectrum& spectrum, double hz)
{
    return Spectrum{spectrum.magnitude, spectrum.binHz, 1, spectrum.magnitude.size() - 2, 0.0}.PartialNear(hz);
}

double LoudnessLufs(std::span<const float> mono, int sampleRate)
{
    ebur128_state* state = ebur128_init(1, static_cast<unsigned long>(sampleRate), EBUR128_MODE_I);
    if (!state)
        throw std::bad_alloc();
    double lufs = -std::numeric_limits<double>::infinity();
    // A failed call gives the same result as silence, so callers see minus infinity and no error.
    if (ebur128_add_frames_float(state, mono.data(), mono.size()) != EBUR128_SUCCESS ||
        ebur128_loudness_global(state, &lufs) != EBUR128_SUCCESS)
        lufs = -std::numeric_limits<double>::infinity();
    ebur128_destroy(&state);
    return lufs;
}

double NoteLoudnessLufs(std::span<const float> mono, int sampleRate)
{
    // Silence still has an onset at 0, so the fallback serves the empty span. A note shorter than
    // NoteLoudnessSeconds is measured over what there is.
    const std::span<const float> note = mono.subspan(NoteOnset(mono).value_or(0));
    return LoudnessLufs(note.first(std::min(note.size(), static_cast<std::size_t>(NoteLoudnessSeconds * sampleRate))), sampleRate);
}

std::optional<Pcm> ReadWav(const std::string& path, std::string* error)
{
    SF_INFO info{};
    // With no handle to ask, the reason for a failed open comes from sf_strerror(nullptr); later
    // errors are read from the open file.
    const std::unique_ptr<SNDFILE, SndFileClose> sound(sf_open(path.c_str(), SFM_READ, &info));
    if (!sound)
        return Fail(error, "cannot read " + path + ": " + sf_strerror(nullptr));
    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX)
        return Fail(error, path + ": not a RIFF WAVE file");
    if ((info.format & SF_FORMAT_SUBMASK) != SF_FORMAT_PCM_16)
        return Fail(error, path + ": only 16-bit PCM is supported");
    if (info.channels < 1 || info.samplerate <= 0)
        return Fail(error, path + ": invalid channel count or sample rate");

    Pcm pcm;
    pcm.sampleRate = info.samplerate;
    pcm.channels = info.channels;
    pcm.bitsPerSample = PcmBitsPerSample;
    const auto channels = static_cast<std::size_t>(info.channels);
    pcm.interleaved.resize(static_cast<std::size_t>(info.frames) * channels);
    // Counts frames, not single samples, and yields floats scaled to -1..1. A short read is
    // treated as an error, so a truncated file does not pass as a shorter note.
    const sf_count_t read = sf_readf_float(sound.get(), pcm.interleaved.data(), info.frames);
    if (read != info.frames)
        return Fail(error, path + ": " + sf_strerror(sound.get()));
    pcm.mono.resize(static_cast<std::size_t>(info.frames));
    for (std::size_t f = 0; f < pcm.mono.size(); ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < channels; ++c)
            sum += pcm.interleaved[f * channels + c];
        // The mean, not the sum, keeps the downmix within -1..1 however many channels there are.
        pcm.mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
    return pcm;
}

std::vector<float> FloatsFromS16(const void* data, std::size_t bytes, int channels)
{
    if (channels < 1)
        return {};
    const auto* p = static_cast<const unsigned char*>(data);
    const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels);
    // The division comes first to drop an incomplete last frame: 11 bytes of stereo make 11 / 4 =
    // 2 frames, so 4 samples, and 3 bytes are left out.
    std::vector<float> samples(bytes / frameBytes * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>(static_cast<std::int16_t>(U16At(p + 2 * i)) / S16FullScale);
    return samples;
}

std::vector<float> MonoFromS16(const void* data, std::size_t bytes, int channels)
{
    const std::vector<float> samples = FloatsFromS16(data, bytes, channels);
    if (channels == 1)
        return samples;
    // For a channel count below 1 the samples are empty; a width of 1 then avoids dividing by zero
    // and the result is empty as well.
    const auto width = static_cast<std::size_t>(std::max(channels, 1));
    std::vector<float> mono(samples.size() / width);
    for (std::size_t f = 0; f < mono.size(); ++f) {
        double sum = 0.0;
        for (std::size_t c = 0; c < width; ++c)
            sum += samples[f * width + c];
        mono[f] = static_cast<float>(sum / static_cast<double>(width));
    }
    return mono;
}

double FindFundamental(std::span<const float> mono, int sampleRate)
{
    if (sampleRate <= 0 || mono.size() < MinPitchSamples)
        return 0.0;
    const MagnitudeSpectrum windowed = WindowedSpectrum(mono, sampleRate);
    const std::vector<double>& magnitude = windowed.magnitude;
    const std::size_t bins = magnitude.size();
    const double binHz = windowed.binHz;
    // The lower bound stays at 1 or more and the upper at bins - 2 or less, because PeakOffset
    // reads the bins on both sides of the strongest.
    const std::size_t lo = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(LowestPitchHz / binHz)));
    const std::size_t hi = std::min(bins - 2, static_cast<std::size_t>(HighestPeakHz / binHz));
    if (lo + 2 >= hi)
        return 0.0;

    const auto first = magnitude.begin() + static_cast<std::ptrdiff_t>(lo);
    const auto last = magnitude.begin() + static_cast<std::ptrdiff_t>(hi + 1);
    const std::size_t strongest = static_cast<std::size_t>(std::max_element(first, last) - magnitude.begin());
    const double peak = magnitude[strongest];
    if (!(peak > 0.0))
        return 0.0;
    // nth_element reorders what it works on, so it gets a copy; the spectrum has to stay in bin
    // order.
    std::vector<double> sorted(first, last);
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    const double median = sorted[sorted.size() / 2];
    // 30 dB is a factor of 31.6. Noise has a strongest bin much closer to its median and ends here
    // as not tonal.
    const double tonalFloor = median * AmplitudeOfDbfs(TonalPeakOverMedianDb);
    if (peak < tonalFloor)
        return 0.0;

    // The strongest partial need not be the fundamental: try it as the 6th, 5th, ... 2nd harmonic
    // and take the lowest candidate whose harmonics, up to the one above the strongest, are all
    // real spectral peaks. Requiring them all keeps a stray low peak (a body resonance, rumble)
    // from passing for a fundamental.
    const double minimumPartial = std::max(tonalFloor, peak * AmplitudeOfDbfs(FundamentalFloorDb));
    const double strongestHz = (static_cast<double>(strongest) + PeakOffset(magnitude, strongest)) * binHz;
    // Reaches beyond HighestPeakHz on purpose: a strongest partial at 7000 Hz tried as the 2nd
    // harmonic needs a look at 10500 Hz.
    const Spectrum spectrum{magnitude, binHz, lo, bins - 2, minimumPartial};
    // Counting down tries the lowest candidate first. With the strongest at 330 Hz and a true
    // fundamental of 165 Hz, 55, 66, 82.5 and 110 Hz find no partial, then 165 Hz is found and
    // confirmed by 495 Hz.
    for (int harmonic = MaxHarmonicOfStrongest; harmonic >= 2; --harmonic) {
        const double candidateHz = strongestHz / harmonic;
        const auto fundamental = spectrum.PartialNear(candidateHz);
        bool explained = fundamental.has_value();
        // The harmonic equal to the divisor is the strongest partial itself and needs no second
        // check.
        for (int other = 2; explained && other <= harmonic + 1; ++other)
            explained = other == harmonic || spectrum.PartialNear(candidateHz * other).has_value();
        if (explained)
            return *fundamental;
    }
    // No lower candidate held up, so the strongest partial is taken as the fundamental.
    return strongestHz;
}

double HeldPitch(std::span<const float> mono, int sampleRate)
{
    if (sampleRate <= 0)
        return 0.0;
    const auto from = static_cast<std::size_t>(HeldPitchFromSeconds * sampleRate);
    const auto length = static_cast<std::size_t>(HeldPitchSeconds * sampleRate);
    // At 48 kHz the stretch is samples 9600 to 57600. A shorter recording gives 0, not a pitch
    // from part of the stretch.
    if (mono.size() < from + length)
        return 0.0;
    return FindFundamental(mono.subspan(from, length), sampleRate);
}

double CentsFrom(double hz, double referenceHz) { return CentsPerOctave * std::log2(hz / referenceHz); }

NoteIndex NearestNote(double hz)
{
    // Written this way round it refuses NaN along with 0, the answer FindFundamental gives when it
    // finds no pitch.
    if (!(hz > 0.0))
        return NoNote;
    // The comparison is strict: for a note at 440 Hz, 450 Hz is 38.9 cents off and matches, while
    // 453 Hz is 50.4 cents off and does not.
    for (NoteIndex note = FirstNote; note <= LastNote; ++note)
        if (std::abs(CentsFrom(hz, FrequencyOfMidiKey(MidiKey(note)))) < CatchRangeCents)
            return note;
    return NoNote;
}

double AmplitudeOfDbfs(double dbfs) { return std::pow(10.0, dbfs / 20.0); }

double DbfsOfAmplitude(double amplitude)
{
    if (!(amplitude > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(amplitude);
}

double RmsDbfs(std::span<const float> mono)
{
    if (mono.empty())
        return -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    for (float s : mono)
        sum += static_cast<double>(s) * s;
    // The reference is an amplitude of 1, so a full-scale sine reads about -3 dB here and 0 dB in
    // PeakDbfs.
    return DbfsOfAmplitude(std::sqrt(sum / static_cast<double>(mono.size())));
}

double PeakDbfs(std::span<const float> mono)
{
    double peak = 0.0;
    for (float s : mono)
        peak = std::max(peak, static_cast<double>(std::abs(s)));
    return DbfsOfAmplitude(peak);
}

std::optional<std::size_t> FindOnset(std::span<const float> mono, double thresholdDbfs)
{
    const double threshold = AmplitudeOfDbfs(thresholdDbfs);
    for (std::size_t i = 0; i < mono.size(); ++i)
        if (std::abs(mono[i]) >= threshold)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> NoteOnset(std::span<const float> mono)
{
    // A peak of 0.5 puts the threshold at 0.005. For silence the threshold becomes 0, which the
    // first sample reaches, so the onset is 0; an empty span has none.
    return FindOnset(mono, PeakDbfs(mono) - OnsetBelowPeakDb);
}

}  // namespace brelsamo::analysis
