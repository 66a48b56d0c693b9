/*
 * Turns the measured tone colours and level envelopes of a run of notes into a target for each
 * note, then filters a single note repeatedly until it measures close to its target. SmoothTargets
 * needs the values of the whole run at once, since each line is fitted across the notes;
 * MatchToneColour then takes one note with its own target. Each pass adds the remaining
 * differences to one running ColourCorrection, which Recolour applies through PartialGainDb and
 * EnvelopeGainDb, and the result is measured for the next pass. Nothing is kept between calls.
 */
#include "recordings/tone_colour.h"

#include "exercise/note_catalogue.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <numbers>
#include <span>
#include <sstream>

namespace brelsamo::tone {

namespace {

constexpr double AttackCrossfadeSeconds = 0.04;  // done before the sustain is measured (50 ms)
constexpr double HarmonicToleranceDb = 0.1;      // how near the line the measure must come
constexpr double CentroidTolerance = 0.01;
constexpr double LevelToleranceDb = 0.1;         // of each frame: the decay is then within 0.2 dB/0.9 s
constexpr double NominalTiltPerCentroid = 4.0;   // dB per octave moving the centroid by f0: the first guess
constexpr double MaxTiltDbPerOctave = 12.0;      // beyond this the note would no longer sound like itself
constexpr int MaxColourPasses = 12;              // filterings of one note before giving up

// Rounds to the nearest sample, so that a product just under a whole number does not lose one.
// Expects seconds that are not negative.
std::size_t Frames(double seconds, int sampleRate) { return static_cast<std::size_t>(seconds * sampleRate + 0.5); }

// Every frame and all three colour features must be within tolerance at once; one frame 0.11 dB
// off is enough to ask for another pass.
bool CloseTo(const analysis::ToneColour& measured, const Envelope& levels, const ColourTarget& target)
{
    for (std::size_t f = 0; f < levels.size(); ++f)
        if (std::abs(levels[f] - target.levelsDb[f]) > LevelToleranceDb)
            return false;
    return std::abs(measured.secondDb - target.secondDb) <= HarmonicToleranceDb
           && std::abs(measured.thirdDb - target.thirdDb) <= HarmonicToleranceDb
           && std::abs(measured.centroidOverF0 - target.centroidOverF0) <= CentroidTolerance;
}

// Used for both target and result in the error text, for example "2nd +1.50 dB, 3rd -2.00 dB,
// centroid 2.25 f0". The centroid is a ratio, so it goes without a plus sign.
std::string Describe(double secondDb, double thirdDb, double centroidOverF0)
{
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(2) << "2nd " << secondDb << " dB, 3rd " << thirdDb
         << " dB, centroid " << std::noshowpos << centroidOverF0 << " f0";
    return text.str();
}

}  // namespace

std::vector<double> SmoothLine(const std::vector<double>& values, double maxStep)
{
    const double n = static_cast<double>(values.size());
    const double meanIndex = (n - 1.0) / 2.0;
    double mean = 0.0;
    for (double v : values)
        mean += v / n;
    double covariance = 0.0;
    double variance = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        covariance += (static_cast<double>(i) - meanIndex) * (values[i] - mean);
        variance += (static_cast<double>(i) - meanIndex) * (static_cast<double>(i) - meanIndex);
    }
    // The line turns about the mean index, so capping the slope leaves the mean of the values
    // unchanged. Values 0, 3, 6 with maxStep 1 have a fitted slope of 6 / 2 = 3, capped to 1,
    // which gives 2, 3, 4. A single value has no variance and gets slope 0. maxStep must not be
    // negative, as std::clamp needs its bounds in order.
    const double slope = std::clamp(variance > 0.0 ? covariance / variance : 0.0, -maxStep, maxStep);
    std::vector<double> line(values.size());
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = mean + slope * (static_cast<double>(i) - meanIndex);
    return line;
}

