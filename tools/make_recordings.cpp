// Renders the thirteen note recordings with FluidSynth (Acoustic Grand Piano from a General MIDI
// SoundFont) and writes them as 16-bit PCM WAV files into a folder:
//   make_recordings [--soundfont FILE] OUTPUT_FOLDER
// Each file starts at the note's onset, holds the note, lets it ring out and fades to silence;
// all files share one loudness, with headroom below full scale. The files are mono: the piano is
// sampled as a stereo pair whose two channels are partly in opposite phase (how much depends on
// the key), so a downmix would thin some notes out, and the stereo files' loudness would depend on
// how they are heard. One channel, one microphone, has neither problem. The SoundFont's samples are
// not all tuned alike (mi3 to fa#3 share one that sits 2.5 cents flat), so each key is rendered,
// its held pitch measured as the tests measure it, and its MIDI key tuning corrected until the
// note is in equal temperament (A4 = 440 Hz). The SoundFont plays each few keys from one sample,
// transposed, so the tone colour jumps where one sample hands over to the next; each note's tone
// colour is measured and corrected towards a straight line across the thirteen notes (see
// MatchToneColour), so that neighbours differ in pitch and hardly in anything else. The set is
// written under temporary names first and renamed only once every file is complete.
#include "exercise/note_catalogue.h"
#include "tools/audio_analysis.h"
#include "tools/wav_writer.h"

#include <fluidsynth.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <limits>
#include <memory>
#include <numbers>
#include <sstream>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace brelsamo;

