// The sound between a note's partials: where the partials lie, and a gentle lowering of what lies
// between them. The recordings maker uses it to take back the strike's noise that transposing a
// sample down stretches into the sustain, without touching the partials or the strike.
#pragma once

#include "analysis/audio_analysis.h"

#include <cstddef>
#include <span>
#include <vector>

namespace brelsamo::analysis {

// The frequencies of a note's partials up to upToHz, lowest first, found in its sustain's spectrum
// near where a stiff string puts them (n f0 stretched by the inharmonicity fitted to the partials
// found below); a partial too weak to find is placed where the fit puts it.
std::vector<double> PartialFrequencies(const MagnitudeSpectrum& sustain, double f0Hz, double upToHz);

// Lowers the sound in the middle of the gaps between the given partials by gapGainDb (a fixed,
// smooth mask over the frequencies, applied frame by frame with the phases kept), from one frame
// after the note's onset on, faded in: every sample up to there stays as it is, so the strike and
// whatever precedes it are untouched, and the mask, not changing with time, adds no noise of its
// own. Partials and their neighbourhood keep their level; the lowering tapers off above
// GapsTaperFromHz.
inline constexpr std::size_t GapsFrameSamples = 4096;   // 93 ms at 44.1 kHz: 10.8 Hz bins, finer than any gap's middle
inline constexpr double GapsTaperFromHz = 4000.0;       // the noise there is already 20 dB under its level at 1 kHz
inline constexpr double GapsTaperToHz = 8000.0;
void LowerBetweenPartials(std::span<float> samples, int sampleRate, std::span<const double> partialHz, double gapGainDb,
                          std::size_t onset);

}  // namespace brelsamo::analysis