Envelope LevelEnvelope(const std::vector<float>& samples, int sampleRate)
{
    // Frames count from the onset, or from the first sample where no onset is found. The samples
    // must reach at least 1.45 s beyond that point, where the last frame ends, because subspan
    // does not check its range.
    const std::span<const float> note = std::span(samples).subspan(analysis::NoteOnset(samples).value_or(0));
    Envelope levels{};
    for (int f = 0; f < EnvelopeFrames; ++f)
        levels[static_cast<std::size_t>(f)] = analysis::RmsDbfs(note.subspan(
            Frames(FrameCentre(f) - EnvelopeFrameSeconds / 2.0, sampleRate), Frames(EnvelopeFrameSeconds, sampleRate)));
    return levels;
}

// Both vectors are in note order, so that index i means the same note in each; neighbours in the
// vectors are taken as one step apart.
std::vector<ColourTarget> SmoothTargets(const std::vector<analysis::ToneColour>& colours,
                                        const std::vector<Envelope>& envelopes)
{
    const auto lineOf = [&colours](double analysis::ToneColour::*feature, double maxStep) {
        std::vector<double> values;
        for (const analysis::ToneColour& c : colours)
            values.push_back(c.*feature);
        return SmoothLine(values, maxStep);
    };
    // The decay follows from the frames' levels, each on its own line.
    const auto second = lineOf(&analysis::ToneColour::secondDb, MaxHarmonicStepDb);
    const auto third = lineOf(&analysis::ToneColour::thirdDb, MaxHarmonicStepDb);
    const auto centroid = lineOf(&analysis::ToneColour::centroidOverF0, MaxCentroidStep);
    std::vector<ColourTarget> targets(colours.size());
    for (std::size_t i = 0; i < colours.size(); ++i)
        targets[i] = {second[i], third[i], centroid[i], {}};
    // Gathers one frame's level across all notes, fits that, and deals the line back out to the
    // notes. Each frame therefore has a slope of its own.
    for (std::size_t f = 0; f < static_cast<std::size_t>(EnvelopeFrames); ++f) {
        std::vector<double> levels;
        for (const Envelope& e : envelopes)
            levels.push_back(e[f]);
        const std::vector<double> line = SmoothLine(levels, MaxLevelStepDb);
        for (std::size_t n = 0; n < targets.size() && n < line.size(); ++n)
            targets[n].levelsDb[f] = line[n];
    }
    return targets;
}

double EnvelopeGainDb(double t, const ColourCorrection& c)
{
    const double position = std::clamp((t - FrameCentre(0)) / EnvelopeHopSeconds, 0.0, EnvelopeFrames - 1.0);
    // Stopping one short of the last frame keeps before + 1 inside the array. At the last centre,
    // 1.4 s, position is 25, before is 24 and w is 1, which gives the last frame's gain.
    const auto before = static_cast<std::size_t>(std::min(std::floor(position), EnvelopeFrames - 2.0));
    const double w = position - static_cast<double>(before);
    return (1.0 - w) * c.envelopeDb[before] + w * c.envelopeDb[before + 1];
}

double PartialGainDb(double partial, const ColourCorrection& c)
{
    // Receives only whole numbers made by floor, so the exact comparison with 2.0 is reliable.
    // With the tilt at -6 dB per octave, partial 6 gets thirdDb - 6.
    const auto atPartial = [&c](double k) {
        if (k <= 1.0)
            return 0.0;
        if (k == 2.0)
            return c.secondDb;
        return c.thirdDb + c.tiltDbPerOctave * std::log2(k / 3.0);
    };
    const double below = std::floor(partial);
    const double x = partial - below;
    if (x <= PartialPlateau)
        return atPartial(below);
    if (x >= 1.0 - PartialPlateau)
        return atPartial(below + 1.0);
    // The weight goes from 0 to 1 between the two plateaus: at partial 2.5 the cosine is of pi /
    // 2, so w is 0.5 and the gain is the mean of the 2nd and 3rd.
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (x - PartialPlateau) / (1.0 - 2.0 * PartialPlateau));
    return (1.0 - w) * atPartial(below) + w * atPartial(below + 1.0);
}