namespace {

constexpr const char* ProgramName = "make_recordings";
constexpr const char* DefaultSoundFont = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

constexpr int SampleRate = 44100;
constexpr int Channels = 1;
constexpr int MidiChannel = 0;
constexpr int AcousticGrandPiano = 0;            // General MIDI program 1
constexpr int Velocity = 100;

constexpr double HoldSeconds = 1.5;              // key down, from the note-on
constexpr double ReleaseRenderSeconds = 0.6;     // rendered after the note-off: more than the file keeps
constexpr double FileSeconds = 2.0;
constexpr double FadeSeconds = 0.05;             // raised-cosine fade down to exact zero at the end
constexpr double PreRollSeconds = 0.001;         // near-silence kept before the onset
constexpr int RenderBlockFrames = 4096;

constexpr double LoudnessWindowSeconds = 0.5;    // loudness is the RMS of the first 500 ms
constexpr double PreferredRmsDbfs = -16.0;
constexpr double PeakLimitDbfs = -1.0;
constexpr double PeakMarginDb = 0.1;             // room for rounding to 16 bits

// Tuning. FluidSynth turns a voice's pitch into a playback rate from whole cents (the fraction is
// dropped), so a key can be moved only in steps of one cent and lands within half a step of where
// it should be. The correction is therefore the measured error rounded to whole cents; a key whose
// pitch follows its tuning cent for cent (scale tuning 100, as a piano's) needs one corrected render.
constexpr int TuningBank = 0;                    // a slot in FluidSynth's tuning table, not a MIDI bank
constexpr int TuningProgram = 0;
constexpr const char* TuningName = "equal temperament, corrected key";
constexpr int MidiKeyCount = 128;
constexpr double CentsPerKey = 100.0;
constexpr double FluidPitchStepCents = 1.0;
constexpr double MeasureSlackCents = 0.05;       // the pitch finder's spread on one render
constexpr double TuneToleranceCents = FluidPitchStepCents / 2.0 + MeasureSlackCents;
constexpr int MaxTuningPasses = 4;               // renders of one key before giving up

// Tone colour. Each feature of the thirteen notes is fitted with a straight line over the key
// number, its slope limited so that neighbouring notes differ by at most the step below, well
// inside what a listener takes for one instrument's gradual change. So is the level of each
// frame of the held part, which sets the decay.
constexpr double MaxHarmonicStepDb = 1.0;        // per semitone, 2nd and 3rd harmonic alike
constexpr double MaxCentroidStep = 0.15;         // centroid over f0
constexpr double MaxLevelStepDb = 1.0;           // per semitone, in each frame of the held part
// Each note then gets a zero-phase filter: a gain on its 2nd and on its 3rd partial, and above
// them a tilt in dB per octave that moves its spectral centroid; and a slowly changing gain that
// moves its level over the held part towards the line across the notes, frame by frame. The
// original is kept up to the onset and crossfaded into the corrected note over the strike, so
// the attack stays the piano's own and nothing sounds before it.
constexpr double PartialPlateau = 0.25;          // the gain is flat within this much of each partial number
constexpr double AttackCrossfadeSeconds = 0.04;  // done before the sustain is measured (50 ms)
// The level envelope: RMS frames over the held part, after the strike and before the key is let
// go. The gain is set at the frames' centres, changes linearly between them and holds outside
// them, so that the strike and the release keep their own shape. (Some samples decay in two
// stages, fast and then slowly: one exponential gain for the whole note would make them swell.)
constexpr double EnvelopeFromSeconds = 0.1;      // after the onset
constexpr double EnvelopeFrameSeconds = 0.1;     // the decay's own windows are frames
constexpr double EnvelopeHopSeconds = 0.05;
constexpr int EnvelopeFrames = 26;               // up to 1.45 s, before the note-off at HoldSeconds
constexpr double HarmonicToleranceDb = 0.1;      // how near the line the measure must come
constexpr double CentroidTolerance = 0.01;
constexpr double LevelToleranceDb = 0.1;          // of each frame: the decay is then within 0.2 dB/0.9 s
constexpr double NominalTiltPerCentroid = 4.0;   // dB per octave moving the centroid by f0: the first guess
constexpr double MaxTiltDbPerOctave = 12.0;      // beyond this the note would no longer sound like itself
constexpr int MaxColourPasses = 12;              // filterings of one note before giving up

constexpr const char* TemporarySuffix = ".part";   // a file is written under its name plus this

constexpr int ExitFailure = 1;
constexpr int ExitUsage = 2;

constexpr std::size_t Frames(double seconds) { return static_cast<std::size_t>(seconds * SampleRate + 0.5); }

struct Recording {
    std::string fileName;
    int key = 0;
    std::vector<float> samples;   // from just before the onset; cut to the file's length at the end
};

using Envelope = std::array<double, EnvelopeFrames>;   // a value for each frame of the held part

// What MatchToneColour applies to a note.
struct ColourCorrection {
    double secondDb = 0.0;
    double thirdDb = 0.0;
    double tiltDbPerOctave = 0.0;     // above the 3rd partial, relative to it
    Envelope envelopeDb{};            // gain at each frame's centre
};

struct SettingsDeleter {
    void operator()(fluid_settings_t* s) const { delete_fluid_settings(s); }
};
struct SynthDeleter {
    void operator()(fluid_synth_t* s) const { delete_fluid_synth(s); }
};

std::string Cents(double cents)
{
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(2) << cents << " cents";
    return text.str();
}

// Tunes every key to equal temperament except `key`, which is moved by correctionCents. The other
// keys stay exact, so that no earlier key's correction reaches this key's render (a SoundFont's
// scale tuning makes a voice's pitch depend on key 60's tuning too).
bool TuneKey(fluid_synth_t* synth, int key, double correctionCents, std::string& error)
{
    std::array<double, MidiKeyCount> pitches{};
    for (int k = 0; k < MidiKeyCount; ++k)
        pitches[static_cast<std::size_t>(k)] = k * CentsPerKey;
    pitches[static_cast<std::size_t>(key)] += correctionCents;
    if (fluid_synth_activate_key_tuning(synth, TuningBank, TuningProgram, TuningName, pitches.data(), 0) == FLUID_FAILED ||
        fluid_synth_activate_tuning(synth, MidiChannel, TuningBank, TuningProgram, 0) == FLUID_FAILED) {
        error = "cannot set the key tuning of MIDI key " + std::to_string(key);
        return false;
    }
    return true;
}

// Renders `frames` frames of whatever the synth plays and keeps the left channel.
void Render(fluid_synth_t* synth, std::size_t frames, std::vector<float>& samples)
{
    std::vector<float> left(RenderBlockFrames), right(RenderBlockFrames);
    while (frames > 0) {
        const int block = static_cast<int>(std::min<std::size_t>(frames, RenderBlockFrames));
        fluid_synth_write_float(synth, block, left.data(), 0, 1, right.data(), 0, 1);
        samples.insert(samples.end(), left.begin(), left.begin() + block);
        frames -= static_cast<std::size_t>(block);
    }
}

// Plays one key and keeps the render from just before the onset, at least FileSeconds long.
bool RenderNote(fluid_synth_t* synth, int key, Recording& recording, std::string& error)
{
    std::vector<float> raw;
    fluid_synth_noteon(synth, MidiChannel, key, Velocity);
    Render(synth, Frames(HoldSeconds), raw);
    fluid_synth_noteoff(synth, MidiChannel, key);
    Render(synth, Frames(ReleaseRenderSeconds), raw);
    fluid_synth_all_sounds_off(synth, MidiChannel);

    const auto onset = analysis::NoteOnset(raw);
    if (!onset) {
        error = "the SoundFont played nothing for MIDI key " + std::to_string(key);
        return false;
    }
    const std::size_t start = *onset - std::min(*onset, Frames(PreRollSeconds));
    if (start + Frames(FileSeconds) > raw.size()) {
        error = "the onset of MIDI key " + std::to_string(key) + " comes too late in the render";
        return false;
    }
    recording.samples.assign(raw.begin() + static_cast<std::ptrdiff_t>(start), raw.end());
    return true;
}

// Cuts the note to the file's length with a raised-cosine fade that reaches exactly 0 on the last sample.
void CutAndFade(Recording& recording)
{
    const std::size_t frames = Frames(FileSeconds);
    recording.samples.resize(frames);
    const std::size_t fade = Frames(FadeSeconds);
    for (std::size_t j = 0; j < fade; ++j) {
        const double gain = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j + 1) / static_cast<double>(fade)));
        recording.samples[frames - fade + j] *= static_cast<float>(gain);
    }
    recording.samples.back() = 0.0f;
}

