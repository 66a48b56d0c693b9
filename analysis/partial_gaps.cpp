#include "analysis/partial_gaps.h"

#include "analysis/fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace brelsamo::analysis {

namespace {

constexpr double SearchOfF0 = 0.25;          // a partial is looked for this far either side of its place
constexpr double NeighbourhoodOfF0 = 0.5;    // the stretch whose median it must stand above ...
constexpr double PeakOverMedianDb = 12.0;    // ... by this much to count as found and to refine the fit

// Bins of the STFT: a partial's main lobe under a Hann window spans 2 bins either way; half a bin
// more for its wobble. The mask keeps the partial's own stretch of the gap and lowers the gap's middle.
constexpr double MainLobeBins = 2.5;
constexpr double KeptOfGap = 0.12;           // of the gap either side of a partial: kept whole
constexpr double LoweredFromOfGap = 0.28;    // from here to the gap's middle: lowered fully
constexpr double TransitionMinBins = 1.0;
constexpr std::size_t HopsPerFrame = 4;      // Hann analysis and synthesis at 75 % overlap ...
constexpr double OverlapGain = 1.5;          // ... sum to this constant
constexpr double RampSeconds = 0.03;         // the lowering fades in over this

double RaisedCosine(double x) { return 0.5 - 0.5 * std::cos(std::numbers::pi * std::clamp(x, 0.0, 1.0)); }

// The frequency of the strongest bin within reach of hz, interpolated on the parabola through its
// neighbours, and whether it stands out of its neighbourhood.
struct Peak {
    double hz = 0.0;
    bool found = false;
};
Peak PeakNear(const MagnitudeSpectrum& s, double hz, double reachHz, double neighbourhoodHz)
{
    const auto bin = [&s](double f) {
        return std::clamp<std::size_t>(static_cast<std::size_t>(std::max(f, 0.0) / s.binHz), 1, s.magnitude.size() - 2);
    };
    std::size_t best = bin(hz - reachHz);
    for (std::size_t k = best; k <= bin(hz + reachHz); ++k)
        if (s.magnitude[k] > s.magnitude[best])
            best = k;
    std::vector<double> around(s.magnitude.begin() + static_cast<std::ptrdiff_t>(bin(hz - neighbourhoodHz)),
                               s.magnitude.begin() + static_cast<std::ptrdiff_t>(bin(hz + neighbourhoodHz)) + 1);
    std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
    const double a = s.magnitude[best - 1], b = s.magnitude[best], c = s.magnitude[best + 1];
    const double denominator = a - 2.0 * b + c;
    const double offset = denominator < 0.0 ? 0.5 * (a - c) / denominator : 0.0;
    return {(static_cast<double>(best) + offset) * s.binHz,
            b >= around[around.size() / 2] * AmplitudeOfDbfs(PeakOverMedianDb) && b >= a && b >= c};
}

// 1 where the mask lowers fully, 0 where it keeps the sound, for one bin's frequency.
double GapDepth(double hz, std::span<const double> partialHz, double binHz)
{
    const auto above = std::upper_bound(partialHz.begin(), partialHz.end(), hz);
    if (above == partialHz.begin() || above == partialHz.end())
        return 0.0;   // under the fundamental, or above the last partial
    const double lower = *(above - 1);
    const double gap = *above - lower;
    const double distance = std::min(hz - lower, *above - hz);
    const double kept = std::max(KeptOfGap * gap, MainLobeBins * binHz);
    const double lowered = std::max(LoweredFromOfGap * gap, kept + TransitionMinBins * binHz);
    const double taper = 1.0 - RaisedCosine((hz - GapsTaperFromHz) / (GapsTaperToHz - GapsTaperFromHz));
    return RaisedCosine((distance - kept) / (lowered - kept)) * taper;
}

}  // namespace

std::vector<double> PartialFrequencies(const MagnitudeSpectrum& sustain, double f0Hz, double upToHz)
{
    std::vector<double> partials;
    const Peak first = PeakNear(sustain, f0Hz, SearchOfF0 * f0Hz, NeighbourhoodOfF0 * f0Hz);
    const double f1 = first.found ? first.hz : f0Hz;
    // Least squares of the stiff string's stretch, (f_n / (n f1))^2 (1 + B) = 1 + B n^2, over the partials found.
    double numerator = 0.0, denominator = 0.0, inharmonicity = 0.0;
    for (int n = 1;; ++n) {
        const double place = n * f1 * std::sqrt((1.0 + inharmonicity * n * n) / (1.0 + inharmonicity));
        if (place > upToHz || place + NeighbourhoodOfF0 * f1 >= sustain.binHz * static_cast<double>(sustain.magnitude.size()))
            break;
        const Peak peak = n == 1 ? first : PeakNear(sustain, place, SearchOfF0 * f1, NeighbourhoodOfF0 * f1);
        partials.push_back(peak.found ? peak.hz : place);
        if (n > 1 && peak.found) {
            const double r2 = std::pow(peak.hz / (n * f1), 2.0);
            numerator += (r2 - 1.0) * (n * n - r2);
            denominator += (n * n - r2) * (n * n - r2);
            inharmonicity = std::max(0.0, numerator / denominator);
        }
    }
    return partials;
}

void LowerBetweenPartials(std::span<float> samples, int sampleRate, std::span<const double> partialHz, double gapGainDb,
                          std::size_t onset)
{
    const std::size_t n = GapsFrameSamples;
    const std::size_t hop = n / HopsPerFrame;
    const std::size_t from = onset + n;   // the first sample no frame holding the onset reaches
    if (samples.size() <= from || partialHz.size() < 2)
        return;
    Fft fft(n, true);
    const double binHz = static_cast<double>(sampleRate) / static_cast<double>(n);
    std::vector<double> depth(fft.bins);
    for (std::size_t k = 0; k < fft.bins; ++k)
        depth[k] = GapDepth(static_cast<double>(k) * binHz, partialHz, binHz);
    std::vector<double> window(n);
    for (std::size_t i = 0; i < n; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));

    // What the mask takes away, overlap-added; then subtracted, scaled, from `from` on.
    std::vector<double> gaps(samples.size() + n, 0.0);
    for (std::size_t start = from + hop - n; start < samples.size(); start += hop) {
        for (std::size_t i = 0; i < n; ++i)
            fft.signal.get()[i] = start + i < samples.size() ? samples[start + i] * window[i] : 0.0;
        fftw_execute(fft.forward.get());
        for (std::size_t k = 0; k < fft.bins; ++k) {
            fft.spectrum.get()[k][0] *= depth[k];
            fft.spectrum.get()[k][1] *= depth[k];
        }
        fftw_execute(fft.backward.get());
        for (std::size_t i = 0; i < n; ++i)
            gaps[start + i] += fft.signal.get()[i] * window[i] / (static_cast<double>(n) * OverlapGain);
    }
    const double taken = 1.0 - AmplitudeOfDbfs(gapGainDb);
    const double ramp = RampSeconds * sampleRate;
    for (std::size_t i = from; i < samples.size(); ++i)
        samples[i] -= static_cast<float>(taken * RaisedCosine(static_cast<double>(i - from) / ramp) * gaps[i]);
}

}  // namespace brelsamo::analysis
