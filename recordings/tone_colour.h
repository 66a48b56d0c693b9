// The recordings maker's tone-colour correction. The SoundFont plays each few keys from one
// sample, transposed, so the tone colour jumps where one sample hands over to the next. Each
// note's colour (its 2nd and 3rd harmonics, its spectral centroid, the level of each frame of
// its held part) is measured, every feature is fitted with a straight line across the notes,
// its slope capped, and each note is filtered towards its line, so that neighbours differ in
// pitch and hardly in anything else.
#pragma once

#include "analysis/audio_analysis.h"

#include <array>
#include <string>
#include <vector>

namespace brelsamo::tone {

// Steps between neighbouring notes (a semitone) that a listener still takes for one
// instrument's gradual change: the lines' slopes are capped to them.
constexpr double MaxHarmonicStepDb = 1.0;  // 2nd and 3rd harmonic alike
constexpr double MaxCentroidStep = 0.15;   // centroid over f0
constexpr double MaxLevelStepDb = 1.0;     // in each frame of the held part

// The gain on a partial is flat within this much of each whole partial number, so that a
// stretched partial gets its own gain.
constexpr double PartialPlateau = 0.25;

// The level envelope: RMS frames over the held part, after the strike and before the key is
// let go. (Some samples decay in two stages, fast and then slowly: one exponential gain for
// the whole note would make them swell.)
constexpr double EnvelopeFromSeconds = 0.1;   // after the onset
constexpr double EnvelopeFrameSeconds = 0.1;  // the decay's own windows are frames
constexpr double EnvelopeHopSeconds = 0.05;
constexpr int EnvelopeFrames = 26;

constexpr double FrameCentre(int frame) { return EnvelopeFromSeconds + EnvelopeFrameSeconds / 2.0 + frame * EnvelopeHopSeconds; }
// Where the last frame ends, after the onset: the key must still be held there.
constexpr double EnvelopeEndSeconds = FrameCentre(EnvelopeFrames - 1) + EnvelopeFrameSeconds / 2.0;

using Envelope = std::array<double, EnvelopeFrames>;  // a value for each frame of the held part

// What one note is brought to.
struct ColourTarget {
    double secondDb = 0.0;
    double thirdDb = 0.0;
    double centroidOverF0 = 0.0;
    Envelope levelsDb{};
};

// What the correction applies to a note: a zero-phase filter (a gain on its 2nd and on its
// 3rd partial, and above them a tilt in dB per octave that moves its spectral centroid) and a
// slowly changing gain that moves its level over the held part, frame by frame.
struct ColourCorrection {
    double secondDb = 0.0;
    double thirdDb = 0.0;
    double tiltDbPerOctave = 0.0;  // above the 3rd partial, relative to it
    Envelope envelopeDb{};         // gain at each frame's centre
};

// Least-squares straight line through the values over their index, its slope limited to
// maxStep either way.
std::vector<double> SmoothLine(const std::vector<double>& values, double maxStep);

// The RMS level of each frame of the held part, dBFS.
Envelope LevelEnvelope(const std::vector<float>& samples, int sampleRate);

// The target of every note: each feature, and each frame's level, on its own capped line.
std::vector<ColourTarget> SmoothTargets(const std::vector<analysis::ToneColour>& colours,
                                        const std::vector<Envelope>& envelopes);

// The filter's gain in dB at a partial number: 0 up to the fundamental, the corrections at
// the 2nd and 3rd partials, the tilt above; flat within PartialPlateau of each whole partial
// number, with raised-cosine steps between.
double PartialGainDb(double partial, const ColourCorrection& c);

// The envelope gain in dB at t seconds after the onset: set at the frames' centres, linear
// between them, held outside them, so that the strike and the release keep their own shape.
double EnvelopeGainDb(double t, const ColourCorrection& c);

// The note filtered and its envelope moved. The original is kept up to the onset and
// crossfaded into the corrected note over the strike, so the attack stays the piano's own
// and nothing sounds before it.
std::vector<float> Recolour(const std::vector<float>& original, int sampleRate, double f0Hz, const ColourCorrection& c);

// Corrects the note of MIDI key `key`, whose colour is `measured`, until its colour and frame
// levels are within the tolerances of the target; false, with the reason in error, where
// that takes too many passes.
bool MatchToneColour(std::vector<float>& samples, int sampleRate, int key, analysis::ToneColour measured,
                     const ColourTarget& target, std::string& error);

}  // namespace brelsamo::tone