std::vector<float> Recolour(const std::vector<float>& original, int sampleRate, double f0Hz, const ColourCorrection& c)
{
    std::vector<float> out = analysis::FilterByPartial(original, sampleRate, f0Hz,
                                                       [&c](double partial) { return PartialGainDb(partial, c); });
    // The onset comes from the original, so the crossfade stays in place whatever the filter does
    // to the strike.
    const double onset = static_cast<double>(analysis::NoteOnset(original).value_or(0)) / sampleRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = std::max(0.0, static_cast<double>(i) / sampleRate - onset);
        // The weight of the filtered note is 0 up to the onset, 0.5 after 20 ms and 1 from 40 ms
        // on. The envelope gain multiplies the whole mix, including the part before the onset,
        // where t is held at 0.
        const double w = t >= AttackCrossfadeSeconds ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * t / AttackCrossfadeSeconds);
        const double envelope = analysis::AmplitudeOfDbfs(EnvelopeGainDb(t, c));
        out[i] = static_cast<float>(((1.0 - w) * original[i] + w * out[i]) * envelope);
    }
    return out;
}

// The harmonic gains and the frames' gains move their own measure dB for dB; the centroid
// follows the tilt less simply, so the tilt is found by the secant through the last two passes.
bool MatchToneColour(std::vector<float>& samples, int sampleRate, int key, analysis::ToneColour measured,
                     const ColourTarget& target, std::string& error)
{
    const double f0 = FrequencyOfMidiKey(key);
    // Each pass filters this copy, never the previous result, so the correction is always the
    // total and filterings do not pile up.
    const std::vector<float> original = samples;
    ColourCorrection c;
    Envelope levels = LevelEnvelope(original, sampleRate);
    double lastTilt = 0.0;
    double lastCentroid = 0.0;
    for (int pass = 0; pass < MaxColourPasses; ++pass) {
        if (CloseTo(measured, levels, target))
            return true;
        c.secondDb += target.secondDb - measured.secondDb;
        c.thirdDb += target.thirdDb - measured.thirdDb;
        for (std::size_t f = 0; f < levels.size(); ++f)
            c.envelopeDb[f] += target.levelsDb[f] - levels[f];
        double tiltPerCentroid = NominalTiltPerCentroid;
        // A secant needs two different tilts; when the clamp has held the tilt in place, dividing
        // by their difference would be dividing by zero. A slope that is not positive would send
        // the tilt the wrong way, so the nominal factor stays.
        if (pass > 0 && c.tiltDbPerOctave != lastTilt) {
            const double slope = (measured.centroidOverF0 - lastCentroid) / (c.tiltDbPerOctave - lastTilt);
            if (slope > 0.0)
                tiltPerCentroid = 1.0 / slope;
        }
        lastTilt = c.tiltDbPerOctave;
        lastCentroid = measured.centroidOverF0;
        // With a target centroid of 2.5 and a measured 2.0, the first pass sets a tilt of 2. If
        // that gives 2.25, the slope is 0.125, the factor 8, and the next tilt 2 + 0.25 * 8 = 4.
        c.tiltDbPerOctave = std::clamp(c.tiltDbPerOctave + (target.centroidOverF0 - measured.centroidOverF0) * tiltPerCentroid,
                                       -MaxTiltDbPerOctave, MaxTiltDbPerOctave);

        samples = Recolour(original, sampleRate, f0, c);
        const auto next = analysis::MeasureToneColour(samples, sampleRate, f0);
        if (!next) {
            error = "MIDI key " + std::to_string(key) + " lost its tone colour in the correction";
            return false;
        }
        measured = *next;
        levels = LevelEnvelope(samples, sampleRate);
    }
    // The loop checks before it filters, so the result of the last pass is still unchecked here.
    // On failure, samples hold that last attempt, not the original.
    if (CloseTo(measured, levels, target))
        return true;
    error = "cannot bring the tone colour of MIDI key " + std::to_string(key) + " to "
            + Describe(target.secondDb, target.thirdDb, target.centroidOverF0) + ": still "
            + Describe(measured.secondDb, measured.thirdDb, measured.centroidOverF0) + " after "
            + std::to_string(MaxColourPasses) + " passes";
    return false;
}

}  // namespace brelsamo::tone