// Renders the key, retuning it until its held pitch is within TuneToleranceCents of equal temperament.
// Fails when the key sounds as another note, or when no correction brings it in tune.
bool RenderNoteInTune(fluid_synth_t* synth, NoteIndex note, Recording& recording, std::string& error)
{
    const int key = recording.key = MidiKey(note);
    const double expectedHz = FrequencyOfMidiKey(key);
    double correction = 0.0;
    double off = 0.0;
    for (int pass = 0; pass < MaxTuningPasses; ++pass) {
        if (!TuneKey(synth, key, correction, error) || !RenderNote(synth, key, recording, error))
            return false;
        const double hz = analysis::HeldPitch(recording.samples, SampleRate);
        if (analysis::NearestNote(hz) != note) {
            error = "MIDI key " + std::to_string(key) + " does not sound as its note (held pitch " +
                    std::to_string(hz) + " Hz, expected " + std::to_string(expectedHz) + " Hz)";
            return false;
        }
        off = analysis::CentsFrom(hz, expectedHz);
        if (std::abs(off) <= TuneToleranceCents)
            return true;
        if (pass + 1 < MaxTuningPasses)
            correction = std::round((correction - off) / FluidPitchStepCents) * FluidPitchStepCents;
    }
    error = "cannot tune MIDI key " + std::to_string(key) + ": still " + Cents(off) + " off after " +
            std::to_string(MaxTuningPasses) + " renders (last correction " + Cents(correction) + ")";
    return false;
}

// Least-squares straight line through the values over their index, its slope limited to maxStep.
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
    const double slope = std::clamp(variance > 0.0 ? covariance / variance : 0.0, -maxStep, maxStep);
    std::vector<double> line(values.size());
    for (std::size_t i = 0; i < line.size(); ++i)
        line[i] = mean + slope * (static_cast<double>(i) - meanIndex);
    return line;
}

// The target colour of every note: each feature on its own smooth line.
std::vector<analysis::ToneColour> SmoothColours(const std::vector<analysis::ToneColour>& measured)
{
    const auto lineOf = [&measured](double analysis::ToneColour::*feature, double maxStep) {
        std::vector<double> values;
        for (const analysis::ToneColour& c : measured)
            values.push_back(c.*feature);
        return SmoothLine(values, maxStep);
    };
    const auto second = lineOf(&analysis::ToneColour::secondDb, MaxHarmonicStepDb);
    const auto third = lineOf(&analysis::ToneColour::thirdDb, MaxHarmonicStepDb);
    // The decay follows from the frames' levels, each on its own line.
    const auto decay = lineOf(&analysis::ToneColour::decayDbPerSecond, std::numeric_limits<double>::infinity());
    const auto centroid = lineOf(&analysis::ToneColour::centroidOverF0, MaxCentroidStep);
    std::vector<analysis::ToneColour> targets;
    for (std::size_t i = 0; i < measured.size(); ++i)
        targets.push_back({second[i], third[i], decay[i], centroid[i]});
    return targets;
}

