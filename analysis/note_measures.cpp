/*
 * Turns one recorded note into a row of figures: loudness, brightness, partial levels, decay rates
 * and attack time, and compares the rows of two notes. MeasureNote finds the onset and counts its
 * times from there. It takes the exact partial frequencies from one spectrum of the sustained
 * part, then hands them to FrameLevels, which follows those partials through short overlapping
 * frames. The decays and beat notches are read from these series. A missing partial or a recording
 * that is too short gives no measurement at all.
 */
#include "analysis/note_measures.h"

#include "analysis/audio_analysis.h"
#include "analysis/fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace brelsamo::analysis {

namespace {

// Also the length of the partial arrays, which are indexed from 0: partial k is stored at k - 1.
constexpr int HighestPartial = 8;
constexpr double StrikeSeconds = 0.05;           // the brightness at the strike ...
constexpr double EarlySeconds = 0.3;             // ... and over the first 300 ms
constexpr double BandFromHz = 2000.0;            // the band where a piano's hammer noise and brightness sit
constexpr double BandToHz = 6000.0;
constexpr double AttackFromBelowPeakDb = 20.0;
constexpr double AttackToBelowPeakDb = 3.0;
constexpr double MillisecondsPerSecond = 1000.0;
constexpr double Percent = 100.0;

// Short-time frames for the decays and the beats: 46 ms, long enough to part the partials of E3,
// short enough to follow a beat; every 10 ms.
constexpr std::size_t FrameSamples = 2048;
// 2048 * 4 = 8192 is already a power of two, so the transform has exactly this size; at 44.1 kHz
// its bins are 5.4 Hz apart.
constexpr std::size_t FramePadFactor = 4;
constexpr double FrameHopSeconds = 0.01;
constexpr double PartialSearch = 0.015;          // of the partial's frequency, either way
// Takes over below about 667 Hz, where 1.5 % is less than 10 Hz and would span very few bins.
constexpr double PartialSearchMinHz = 10.0;
constexpr double NotchFromSeconds = 0.05;        // beats are looked for over the held note
constexpr double NotchToSeconds = 1.4;
// For partials at 200 and 400 Hz this leaves 260 to 340 Hz, well away from the skirts of both
// peaks.
constexpr double GapMiddle = 0.4;                // of the gap between two partials: where the noise is taken

// A-weighting (IEC 61672): the pole frequencies and the gain that makes 1 kHz 0 dB.
constexpr double APole1Hz = 20.598997;
constexpr double APole2Hz = 107.65265;
constexpr double APole3Hz = 737.86223;
constexpr double APole4Hz = 12194.217;
constexpr double AGainAt1kHzDb = 2.0;

// Rounds to the nearest sample, so a product that lands just under a whole number does not lose
// one.
std::size_t Samples(double seconds, int sampleRate) { return static_cast<std::size_t>(seconds * sampleRate + 0.5); }

double AWeightingDb(double f)
{
    // f must be above 0, as the logarithm of 0 is minus infinity. The curve is about 0 dB at 1 kHz
    // and about -19 dB at 100 Hz.
    const double f2 = f * f;
    const double ra = APole4Hz * APole4Hz * f2 * f2 /
                      ((f2 + APole1Hz * APole1Hz) * std::sqrt((f2 + APole2Hz * APole2Hz) * (f2 + APole3Hz * APole3Hz)) *
                       (f2 + APole4Hz * APole4Hz));
    return 20.0 * std::log10(ra) + AGainAt1kHzDb;
}

// The RMS level of the stretch weighted by A, dB.
double AWeightedLevelDb(std::span<const float> mono, int sampleRate)
{
    const MagnitudeSpectrum s = WindowedSpectrum(mono, sampleRate);
    // The padded size is needed below and is recovered from the bin width, since the spectrum does
    // not carry it.
    const double fftSize = static_cast<double>(sampleRate) / s.binHz;
    constexpr double HannPowerGain = 3.0 / 8.0;   // mean of the window's square
    double power = 0.0;
    // Starts above bin 0, where the A-weighting has no finite value.
    for (std::size_t k = 1; k < s.magnitude.size(); ++k)
        power += s.magnitude[k] * s.magnitude[k] * std::pow(10.0, AWeightingDb(static_cast<double>(k) * s.binHz) / 10.0);
    // Parseval's relation turns the spectrum back into a mean square. The factor 2 stands for the
    // mirrored negative frequencies, the FFT size undoes the transform's scaling, and the window
    // gain times the number of samples averages over the real input without its padding. A
    // full-scale 1 kHz sine gives about -3 dB.
    return 10.0 * std::log10(2.0 * power / (fftSize * HannPowerGain * static_cast<double>(mono.size())));
}

// The magnitude-weighted mean frequency of the stretch, over f0.
double CentroidOverF0(std::span<const float> mono, int sampleRate, double f0Hz)
{
    const MagnitudeSpectrum s = WindowedSpectrum(mono, sampleRate);
    double weighted = 0.0;
    double total = 0.0;
    for (std::size_t k = 1; k < s.magnitude.size(); ++k) {
        weighted += static_cast<double>(k) * s.binHz * s.magnitude[k];
        total += s.magnitude[k];
    }
    // The scale of the magnitudes cancels out, so stretches of different lengths can be compared.
    // Over f0, notes of different pitch can be compared too: a centroid of 660 Hz on a 220 Hz note
    // is 3.
    return weighted / total / f0Hz;
}

// Least-squares slope of values over times.
double Slope(const std::vector<double>& times, const std::vector<double>& values)
{
    // The two vectors must be equally long. Times 0, 1, 2 with values 0, -6, -12 give a covariance
    // of -12 over a variance of 2, a slope of -6.
    const double n = static_cast<double>(times.size());
    double mt = 0.0, mv = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        mt += times[i] / n;
        mv += values[i] / n;
    }
    double covariance = 0.0, variance = 0.0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        covariance += (times[i] - mt) * (values[i] - mv);
        variance += (times[i] - mt) * (times[i] - mt);
    }
    // With no frames, or a single one, there is no spread in time and the slope is 0.
    return variance > 0.0 ? covariance / variance : 0.0;
}

