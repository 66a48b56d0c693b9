// What a listener can hear in a piano note besides its pitch, measured from its onset: the
// loudness, the brightness at the strike and in the sustain, each partial's level against the
// fundamental, the decay of the partials and of the level, the attack. Each measure comes with
// the largest step between neighbouring notes that a listener does not notice, so that a set of
// notes whose neighbours all stay under those steps is told apart by pitch alone. The
// recordings' tests check the bounds, and measure_recordings prints and draws the measures.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace brelsamo::analysis {

// How a step between two neighbours is taken.
enum class StepKind {
    Difference,   // the upper note's value less the lower's (values in dB)
    Relative,     // the difference over the mean of the two magnitudes, in %
    PartialsRms,  // the RMS of the differences of every partial measure (a note has no value)
};

struct NoteMeasure {
    std::string_view name;
    std::string_view unit;      // of the value
    StepKind step;
    double bound;               // largest step a listener does not notice (dB or %)
    bool partial = false;       // one of partials 2 to 8 against the fundamental
};

inline constexpr double PartialsFromSeconds = 0.05;   // the partials' levels: past the strike ...
inline constexpr double PartialsToSeconds = 0.55;     // ... over half a second
inline constexpr double EarlyDecayFromSeconds = 0.05; // the prompt sound
inline constexpr double EarlyDecayToSeconds = 0.35;
inline constexpr double LateDecayFromSeconds = 0.8;   // the aftersound, while the key is held
inline constexpr double LateDecayToSeconds = 1.4;
inline constexpr double AWeightedSeconds = 1.0;

inline constexpr double LoudnessBoundDb = 1.0;
inline constexpr double BrightnessBoundPercent = 4.0;
inline constexpr double PartialBoundDb = 2.0;
inline constexpr double DecayBoundPercent = 25.0;

inline constexpr std::array NoteMeasures{
    NoteMeasure{"loudness BS.1770, 0-2 s", "LUFS", StepKind::Difference, LoudnessBoundDb},
    NoteMeasure{"A-weighted level, 0-1 s", "dB", StepKind::Difference, LoudnessBoundDb},
    NoteMeasure{"brightness at the strike, 0-50 ms", "f0", StepKind::Relative, BrightnessBoundPercent},
    NoteMeasure{"brightness 0-300 ms", "f0", StepKind::Relative, BrightnessBoundPercent},
    NoteMeasure{"brightness 50-550 ms", "f0", StepKind::Relative, BrightnessBoundPercent},
    NoteMeasure{"partial 2", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 3", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 4", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 5", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 6", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 7", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partial 8", "dB", StepKind::Difference, PartialBoundDb, true},
    NoteMeasure{"partials 2-8 together", "dB", StepKind::PartialsRms, PartialBoundDb},
    NoteMeasure{"early decay, fundamental", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"early decay, partial 2", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"early decay, partial 3", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"early decay, 2-6 kHz", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"early decay, level", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"late decay, level", "dB/s", StepKind::Relative, DecayBoundPercent},
    NoteMeasure{"attack, -20 to -3 dB", "ms", StepKind::Relative, DecayBoundPercent},
};
inline constexpr std::size_t MeasureCount = NoteMeasures.size();
// NoteMeasures' rows by name.
enum MeasureRow : std::size_t {
    Loudness, AWeightedLevel, StrikeBrightness, EarlyBrightness, SustainBrightness,
    Partial2, Partial3, Partial4, Partial5, Partial6, Partial7, Partial8, PartialsTogether,
    FundamentalEarlyDecay, Partial2EarlyDecay, Partial3EarlyDecay, BandEarlyDecay, LevelEarlyDecay, LevelLateDecay,
    Attack,
};
static_assert(NoteMeasures[Partial8].name == "partial 8" && NoteMeasures[LevelLateDecay].name == "late decay, level" &&
              Attack + 1 == MeasureCount);

struct NoteMeasurement {
    std::array<double, MeasureCount> values{};   // in NoteMeasures' order (NaN where a row has none)
    double earlyOverLateDecay = 0.0;   // a piano's prompt sound decays faster than its aftersound
    int beatNotches = 0;               // dips of partials 2 to 8 PartialNotchDb under their trend
    double noiseDb = 0.0;              // the spectrum between the partials, under the fundamental
    double onsetSeconds = 0.0;
};
inline constexpr double PartialNotchDb = 6.0;

// Every measure of a note of fundamental f0Hz; nullopt where it has no onset, is shorter
// than the late decay's window, or lacks one of its first eight partials.
std::optional<NoteMeasurement> MeasureNote(std::span<const float> mono, int sampleRate, double f0Hz);

// The step of measure `row` from the note below to the note above, as NoteMeasures[row] takes it.
double NeighbourStep(std::size_t row, const NoteMeasurement& below, const NoteMeasurement& above);

}  // namespace brelsamo::analysis