constexpr double FrameCentre(int frame) { return EnvelopeFromSeconds + EnvelopeFrameSeconds / 2.0 + frame * EnvelopeHopSeconds; }
static_assert(FrameCentre(EnvelopeFrames - 1) + EnvelopeFrameSeconds / 2.0 < HoldSeconds, "frames end before the key is let go");

// The RMS level of each frame, dBFS.
Envelope LevelEnvelope(const std::vector<float>& samples)
{
    const std::span<const float> note = std::span(samples).subspan(analysis::NoteOnset(samples).value_or(0));
    Envelope levels{};
    for (int f = 0; f < EnvelopeFrames; ++f)
        levels[static_cast<std::size_t>(f)] = analysis::RmsDbfs(
            note.subspan(Frames(FrameCentre(f) - EnvelopeFrameSeconds / 2.0), Frames(EnvelopeFrameSeconds)));
    return levels;
}

// The level of every frame of every note on the line across the notes.
std::vector<Envelope> SmoothEnvelopes(const std::vector<Envelope>& envelopes)
{
    std::vector<Envelope> targets(envelopes.size());
    for (std::size_t f = 0; f < static_cast<std::size_t>(EnvelopeFrames); ++f) {
        std::vector<double> levels;
        for (const Envelope& e : envelopes)
            levels.push_back(e[f]);
        const std::vector<double> line = SmoothLine(levels, MaxLevelStepDb);
        for (std::size_t n = 0; n < envelopes.size(); ++n)
            targets[n][f] = line[n];
    }
    return targets;
}

// The envelope gain in dB at t seconds after the onset.
double EnvelopeGainDb(double t, const ColourCorrection& c)
{
    const double position = std::clamp((t - FrameCentre(0)) / EnvelopeHopSeconds, 0.0, EnvelopeFrames - 1.0);
    const auto before = static_cast<std::size_t>(std::min(std::floor(position), EnvelopeFrames - 2.0));
    const double w = position - static_cast<double>(before);
    return (1.0 - w) * c.envelopeDb[before] + w * c.envelopeDb[before + 1];
}

// The filter's gain in dB at a partial number: 0 up to the fundamental, the corrections at the 2nd
// and 3rd partials, the tilt above; flat near each whole partial number (so that a stretched
// partial gets its own gain) with raised-cosine steps between.
double PartialGainDb(double partial, const ColourCorrection& c)
{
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
    const double w = 0.5 - 0.5 * std::cos(std::numbers::pi * (x - PartialPlateau) / (1.0 - 2.0 * PartialPlateau));
    return (1.0 - w) * atPartial(below) + w * atPartial(below + 1.0);
}

// The note filtered and its envelope moved; before the onset, the original.
std::vector<float> Recolour(const std::vector<float>& original, double f0Hz, const ColourCorrection& c)
{
    std::vector<float> out = analysis::FilterByPartial(original, SampleRate, f0Hz,
                                                       [&c](double partial) { return PartialGainDb(partial, c); });
    const double onset = static_cast<double>(analysis::NoteOnset(original).value_or(0)) / SampleRate;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double t = std::max(0.0, static_cast<double>(i) / SampleRate - onset);
        const double w = t >= AttackCrossfadeSeconds ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * t / AttackCrossfadeSeconds);
        const double envelope = analysis::AmplitudeOfDbfs(EnvelopeGainDb(t, c));
        out[i] = static_cast<float>(((1.0 - w) * original[i] + w * out[i]) * envelope);
    }
    return out;
}

bool CloseTo(const analysis::ToneColour& a, const Envelope& levels, const analysis::ToneColour& b, const Envelope& targetLevels)
{
    for (std::size_t f = 0; f < levels.size(); ++f)
        if (std::abs(levels[f] - targetLevels[f]) > LevelToleranceDb)
            return false;
    return std::abs(a.secondDb - b.secondDb) <= HarmonicToleranceDb && std::abs(a.thirdDb - b.thirdDb) <= HarmonicToleranceDb &&
           std::abs(a.centroidOverF0 - b.centroidOverF0) <= CentroidTolerance;
}