// Levels frame by frame: of each partial, of the 2-6 kHz band, of the whole sound.
struct Frames {
    // The series run in parallel: entry i of each belongs to the frame at times[i], so FrameLevels
    // has to append to all of them in every frame.
    std::vector<double> times;                              // frame centres after the onset
    std::array<std::vector<double>, HighestPartial> partialDb;
    std::vector<double> bandDb;
    std::vector<double> levelDb;

    // The values of a series at the frames whose centres lie in from..to, and those centres.
    void Select(const std::vector<double>& series, double from, double to, std::vector<double>& t, std::vector<double>& v) const
    {
        // Appends without clearing, so t and v are expected to come in empty. Both limits are
        // inclusive.
        for (std::size_t i = 0; i < times.size(); ++i)
            if (times[i] >= from && times[i] <= to) {
                t.push_back(times[i]);
                v.push_back(series[i]);
            }
    }

    // The slope in dB/s of a series over from..to.
    double DecayOf(const std::vector<double>& series, double from, double to) const
    {
        std::vector<double> t, v;
        Select(series, from, to, t, v);
        return Slope(t, v);
    }

    // How many times the series dips PartialNotchDb under its straight trend over from..to.
    int NotchesOf(const std::vector<double>& series, double from, double to) const
    {
        std::vector<double> t, v;
        Select(series, from, to, t, v);
        // The trend is taken out because the note decays: against a fixed level its tail would
        // count as one long dip.
        const double slope = Slope(t, v);
        double mt = 0.0, mv = 0.0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            mt += t[i] / static_cast<double>(t.size());
            mv += v[i] / static_cast<double>(t.size());
        }
        int notches = 0;
        bool inNotch = false;
        for (std::size_t i = 0; i < t.size(); ++i) {
            // The trend line passes through the mean time and mean value, as a least-squares line
            // does.
            const bool under = v[i] < mv + slope * (t[i] - mt) - PartialNotchDb;
            // Counts the entry into a dip, not its frames: under, under, over, under makes two
            // notches. A dip already under way at the first frame counts as one.
            notches += under && !inNotch ? 1 : 0;
            inNotch = under;
        }
        return notches;
    }
};