std::string Describe(const analysis::ToneColour& c)
{
    std::ostringstream text;
    text << std::showpos << std::fixed << std::setprecision(2) << "2nd " << c.secondDb << " dB, 3rd " << c.thirdDb
         << " dB, decay " << c.decayDbPerSecond << " dB/s, centroid " << std::noshowpos << c.centroidOverF0 << " f0";
    return text.str();
}

// Corrects the note until its measured colour and frame levels are within the tolerances of the
// targets. The harmonic gains and the frames' gains move their own measure dB for dB; the
// centroid follows the tilt less simply, so the tilt is found by the secant through the last two
// passes.
bool MatchToneColour(Recording& recording, analysis::ToneColour measured, const analysis::ToneColour& target,
                     const Envelope& targetLevels, std::string& error)
{
    const double f0 = FrequencyOfMidiKey(recording.key);
    const std::vector<float> original = recording.samples;
    ColourCorrection c;
    Envelope levels = LevelEnvelope(original);
    double lastTilt = 0.0;
    double lastCentroid = 0.0;
    for (int pass = 0; pass < MaxColourPasses; ++pass) {
        if (CloseTo(measured, levels, target, targetLevels))
            return true;
        c.secondDb += target.secondDb - measured.secondDb;
        c.thirdDb += target.thirdDb - measured.thirdDb;
        for (std::size_t f = 0; f < levels.size(); ++f)
            c.envelopeDb[f] += targetLevels[f] - levels[f];
        double tiltPerCentroid = NominalTiltPerCentroid;
        if (pass > 0 && c.tiltDbPerOctave != lastTilt) {
            const double slope = (measured.centroidOverF0 - lastCentroid) / (c.tiltDbPerOctave - lastTilt);
            if (slope > 0.0)
                tiltPerCentroid = 1.0 / slope;
        }
        lastTilt = c.tiltDbPerOctave;
        lastCentroid = measured.centroidOverF0;
        c.tiltDbPerOctave = std::clamp(c.tiltDbPerOctave + (target.centroidOverF0 - measured.centroidOverF0) * tiltPerCentroid,
                                       -MaxTiltDbPerOctave, MaxTiltDbPerOctave);

        recording.samples = Recolour(original, f0, c);
        const auto next = analysis::MeasureToneColour(recording.samples, SampleRate, f0);
        if (!next) {
            error = "MIDI key " + std::to_string(recording.key) + " lost its tone colour in the correction";
            return false;
        }
        measured = *next;
        levels = LevelEnvelope(recording.samples);
    }
    if (CloseTo(measured, levels, target, targetLevels))
        return true;
    error = "cannot bring the tone colour of MIDI key " + std::to_string(recording.key) + " to " + Describe(target) +
            ": still " + Describe(measured) + " after " + std::to_string(MaxColourPasses) + " passes";
    return false;
}

double LoudnessDbfs(const Recording& recording)
{
    const std::span<const float> samples(recording.samples);
    return analysis::RmsDbfs(samples.first(std::min(samples.size(), Frames(LoudnessWindowSeconds))));
}

bool WriteFile(const fs::path& path, const std::string& bytes, std::string& error)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot create " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int writeErrno = errno;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path.string() + ": " + std::strerror(written ? errno : writeErrno);
        return false;
    }
    return true;
}

int Fail(const std::string& message)
{
    std::cerr << ProgramName << ": " << message << '\n';
    return ExitFailure;
}