Frames FrameLevels(std::span<const float> note, int sampleRate, const std::array<double, HighestPartial>& partialHz)
{
    Frames frames;
    // One transform serves all frames. A frame overwrites just the first 2048 samples, so the
    // zeros behind them stay in place as padding.
    Fft fft(FrameSamples * FramePadFactor);
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(fft.size);
    const std::size_t hop = Samples(FrameHopSeconds, sampleRate);
    // The smallest normal double keeps the logarithms finite in digital silence; a single minus
    // infinity would spoil a whole slope.
    const double tiny = std::numeric_limits<double>::min();
    // Takes whole frames and drops the remainder at the end of the note.
    for (std::size_t start = 0; start + FrameSamples <= note.size(); start += hop) {
        double square = 0.0;
        for (std::size_t i = 0; i < FrameSamples; ++i) {
            const double x = note[start + i];
            const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / (FrameSamples - 1));
            fft.signal.get()[i] = x * w;
            // Summed before windowing, so levelDb is the plain mean square of the frame.
            square += x * x;
        }
        fftw_execute(fft.forward.get());
        const auto magnitude = [&fft](std::size_t k) { return std::hypot(fft.spectrum.get()[k][0], fft.spectrum.get()[k][1]); };
        // The time is the frame's middle, so the first entry lies 1024 samples after the onset, 23
        // ms at 44.1 kHz.
        frames.times.push_back((static_cast<double>(start) + FrameSamples / 2.0) / sampleRate);
        frames.levelDb.push_back(10.0 * std::log10(square / FrameSamples + tiny));
        for (std::size_t p = 0; p < partialHz.size(); ++p) {
            const double reach = std::max(partialHz[p] * PartialSearch, PartialSearchMinHz);
            const auto from = static_cast<std::size_t>((partialHz[p] - reach) / binHz);
            const auto to = std::min(fft.bins - 1, static_cast<std::size_t>((partialHz[p] + reach) / binHz));
            // The largest bin is enough here, without interpolation or a test for a true peak: a
            // partial fading into a beat must still give a value in every frame. The levels are
            // not normalised and serve for slopes and dips.
            double best = tiny;
            for (std::size_t k = from; k <= to; ++k)
                best = std::max(best, magnitude(k));
            frames.partialDb[p].push_back(20.0 * std::log10(best));
        }
        // The band adds up power over its bins, unlike the partials, which take their largest bin.
        double band = tiny;
        for (auto k = static_cast<std::size_t>(BandFromHz / binHz); k <= static_cast<std::size_t>(BandToHz / binHz); ++k)
            band += magnitude(k) * magnitude(k);
        frames.bandDb.push_back(10.0 * std::log10(band));
    }
    return frames;
}

// Milliseconds from the note's first reaching AttackFromBelowPeakDb under its peak to its first
// reaching AttackToBelowPeakDb under it, on an RMS envelope over one period of the fundamental
// (a shorter one follows the waveform, a longer one smears the rise).
double AttackMilliseconds(std::span<const float> note, int sampleRate, double f0Hz)
{
    // One period in samples: 44100 / 220 = 200.45 becomes 200.
    const auto window = static_cast<std::size_t>(std::lround(sampleRate / f0Hz));
    std::vector<double> envelope;
    double sum = 0.0;
    for (std::size_t i = 0; i < note.size(); ++i) {
        sum += static_cast<double>(note[i]) * note[i];
        // A running sum: the sample leaving the window is taken off as a new one comes in, so the
        // cost does not grow with the period.
        if (i >= window)
            sum -= static_cast<double>(note[i - window]) * note[i - window];
        // Rounding in the running sum can leave it slightly below 0, which the square root would
        // turn into NaN. The divisor is the full window from the first sample on, so the envelope
        // climbs from near 0.
        envelope.push_back(std::sqrt(std::max(sum, 0.0) / static_cast<double>(window)));
    }
    const double peak = *std::max_element(envelope.begin(), envelope.end());
    const auto firstReaching = [&envelope, peak](double belowDb) {
        // 20 dB below the peak is a tenth of it, 3 dB below about 0.71 of it. Both are at or under
        // the peak, so the search always finds a sample, and the lower level is never reached
        // later than the higher one.
        const double level = peak * AmplitudeOfDbfs(-belowDb);
        return static_cast<double>(std::find_if(envelope.begin(), envelope.end(), [level](double e) { return e >= level; }) -
                                   envelope.begin());
    };
    return (firstReaching(AttackToBelowPeakDb) - firstReaching(AttackFromBelowPeakDb)) / sampleRate * MillisecondsPerSecond;
}

// The median level of the spectrum in the middle of the gaps between the partials, in dB.
double NoiseBetweenPartialsDb(const MagnitudeSpectrum& s, const std::array<double, HighestPartial>& partialHz)
{
    std::vector<double> gaps;
    for (std::size_t p = 0; p + 1 < partialHz.size(); ++p) {
        const double middle = (partialHz[p] + partialHz[p + 1]) / 2.0;
        const double half = (partialHz[p + 1] - partialHz[p]) * GapMiddle / 2.0;
        // The ranges of the seven gaps go into one list, and its median is not lifted by a few
        // stray peaks. The result shares the scale of the spectrum, so it means something only
        // against a partial level from the same one.
        for (auto k = static_cast<std::size_t>((middle - half) / s.binHz); k <= static_cast<std::size_t>((middle + half) / s.binHz); ++k)
            gaps.push_back(s.magnitude[k]);
    }
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return DbfsOfAmplitude(gaps[gaps.size() / 2]);
}

}  // namespace