int Usage()
{
    std::cerr << "usage: " << ProgramName << " [--soundfont FILE] OUTPUT_FOLDER\n"
              << "Renders the thirteen note recordings (default SoundFont " << DefaultSoundFont << ").\n";
    return ExitUsage;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string soundFont = DefaultSoundFont;
    std::string outputArg;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--soundfont" && i + 1 < argc)
            soundFont = argv[++i];
        else if (!arg.empty() && arg[0] != '-' && outputArg.empty())
            outputArg = arg;
        else
            return Usage();
    }
    if (outputArg.empty())
        return Usage();
    const fs::path output(outputArg);

    std::error_code ec;
    if (!fs::is_regular_file(soundFont, ec))
        return Fail("SoundFont not found: " + soundFont);

    // Check the folder before the long render, so that nothing is written when it cannot take the set.
    fs::create_directories(output, ec);
    if (ec || !fs::is_directory(output))
        return Fail("cannot use output folder " + output.string() + ": " +
                    (ec ? ec.message() : std::string("not a folder")));
    for (const NoteRow& row : NoteCatalogue) {
        const fs::path target = output / std::string(row.SoundFile);
        if (fs::exists(fs::symlink_status(target)) && !fs::is_regular_file(fs::symlink_status(target)))
            return Fail("cannot replace " + target.string() + ": not a regular file");
    }
    if (access(output.c_str(), W_OK | X_OK) != 0)
        return Fail("cannot write into output folder " + output.string() + ": " + std::strerror(errno));

    std::unique_ptr<fluid_settings_t, SettingsDeleter> settings(new_fluid_settings());
    if (!settings)
        return Fail("cannot create FluidSynth settings");
    fluid_settings_setnum(settings.get(), "synth.sample-rate", SampleRate);
    fluid_settings_setint(settings.get(), "synth.reverb.active", 0);
    fluid_settings_setint(settings.get(), "synth.chorus.active", 0);
    std::unique_ptr<fluid_synth_t, SynthDeleter> synth(new_fluid_synth(settings.get()));
    if (!synth)
        return Fail("cannot create the FluidSynth synthesizer");
    if (fluid_synth_sfload(synth.get(), soundFont.c_str(), 1) == FLUID_FAILED)
        return Fail("cannot load SoundFont " + soundFont);
    if (fluid_synth_program_change(synth.get(), MidiChannel, AcousticGrandPiano) == FLUID_FAILED)
        return Fail("SoundFont " + soundFont + " has no Acoustic Grand Piano (program 0)");

    std::vector<Recording> recordings;
    std::vector<analysis::ToneColour> colours;
    std::vector<Envelope> envelopes;
    for (NoteIndex note = FirstNote; note <= LastNote; ++note) {
        Recording recording{std::string(FindNote(note)->SoundFile), 0, {}};
        std::string error;
        if (!RenderNoteInTune(synth.get(), note, recording, error))
            return Fail(error);
        const auto colour = analysis::MeasureToneColour(recording.samples, SampleRate, FrequencyOfMidiKey(recording.key));
        if (!colour)
            return Fail("cannot measure the tone colour of MIDI key " + std::to_string(recording.key));
        colours.push_back(*colour);
        envelopes.push_back(LevelEnvelope(recording.samples));
        recordings.push_back(std::move(recording));
    }
    const std::vector<analysis::ToneColour> targets = SmoothColours(colours);
    const std::vector<Envelope> targetLevels = SmoothEnvelopes(envelopes);
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        std::string error;
        if (!MatchToneColour(recordings[i], colours[i], targets[i], targetLevels[i], error))
            return Fail(error);
        CutAndFade(recordings[i]);
    }

    // One loudness for all: as loud as preferred, unless some note's peak would then pass the limit.
    double targetRmsDbfs = PreferredRmsDbfs;
    for (const Recording& r : recordings) {
        const double headroom = (PeakLimitDbfs - PeakMarginDb) - analysis::PeakDbfs(r.samples);
        targetRmsDbfs = std::min(targetRmsDbfs, LoudnessDbfs(r) + headroom);
    }

    std::vector<fs::path> temporaries;
    const auto removeTemporaries = [&temporaries] {
        std::error_code ignored;
        for (const fs::path& t : temporaries)
            fs::remove(t, ignored);
    };
    for (const Recording& r : recordings) {
        const fs::path temporary = output / (r.fileName + TemporarySuffix);
        temporaries.push_back(temporary);
        const double gain = analysis::AmplitudeOfDbfs(targetRmsDbfs - LoudnessDbfs(r));
        std::string error;
        if (!WriteFile(temporary, analysis::EncodeWav(r.samples, {analysis::SampleEncoding::Signed16, SampleRate, Channels}, gain), error)) {
            removeTemporaries();
            return Fail(error);
        }
    }
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const fs::path target = output / recordings[i].fileName;
        fs::rename(temporaries[i], target, ec);
        if (ec) {
            removeTemporaries();
            return Fail("cannot rename " + temporaries[i].string() + " to " + target.string() + ": " + ec.message());
        }
    }
    std::cout << ProgramName << ": wrote " << recordings.size() << " recordings to " << output.string()
              << " at " << targetRmsDbfs << " dBFS RMS\n";
    return 0;
}