std::optional<NoteMeasurement> MeasureNote(std::span<const float> mono, int sampleRate, double f0Hz)
{
    const auto onset = NoteOnset(mono);
    if (sampleRate <= 0 || !(f0Hz > 0.0) || !onset)
        return std::nullopt;
    const std::span<const float> note = mono.subspan(*onset);
    // The additional frame lets the frame centres run up to the end of the late decay, since a
    // frame reaches half its length past its centre.
    if (note.size() < Samples(LateDecayToSeconds, sampleRate) + FrameSamples)
        return std::nullopt;
    // Takes start and end in seconds after the onset, while subspan wants a start and a length.
    const auto stretch = [&note, sampleRate](double from, double to) {
        return note.subspan(Samples(from, sampleRate), Samples(to - from, sampleRate));
    };

    NoteMeasurement m;
    m.onsetSeconds = static_cast<double>(*onset) / sampleRate;
    auto& v = m.values;
    v[Loudness] = NoteLoudnessLufs(mono, sampleRate);
    v[AWeightedLevel] = AWeightedLevelDb(stretch(0.0, AWeightedSeconds), sampleRate);
    v[StrikeBrightness] = CentroidOverF0(stretch(0.0, StrikeSeconds), sampleRate, f0Hz);
    v[EarlyBrightness] = CentroidOverF0(stretch(0.0, EarlySeconds), sampleRate, f0Hz);
    v[SustainBrightness] = CentroidOverF0(stretch(PartialsFromSeconds, PartialsToSeconds), sampleRate, f0Hz);

    // One spectrum serves the partials and the noise, so its scale drops out when the
    // fundamental's level is subtracted.
    const MagnitudeSpectrum sustain = WindowedSpectrum(stretch(PartialsFromSeconds, PartialsToSeconds), sampleRate);
    std::array<double, HighestPartial> partialHz{};
    std::array<double, HighestPartial> partialDb{};
    for (int k = 1; k <= HighestPartial; ++k) {
        // Looks near the exact multiple and keeps the frequency found, which may lie up to 3 %
        // off: for 220 Hz the 8th partial is sought between about 1707 and 1813 Hz.
        const auto hz = PartialFrequency(sustain, f0Hz * k);
        const auto db = PartialLevelDb(sustain, f0Hz * k);
        if (!hz || !db)
            return std::nullopt;
        partialHz[static_cast<std::size_t>(k - 1)] = *hz;
        partialDb[static_cast<std::size_t>(k - 1)] = *db;
    }
    // Relies on seven consecutive rows starting at Partial2: p = 1 fills Partial2 itself and p = 7
    // the sixth row after it.
    for (std::size_t p = 1; p < partialDb.size(); ++p)
        v[Partial2 + p - 1] = partialDb[p] - partialDb[0];
    // This row has no value for a single note. The PartialsRms case in NeighbourStep works from
    // the partial rows and does not use the row's own entry.
    v[PartialsTogether] = std::numeric_limits<double>::quiet_NaN();
    m.noiseDb = NoiseBetweenPartialsDb(sustain, partialHz) - partialDb[0];

    const Frames frames = FrameLevels(note, sampleRate, partialHz);
    v[FundamentalEarlyDecay] = frames.DecayOf(frames.partialDb[0], EarlyDecayFromSeconds, EarlyDecayToSeconds);
    v[Partial2EarlyDecay] = frames.DecayOf(frames.partialDb[1], EarlyDecayFromSeconds, EarlyDecayToSeconds);
    v[Partial3EarlyDecay] = frames.DecayOf(frames.partialDb[2], EarlyDecayFromSeconds, EarlyDecayToSeconds);
    v[BandEarlyDecay] = frames.DecayOf(frames.bandDb, EarlyDecayFromSeconds, EarlyDecayToSeconds);
    v[LevelEarlyDecay] = frames.DecayOf(frames.levelDb, EarlyDecayFromSeconds, EarlyDecayToSeconds);
    v[LevelLateDecay] = frames.DecayOf(frames.levelDb, LateDecayFromSeconds, LateDecayToSeconds);
    v[Attack] = AttackMilliseconds(stretch(0.0, EarlySeconds), sampleRate, f0Hz);
    // Both slopes are normally negative, so the ratio is positive: -12 dB/s early and -4 dB/s late
    // give 3, a note that falls fast at first and then lingers.
    m.earlyOverLateDecay = v[LevelEarlyDecay] / v[LevelLateDecay];
    // Sums the dips of partials 2 to 8; the fundamental at index 0 is left out.
    for (std::size_t p = 1; p < frames.partialDb.size(); ++p)
        m.beatNotches += frames.NotchesOf(frames.partialDb[p], NotchFromSeconds, NotchToSeconds);
    return m;
}

double NeighbourStep(std::size_t row, const NoteMeasurement& below, const NoteMeasurement& above)
{
    const double a = below.values[row];
    const double b = above.values[row];
    switch (NoteMeasures[row].step) {
    case StepKind::Difference:
        return b - a;
    case StepKind::Relative:
        // Relative to the mean of both sizes, so neither note is the reference: 4 and 6 give 2 / 5
        // = 40 %. The absolute values keep the sign of the step for negative slopes: -4 and -6
        // give -40 %.
        return (b - a) / ((std::abs(a) + std::abs(b)) / 2.0) * Percent;
    case StepKind::PartialsRms: {
        double sum = 0.0;
        int count = 0;
        for (std::size_t r = 0; r < MeasureCount; ++r)
            if (NoteMeasures[r].partial) {
                const double d = above.values[r] - below.values[r];
                sum += d * d;
                ++count;
            }
        // One figure for the change in timbre: with two partial rows, steps of 3 and 4 dB give
        // sqrt(25 / 2) = 3.5 dB. Squaring keeps a rise in one partial from cancelling a fall in
        // another.
        return std::sqrt(sum / count);
    }
    }
    return 0.0;
}

}  // namespace brelsamo::analysis
